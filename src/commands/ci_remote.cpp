/*
 * Makes HTTP requests through curl on an SSH host and writes configuration files there, both as
 * shell commands over cached sessions. Every command goes through run_on_host, which replaces a
 * dead cached session once. A request becomes curl config text on standard input, and its answer
 * is split back into body and status. A file write first reads the host's present file, merges it
 * with the new content by the same rules as a local write, and sends the result as base64 to a
 * shell line that swaps it in. Both entry points turn exceptions into error text.
 */
#include "commands/ci_remote.h"

#include <atomic>
#include <charconv>
#include <exception>

#include <fmt/format.h>

#include "commands/ci.h"
#include "text/base64.h"
#include "text/text.h"

namespace velkor::commands::ci_remote {

void to_json(Json& j, const RemoteCiResponse& r) { j = Json{{"ok", r.ok}, {"status", r.status}, {"body", r.body}}; }

namespace {

std::atomic<std::int64_t> g_read_limit_ms{130'000};

// A value of a curl config line: double-quoted, with the escapes curl reads back.
std::string config_value(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      // A raw line end would close the config line, and the rest of the value would be read as
      // further curl options; escaped, it stays within the value.
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// Trims at the end only, so blanks at the start of a response body survive.
std::string_view trim_end(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t' ||
                        s.back() == '\v' || s.back() == '\f'))
    s.remove_suffix(1);
  return s;
}

// The shell word for a host path: "~/" stays the login's home, the rest is quoted.
std::string path_word(std::string_view path) {
  // The shell does not expand a tilde within quotes, so the home is written as a variable in
  // double quotes. The quoted rest follows without a blank, and the two form one shell word.
  if (path.starts_with("~/")) return "\"${HOME}/\"" + text::shell_quote(path.substr(2));
  return text::shell_quote(path);
}

struct HostRun {
  sftp::ExecOutput out;
};

// One command on the host. A cached session whose connection died fails before the command
// starts: it is dropped and the command tried once on a new one.
std::expected<sftp::ExecOutput, sftp::ExecFailure> run_on_host(sftp::SftpState& state, const sftp::Target& target,
                                                               std::string_view line,
                                                               const sftp::ExecOptions& options) {
  for (int attempt = 0;; ++attempt) {
    auto r = sftp::exec_staged(state, target, line, options);
    // A repeat is allowed only if the command never started and the session came from the cache. A
    // failure at a later stage may mean that the host already ran the command, and a second try
    // could send a POST twice.
    if (r || attempt > 0 || r.error().stage != sftp::ExecStage::Start || !r.error().cached) return r;
    state.invalidate_session(sftp::session_key(target));
  }
}

Result<RemoteCiResponse> exec_request(const RemoteCiRequest& request, sftp::SftpState& state) {
  const sftp::Target& target = request.login;
  const std::string config = build_curl_config(request.method, request.url, request.headers, request.body);
  sftp::ExecOptions options;
  options.input = config;
  options.read_limit = std::chrono::milliseconds(g_read_limit_ms.load());
  auto r = run_on_host(state, target, kCurlLine, options);
  if (!r) {
    // A failure while reading output gets its own prefix, which tells it from a failure to connect
    // or start.
    if (r.error().stage == sftp::ExecStage::Output) return std::unexpected("Read stdout failed: " + r.error().reason);
    return std::unexpected(r.error().text);
  }
  // The body goes back inside JSON, so it must be valid UTF-8; unlike local program output, it is
  // refused rather than altered.
  if (!text::is_utf8(r->out))
    return std::unexpected(std::string("Read stdout failed: stream did not contain valid UTF-8"));
  if (!text::is_utf8(r->err))
    return std::unexpected(std::string("Read stderr failed: stream did not contain valid UTF-8"));
  auto [body, status] = split_curl_output(r->out);
  RemoteCiResponse response{status >= 200 && status <= 299, status, std::move(body)};
  auto err = text::trim(r->err);
  // An HTTP error with a body is still a response: a 404 with text comes back with `ok` false.
  // Only when there is no success and no body does curl's message on standard error, such as a
  // failed connection, become the error.
  if (!response.ok && response.body.empty() && !err.empty()) return std::unexpected(std::string(err));
  return response;
}

// The host's file as it stands: none when it does not exist; a file larger than the cap, or one
// that cannot be read, is a failure, since writing over it would lose what it holds.
constexpr std::size_t kExistingCap = 1u << 20;

Result<std::optional<std::string>> read_existing(const sftp::Target& target, std::string_view config_path,
                                                 sftp::SftpState& state) {
  const std::string p = path_word(config_path);
  // The exit status carries the answer: 2 for no file, 3 for one that cannot be read. "-L" catches
  // a link whose target is gone, which "-e" reports as absent; head then fails on it and the write
  // is refused. One byte more than the cap is asked for, 1048577 in all, so that a file of exactly
  // 1 MiB passes and a larger one is noticed.
  const std::string line = fmt::format(
      "if [ -e {0} ] || [ -L {0} ]; then head -c {1} -- {0} || exit 3; else exit 2; fi", p, kExistingCap + 1);
  sftp::ExecOptions options;
  options.max_output = kExistingCap + 1;
  auto r = run_on_host(state, target, line, options);
  if (!r) return std::unexpected(r.error().text);
  if (r->exit_status == 2) return std::optional<std::string>();
  if (r->exit_status != 0) {
    auto err = text::trim(r->err);
    return std::unexpected(err.empty() ? fmt::format("Cannot read {}", config_path) : std::string(err));
  }
  if (r->out.size() > kExistingCap)
    return std::unexpected(fmt::format("Cannot merge into {}: the file is too large", config_path));
  return std::optional<std::string>(std::move(r->out));
}

// "~/app/.env" gives ".env", the form merge_config compares; a path without a slash is returned
// whole.
std::string file_name_of(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Nothing is written until the content has been decoded and the present file read and merged, so a
// failure in any of these steps leaves the host's file as it was.
Result<void> setup(const sftp::Target& target, std::string_view config_path, std::string_view content_base64,
                   sftp::SftpState& state) {
  auto decoded = text::base64_decode(content_base64);
  if (!decoded) return std::unexpected(std::string("configBase64 is not valid base64"));
  const std::string fresh(decoded->begin(), decoded->end());
  // The user's own members and lines stay, as a local write keeps them (`ci::merge_config`).
  auto existing = read_existing(target, config_path, state);
  if (!existing) return std::unexpected(std::move(existing.error()));
  std::string bytes = fresh;
  if (*existing) {
    auto merged = ci::merge_config(file_name_of(config_path), **existing, fresh);
    if (!merged) return std::unexpected(fmt::format("Cannot merge into {}", config_path));
    bytes = std::move(*merged);
  }
  // The merged bytes may differ from what the caller sent, so they are encoded afresh; the shell
  // line on the host decodes them.
  const std::string content =
      text::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  // A random suffix keeps two writes of the same path from sharing one temporary file.
  const std::string line = build_setup_line(config_path, sftp::random_hex());
  sftp::ExecOptions options;
  options.input = content;
  auto r = run_on_host(state, target, line, options);
  if (!r) return std::unexpected(r.error().text);
  if (r->exit_status != 0) {
    auto err = text::trim(r->err);
    if (!err.empty()) return std::unexpected(std::string(err));
    return std::unexpected(fmt::format("exit status {}", r->exit_status));
  }
  return {};
}

}  // namespace

// Takes effect for requests begun afterwards, as each reads the limit when it starts; the file
// commands of a setup do not use it.
void set_read_limit(std::chrono::milliseconds limit) { g_read_limit_ms = limit.count(); }

std::string build_curl_config(std::string_view method, std::string_view url,
                              const std::map<std::string, std::string>& headers,
                              const std::optional<std::string>& body) {
  const bool get = method.size() == 3 && text::equals_ascii_nocase(method, "GET");
  std::string out;
  if (!get) {
    // Method names are case-sensitive in HTTP and curl sends this one as given, so "post" is
    // turned into "POST".
    std::string upper(method);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out += "request = " + config_value(upper) + "\n";
  }
  if (!get || body) out += "header = " + config_value("Content-Type: application/json") + "\n";
  for (const auto& [name, value] : headers) out += "header = " + config_value(name + ": " + value) + "\n";
  // With "data-raw" a body that starts with "@" is sent as it is; with curl's plain "data" it
  // would name a file to read.
  if (body) out += "data-raw = " + config_value(*body) + "\n";
  out += "url = " + config_value(url) + "\n";
  return out;
}

// Undoes the suffix that kCurlLine makes curl append: "{}\n__HTTPSTATUS__200" gives "{}" and 200.
// The search runs from the end because the body may hold the marker itself, and curl's own comes
// last. White space at the end of the body is dropped along with the line end before the marker.
std::pair<std::string, std::uint16_t> split_curl_output(std::string_view out) {
  static constexpr std::string_view kMarker = "__HTTPSTATUS__";
  out = trim_end(out);
  auto at = out.rfind(kMarker);
  if (at == std::string_view::npos) return {std::string(out), 0};
  auto code = text::trim(out.substr(at + kMarker.size()));
  if (code.starts_with('+')) code.remove_prefix(1);
  std::uint16_t status = 0;
  bool digits = !code.empty() && code.find_first_not_of("0123456789") == std::string_view::npos;
  if (digits) {
    // A number too large for 16 bits, such as 70000, is reported as an error and gives 0. The
    // "000" that curl prints when it got no response also gives 0.
    auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
    if (ec != std::errc() || end != code.data() + code.size()) status = 0;
  }
  return {std::string(trim_end(out.substr(0, at))), status};
}

// The umask keeps the new file and any folders made here private to the login. The temporary lies
// in the target's own folder, so mv is a rename and readers see either the old file or the new
// one. If decoding or moving fails, the temporary is removed and the line exits with 1, which
// setup reports.
std::string build_setup_line(std::string_view config_path, std::string_view random) {
  const std::string p = path_word(config_path);
  // The suffix joins the quoted path as part of the same shell word and is not quoted itself, so
  // `random` must hold no character special to the shell; setup passes hex digits.
  const std::string tmp = p + ".tmp." + std::string(random);
  // Decoded into a temporary beside the target, so a bad content leaves the old file whole.
  return fmt::format(
      "umask 077; mkdir -p \"$(dirname -- {0})\" && {{ base64 -d > {1} && mv -f -- {1} {0} || "
      "{{ rm -f -- {1}; exit 1; }}; }}",
      p, tmp);
}

Result<RemoteCiResponse> remote_ci_exec(RemoteCiRequest request, Cache cache) {
  try {
    return exec_request(request, *cache);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Task failed: {}", e.what()));
  }
}

Result<void> remote_cli_setup(sftp::Target login, std::string config_path, std::string config_base64, Cache cache) {
  try {
    return setup(login, config_path, config_base64, *cache);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Task failed: {}", e.what()));
  }
}

void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  // sftp::Target from "host", "port", "username", "password", "keyPath".
  constexpr auto login = bridge::Key::flat_record("login");
  // Both wait on the host and the network: the blocking pool, answers in any order.
  table.add<&remote_ci_exec>("remote_ci_exec", Lane::Async, keys("request", "state"));
  table.add<&remote_cli_setup>("remote_cli_setup", Lane::Async, keys(login, "configPath", "configBase64", "state"));
}

}  // namespace velkor::commands::ci_remote
