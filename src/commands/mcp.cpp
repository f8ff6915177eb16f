// The tarnix-mcp server's registration with OpenCode and the client installer. Handlers and
// the table are at the bottom.
#include "commands/mcp.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/command_table.h"
#include "bridge/shared_value.h"
#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "text/text.h"

namespace velkor::commands::mcp {

namespace fs = std::filesystem;

namespace {

// The configuration is the user's file: its members keep the order they were written in, and it
// is written only when the entry changes, so a start with the entry in place leaves its bytes
// as they are.
using Doc = nlohmann::ordered_json;

constexpr std::string_view kSchema = "https://opencode.ai/config.json";
constexpr std::string_view kServerName = "tarnix-mcp";
constexpr std::string_view kNoNode =
    "Node.js 20 or newer is required (the MCP server needs it). Install it from https://nodejs.org and restart "
    "Tarnix.";

// One writer of OpenCode's configuration at a time: the start-up run and the command would
// otherwise each read the file while the other is between its read and its rename.
std::mutex& config_mutex() {
  static std::mutex m;
  return m;
}

bridge::SharedValue<Limits>& current_limits() {
  static bridge::SharedValue<Limits> l;
  return l;
}

std::string path_text(const fs::path& p) { return platform::utf8_lossy(p.native()); }

// The metadata can be read: any file or folder, a link followed.
bool has_metadata(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

// The configuration may hold provider keys: an existing file keeps its mode (and a link is
// written through); a new one is the user's alone.
Result<void> write_doc(const fs::path& target, const Doc& doc) {
  std::string text;
  try {
    text = doc.dump(2);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return platform::replace_file(target, std::span(bytes, text.size()), 0600);
}

void remove_data_dir_opencode_entry(const fs::path& file) {
  auto read = platform::read_regular_file(file);
  if (!read) return;
  Doc doc = Doc::parse(*read, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return;
  auto mcp = doc.find("mcp");
  if (mcp == doc.end() || !mcp->is_object()) return;
  auto servers = mcp->find("servers");
  if (servers == mcp->end() || !servers->is_object()) return;
  if (servers->erase(std::string(kServerName)) == 0) return;
  (void)write_doc(file, doc);
}

}  // namespace

Limits limits() { return current_limits().get(); }

void set_limits(const Limits& l) { current_limits().set(l); }

std::vector<std::uint32_t> version_key(std::string_view name) {
  while (name.starts_with('v')) name.remove_prefix(1);
  std::vector<std::uint32_t> key;
  while (true) {
    const auto dot = name.find('.');
    std::string_view piece = name.substr(0, dot);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint32_t n = 0;
    const bool digits = !piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) {
      auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
      if (ec == std::errc() && end == piece.data() + piece.size()) key.push_back(n);
    }
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  return key;
}

std::string find_node() {
  if (const char* v = std::getenv("VELKOR_NODE"); v && text::is_utf8(v) && *v && has_metadata(v)) return v;
  if (auto home = platform::home_dir()) {
    std::error_code ec;
    fs::directory_iterator it(*home / ".nvm" / "versions" / "node", ec);
    std::optional<std::pair<std::vector<std::uint32_t>, fs::path>> best;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().native();
      auto key = version_key(text::is_utf8(name) ? name : std::string());
      // Ties go to the entry read later.
      if (!best || !(key < best->first)) best.emplace(std::move(key), it->path());
    }
    if (best && has_metadata(best->second / "bin" / "node")) return (best->second / "bin" / "node").native();
  }
  for (const char* p : {"/opt/homebrew/bin/node", "/usr/local/bin/node", "/usr/local/opt/node/bin/node"}) {
    if (has_metadata(p)) return p;
  }
  return "node";
}

Result<fs::path> mcp_resource_root() {
  auto root = platform::resource_dir() / "mcp";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fail("resource folder not found: mcp");
  return root;
}

Result<fs::path> opencode_config_path() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return fs::path(x) / "opencode" / "opencode.json";
  auto home = platform::home_dir();
  if (!home) return fail("Cannot resolve the opencode config directory");
  return *home / ".config" / "opencode" / "opencode.json";
}

fs::path opencode_data_config_path() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return fs::path(x) / "opencode" / "opencode.json";
  auto home = platform::home_dir();
  return (home ? *home : fs::path("/")) / ".local" / "share" / "opencode" / "opencode.json";
}

std::string settings_db_path() {
  // Without a configuration folder the application folder is a relative name no server started
  // elsewhere could find.
  if (!platform::config_dir()) return {};
  return path_text(platform::app_dir() / "velkor.db");
}

Result<std::string> register_opencode_mcp() {
  auto root = mcp_resource_root();
  if (!root) return fail(root.error());
  const std::string script = path_text(*root / "tarnix-mcp" / "index.mjs");
  const std::string db = settings_db_path();
  auto config = opencode_config_path();
  if (!config) return fail(config.error());

  std::lock_guard lock(config_mutex());
  Doc doc = Doc::object();
  if (has_metadata(*config)) {
    auto read = platform::read_regular_file(*config);
    if (!read) return fail(read.error().reason);
    doc = Doc::parse(*read, nullptr, false);
    if (doc.is_discarded()) return fail(fmt::format("opencode config is not valid JSON: {}", path_text(*config)));
    if (!doc.is_object()) return fail("opencode config is not a JSON object");
  }
  if (!doc.contains("$schema")) doc["$schema"] = kSchema;
  auto& mcp = doc["mcp"];
  if (mcp.is_null()) mcp = Doc::object();
  if (!mcp.is_object()) return fail("opencode config `mcp` is not an object");
  auto& servers = mcp["servers"];
  if (servers.is_null()) servers = Doc::object();
  if (!servers.is_object()) return fail("opencode config `mcp.servers` is not an object");
  Doc entry{{"type", "local"},
            {"command", Doc::array({find_node(), script})},
            {"environment", Doc{{"VELKOR_DB", db}}},
            {"enabled", true}};
  auto& slot = servers[std::string(kServerName)];
  // The entry's members in another order, as OpenCode or the user may have left them, are
  // the same entry.
  bool same = false;
  try {
    same = !slot.is_null() && nlohmann::json::parse(slot.dump()) == nlohmann::json::parse(entry.dump());
  } catch (const std::exception&) {
    // A path that is not UTF-8 cannot be written: the write below answers why.
  }
  if (!same) {
    slot = std::move(entry);
    std::error_code ec;
    fs::create_directories(config->parent_path(), ec);
    if (ec) return fail(platform::os_error(ec.value()));
    if (auto w = write_doc(*config, doc); !w) return fail(w.error());
  }

  const auto data_copy = opencode_data_config_path();
  if (data_copy != *config) remove_data_dir_opencode_entry(data_copy);
  return path_text(*config);
}

Result<std::string> get_mcp_resource_dir() {
  auto root = mcp_resource_root();
  if (!root) return fail(root.error());
  return path_text(*root / "tarnix-mcp" / "index.mjs");
}

Result<std::string> run_client_installer(const std::vector<std::string>& args) {
  auto root = mcp_resource_root();
  if (!root) return fail(root.error());
  const auto script = *root / "clients" / "setup.mjs";
  const std::string script_text = path_text(script);
  if (!has_metadata(script)) return fail(fmt::format("client installer not found: {}", script_text));
  const std::string node = find_node();

  std::vector<std::string> argv{script_text};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("--node");
  argv.push_back(node);

  const Limits l = limits();
  platform::process::Options o;
  o.timeout = l.installer;
  o.max_out = std::size_t{4} << 20;
  int start_error = 0;
  o.start_error = &start_error;
  auto run = platform::process::run(node, argv, o);
  if (!run) {
    if (start_error == ENOENT) return fail(std::string(kNoNode));
    return fail(fmt::format("cannot run node: {}", run.error()));
  }
  // The group is stopped at the bound: an installer that waits on a prompt or a lock must not
  // hold the command for ever.
  if (run->timed_out) {
    return fail(fmt::format("the client installer did not finish within {} s",
                            std::chrono::duration_cast<std::chrono::seconds>(l.installer).count()));
  }
  auto out = platform::utf8_lossy(run->out);
  if (auto t = text::trim(out); !t.empty()) return std::string(t);
  auto err = platform::utf8_lossy(run->err);
  if (auto t = text::trim(err); !t.empty()) return fail(std::string(t));
  return fail("the client installer produced no output");
}

Result<std::string> mcp_clients_status() { return run_client_installer({"status", "--json"}); }
Result<std::string> mcp_client_apply(std::string id) { return run_client_installer({"apply", id, "--json"}); }
Result<std::string> mcp_client_prompt(std::string id) { return run_client_installer({"prompt", id}); }

void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  table.add<&register_opencode_mcp>("register_opencode_mcp", Lane::Sync, keys());
  table.add<&get_mcp_resource_dir>("get_mcp_resource_dir", Lane::Sync, keys());
  // The installer is a child process that may wait on anything: off the settings lane.
  table.add<&mcp_clients_status>("mcp_clients_status", Lane::Async, keys());
  table.add<&mcp_client_apply>("mcp_client_apply", Lane::Async, keys("id"));
  table.add<&mcp_client_prompt>("mcp_client_prompt", Lane::Async, keys("id"));
}

}  // namespace velkor::commands::mcp
