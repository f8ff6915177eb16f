/*
 * Runs a program or looks up a tool under limits of time and output, and writes configuration
 * files without losing what the user already had in them. run_command and which_tool both start
 * their program with the options from bounded, which reads the one piece of shared state, the run
 * timeout. A write expands a leading "~/", makes the parent folder, reads the present file, passes
 * both texts through merge_config and then replaces the file. merge_config works on text alone, so
 * the CI code for SSH hosts uses it as well. Failures, exceptions included, come back to the
 * caller as error text.
 */
#include "commands/ci.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <set>
#include <span>

#include <fmt/format.h>

#include "bridge/command_table.h"
#include "bridge/json_strict.h"
#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "text/text.h"

namespace velkor::commands::ci {

namespace process = platform::process;

void to_json(Json& j, const CommandOutput& o) {
  j = Json{{"stdout", o.stdout_text}, {"stderr", o.stderr_text}, {"code", nullptr}};
  // Without an exit code the key stays in the object as null, so a reader of the JSON finds all
  // three keys.
  if (o.code) j["code"] = *o.code;
}

namespace {

// Kept as plain milliseconds in an atomic, since set_run_timeout may be called while commands on
// other threads read it.
std::atomic<std::int64_t> g_run_timeout_ms{kDefaultRunTimeout.count()};

std::chrono::milliseconds run_timeout() { return std::chrono::milliseconds(g_run_timeout_ms.load()); }

std::string seconds_text(std::chrono::milliseconds t) {
  // Whole seconds read as seconds and the rest as milliseconds: 600000 gives "600s", 1500 gives
  // "1500ms".
  auto ms = t.count();
  return ms % 1000 == 0 ? fmt::format("{}s", ms / 1000) : fmt::format("{}ms", ms);
}

// The options every program of this group runs with: bounded in time and in memory, each stream
// kept up to the cap and the program stopped once a stream passes it.
process::Options bounded(int* start_error) {
  process::Options o;
  o.max_out = kMaxOutput;
  o.max_err = kMaxOutput;
  o.stop_at_max_out = true;
  o.stop_at_max_err = true;
  o.timeout = run_timeout();
  o.start_error = start_error;
  return o;
}

Result<CommandOutput> run_bounded(const std::string& cmd, const std::vector<std::string>& args,
                                  const std::optional<bridge::PathArg>& cwd) {
  int start_error = 0;
  auto options = bounded(&start_error);
  // An empty folder counts as none given, and the option keeps its default.
  if (cwd && !cwd->empty()) options.cwd = std::string(*cwd);
  auto r = process::run(cmd, args, options);
  if (!r) return std::unexpected(fmt::format("Failed to run {}: {}", cmd, r.error()));
  // The limit named here comes from the options of this run; reading run_timeout() again could
  // name a value set in the meantime. This check and the next come before the output is used, so
  // text cut short is not handed back as a complete result.
  if (r->timed_out) return std::unexpected(fmt::format("{} timed out after {}", cmd, seconds_text(options.timeout)));
  if (r->stopped_at_cap) return std::unexpected(fmt::format("{} output exceeds 64 MiB", cmd));
  CommandOutput out;
  // A program may print any bytes, but JSON strings must be UTF-8, so invalid bytes are replaced
  // rather than failing the call.
  out.stdout_text = platform::utf8_lossy(r->out);
  out.stderr_text = platform::utf8_lossy(r->err);
  if (r->signal == 0 && r->exit_code >= 0) out.code = r->exit_code;
  return out;
}

bool is_regular_file(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts while a folder of that name
  // does not.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The variable a ".env" line sets, empty for a comment or a line that sets nothing.
std::string_view env_variable(std::string_view line) {
  line = text::trim_ascii(line);
  if (line.empty() || line.front() == '#') return {};
  // "export TOKEN = abc" gives "TOKEN": the seven characters of the prefix go first, then the
  // blanks around the name.
  if (line.starts_with("export ")) line = text::trim_ascii(line.substr(7));
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  return text::trim_ascii(line.substr(0, eq));
}

// The pieces are views into the given text, which must outlive them. "a\n\nb\n" gives "a", "" and
// "b": a final line end adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Members of `old` that `fresh` lacks join it, recursively where both hold an object. Answers
// whether anything was added.
bool keep_members(Json& fresh, const Json& old) {
  bool added = false;
  for (auto it = old.begin(); it != old.end(); ++it) {
    auto mine = fresh.find(it.key());
    if (mine == fresh.end()) {
      fresh[it.key()] = it.value();
      added = true;
    } else if (mine->is_object() && it->is_object()) {
      // The recursive call stands left of the "||"; the other way round, an earlier addition would
      // skip it and the nested members would be lost. When both sides have the key but are not
      // both objects, the fresh value wins, arrays included.
      added = keep_members(*mine, *it) || added;
    }
  }
  return added;
}

}  // namespace

void set_run_timeout(std::chrono::milliseconds timeout) { g_run_timeout_ms = timeout.count(); }

Result<std::string> merge_config(std::string_view file_name, std::string_view existing, std::string_view content) {
  if (existing.empty() || existing == content) return std::string(content);
  auto old_json = bridge::parse_json_strict(existing);
  if (old_json && old_json->is_object()) {
    auto fresh = bridge::parse_json_strict(content);
    if (!fresh || !fresh->is_object()) return std::unexpected(std::string("not a JSON object like the file"));
    // With nothing to add, the new text goes out exactly as given, with its own layout; only a
    // real merge is written out again with two-space indentation.
    if (!keep_members(*fresh, *old_json)) return std::string(content);
    return fresh->dump(2) + "\n";
  }
  if (file_name == ".env") {
    // The set holds views into `content`, which stays unchanged below, as the lines are appended
    // to a copy.
    std::set<std::string_view> set_now;
    for (auto l : lines_of(content))
      if (auto v = env_variable(l); !v.empty()) set_now.insert(v);
    std::string merged(content);
    for (auto l : lines_of(existing)) {
      auto v = env_variable(l);
      // Variables the new text sets win, and lines that set nothing are not carried over. Existing
      // "A=1\nB=2" with new "A=9" gives "A=9\nB=2\n"; the check below adds the line end missing
      // after "A=9" so that the two do not run together.
      if (v.empty() || set_now.contains(v)) continue;
      if (!merged.empty() && merged.back() != '\n') merged += '\n';
      merged.append(l);
      merged += '\n';
    }
    return merged;
  }
  return std::unexpected(std::string("unknown format"));
}

Result<CommandOutput> run_command(std::string cmd, std::vector<std::string> args, std::optional<bridge::PathArg> cwd) {
  try {
    return run_bounded(cmd, args, cwd);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Failed to run command: {}", e.what()));
  }
}

Result<std::optional<std::string>> which_tool(std::string tool) {
  try {
    int start_error = 0;
    auto r = process::run("which", {tool}, bounded(&start_error));
    if (!r) return std::unexpected(r.error());
    // A failing or blank answer from `which` is not final: the folders below are tried in their
    // order, and the first that holds the tool decides.
    if (r->exit_code == 0) {
      // The trimmed view points into this text, so the text must outlive it.
      const std::string out = platform::utf8_lossy(r->out);
      auto found = text::trim(out);
      if (!found.empty()) return std::optional<std::string>(std::string(found));
    }
    const char* h = std::getenv("HOME");
    const std::string home = h ? h : "";
    for (const std::string& folder : {std::string("/opt/homebrew/bin"), std::string("/usr/local/bin"),
                                      std::string("/home/linuxbrew/.linuxbrew/bin"), std::string("/usr/bin"),
                                      home + "/.local/bin", home + "/bin"}) {
      std::string candidate = folder + "/" + tool;
      if (!tool.empty() && is_regular_file(candidate)) return std::optional<std::string>(candidate);
    }
    return std::optional<std::string>();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Result<void> write_config_file(bridge::PathArg path, std::string content) {
  std::string target = path;
  if (target.starts_with("~/")) {
    // Without a home, "~/x" would land at "/x".
    const char* h = std::getenv("HOME");
    if (!h || !*h) return std::unexpected(std::string("HOME is not set"));
    target = std::string(h) + "/" + target.substr(2);
  }
  const std::filesystem::path file(target);
  if (file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected("Failed to create dir: " + platform::os_error(ec.value()));
  }
  std::string bytes = content;
  // Only a file that does not exist may be written without a merge. Any other failure to read ends
  // the call, because replacing a file whose content is unknown would lose it.
  if (auto existing = platform::read_regular_file(file); existing) {
    // Only the last part of the path is passed, since the ".env" rule compares the bare file name:
    // "~/app/.env" arrives as ".env".
    auto merged = merge_config(file.filename().string(), *existing, content);
    if (!merged) return std::unexpected("Cannot merge into " + target);
    bytes = std::move(*merged);
  } else if (!existing.error().opening || existing.error().error != ENOENT) {
    return std::unexpected(fmt::format("Failed to write {}: {}", target, existing.error().reason));
  }
  // A config often holds a key: a new file is the user's alone.
  auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (auto w = platform::replace_file(file, data, 0600); !w)
    return std::unexpected(fmt::format("Failed to write {}: {}", target, w.error()));
  return {};
}

void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  // Programs and which may take long: the blocking pool, answers in any order.
  table.add<&run_command>("run_command", Lane::Async, keys("cmd", "args", "cwd"));
  table.add<&which_tool>("which_tool", Lane::Async, keys("tool"));
  // The user's file: writes of one path keep their order on its slow lane.
  table.add<&write_config_file>("write_config_file", Lane::Sync, keys("path", "content"), bridge::on_slow("path"));
}

}  // namespace velkor::commands::ci
