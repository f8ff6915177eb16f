// The access file and the host key. The password never leaves this process in the clear: it is
// sealed by ssh_secrets before it is written and is never printed.
#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"
#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/random/random.h"
#include "ssh_listener/ssh_listener.h"
#include "ssh_secrets/ssh_secrets.h"

namespace velkor::ssh_listener {
namespace {

constexpr const char* kKeygenNotFound =
    "ssh-keygen not found — install the OpenSSH client (Windows: Settings > Optional features > OpenSSH Client)";

// A port counts only as a non-negative integer literal; its low 16 bits would turn 70000 into a
// port nobody chose, so anything past 65535 counts as absent too.
std::uint16_t port_of(const nlohmann::json& doc) {
  auto it = doc.find("port");
  // The parser stores -1 as a signed integer, 22.0 as a float and "22" as a string, so each of
  // these falls back to the default port.
  if (it == doc.end() || !it->is_number_unsigned()) return kDefaultPort;
  auto v = it->get<std::uint64_t>();
  if (v > std::numeric_limits<std::uint16_t>::max()) return kDefaultPort;
  return static_cast<std::uint16_t>(v);
}

// Gives one answer, nothing, for every failure from a missing file to a password that won't
// decrypt, and load_access then saves a new password over what was there. A bad port alone keeps
// the password.
std::optional<Access> read_access() {
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  auto text = platform::read_regular_file(*dir / kAccessFile, 64 * 1024);
  if (!text) return std::nullopt;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto pw = doc.find("password");
  if (pw == doc.end() || !pw->is_string()) return std::nullopt;
  auto plain = ssh_secrets::decrypt(pw->get<std::string>());
  // An empty password counts as none: the login check compares length and bytes, so an empty one
  // would match an empty offer.
  if (!plain || plain->empty()) return std::nullopt;
  return Access{std::move(*plain), port_of(doc)};
}

}  // namespace

// Creates the folder when it is absent, so even a caller that only reads leaves it behind.
Result<std::filesystem::path> config_dir() {
  if (!platform::config_dir()) return fail("Cannot resolve config directory");
  auto dir = platform::app_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return dir;
}

std::string generate_password() {
  return platform::random_uuid_hex().substr(0, 12) + platform::random_uuid_hex().substr(0, 12);
}

// Changes only the file: a running listener compares logins with the copy it took at start. A
// failed encryption returns before the old file is touched.
Result<void> save_access(const std::string& password, std::uint16_t port) {
  auto dir = config_dir();
  if (!dir) return fail(dir.error());
  auto stored = ssh_secrets::encrypt_if_needed(password);
  if (!stored) return fail(stored.error());
  nlohmann::ordered_json doc{{"password", *stored}, {"port", port}};
  std::string text = doc.dump();
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return platform::replace_file(*dir / kAccessFile, bytes, 0600, platform::ExistingMode::replace);
}

// Never reports failure: when the save fails, the fresh password is still returned, and the next
// call makes another.
Access load_access() {
  if (auto a = read_access()) return *a;
  Access fresh{generate_password(), kDefaultPort};
  (void)save_access(fresh.password, fresh.port);
  return fresh;
}

Result<std::filesystem::path> ensure_host_key(std::optional<std::span<const std::filesystem::path>> tool_folders) {
  auto dir = config_dir();
  if (!dir) return fail(dir.error());
  auto path = *dir / kHostKeyFile;
  std::error_code ec;
  // Whatever is there is the key: it is never examined or made again.
  (void)std::filesystem::symlink_status(path, ec);
  // The link itself is checked, not its target, so a dangling link also counts as a key. A missing
  // path sets the error and goes on to generation.
  if (!ec) return path;

  bin_resolver::ProcessCommand cmd;
  if (tool_folders) {
    auto found = bin_resolver::resolve_in(*tool_folders, "ssh-keygen");
    cmd.program = found ? found->string() : std::string("ssh-keygen");
  } else {
    cmd = bin_resolver::command("ssh-keygen");
  }
  std::string key_path = path.string();
  // The lossy conversion alters any invalid UTF-8, so only a path that survives it unchanged is
  // passed on.
  if (platform::utf8_lossy(key_path) != key_path) return fail("bad host key path");

  platform::process::Options opts;
  opts.timeout = std::chrono::seconds(30);
  opts.max_out = 64 * 1024;
  opts.max_err = 64 * 1024;
  int start_error = 0;
  opts.start_error = &start_error;
  // The empty passphrase is required: start imports the key without one and has no way to ask.
  auto run = platform::process::run(cmd.program, {"-t", "ed25519", "-N", "", "-C", "velkor-ra", "-f", key_path}, opts);
  if (!run) {
    // Kept apart from other start errors so that a missing program yields the install hint.
    if (start_error == ENOENT) return fail(kKeygenNotFound);
    return fail(fmt::format("ssh-keygen failed: {}", run.error()));
  }
  if (run->success()) return path;
  // The 30 in this text repeats the timeout set above; change both together.
  if (run->timed_out) return fail("ssh-keygen failed: timed out after 30 s");
  const std::string lossy = platform::utf8_lossy(run->err);
  const std::string err(bin_resolver::trim(lossy));
  if (err.empty()) return fail("ssh-keygen failed (no output)");
  return fail(fmt::format("ssh-keygen failed: {}", err));
}

// The JSON library finds this by argument-dependent lookup, so it must stay in the namespace of
// its struct.
void to_json(Json& j, const SshListenerStatus& s) {
  j = Json{{"running", s.running},   {"port", s.port},         {"bind", s.bind},
           {"sessions", s.sessions}, {"password", s.password}, {"detail", s.detail}};
}

}  // namespace velkor::ssh_listener
