#pragma once
// The CI view's helpers on an SSH host, over the cached SFTP sessions: one HTTP request made by
// the host's curl, and one file written on the host from base64 text. Tokens, bodies and file
// contents travel on the command's standard input, never on the host's command line.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/command_fwd.h"
#include "bridge/json.h"
#include "bridge/result.h"
#include "bridge/command_table.h"
#include "sftp/sftp.h"

namespace velkor::commands::ci_remote {

// One request, as an object or as an array of its nine values. A key named twice is refused:
// which URL or token was meant cannot be told.
struct RemoteCiRequest {
  static constexpr std::string_view record_name = "RemoteCiRequest";
  static constexpr bool strict_keys = true;
  sftp::Target login;  // its keys among the request's own
  std::string method;
  std::string url;
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
  template <class F>
  static void fields(F&& field, RemoteCiRequest& r) {
    sftp::Target::fields(field, r.login);
    field("method", r.method);
    field("url", r.url);
    field("headers", r.headers);
    field("body", r.body);
  }
};

struct RemoteCiResponse {
  bool ok = false;
  std::uint16_t status = 0;
  std::string body;
};
void to_json(Json& j, const RemoteCiResponse& r);

// The command line run on the host: curl reads its request from standard input.
inline constexpr std::string_view kCurlLine = "curl -sS --max-time 120 -w '\\n__HTTPSTATUS__%{http_code}' -K -";
// curl's config lines for the request: method, content type, headers, body and URL, each value
// double-quoted with \ " LF CR TAB escaped.
std::string build_curl_config(std::string_view method, std::string_view url,
                              const std::map<std::string, std::string>& headers,
                              const std::optional<std::string>& body);
// curl's standard output as (body, status); status 0 when none can be read.
std::pair<std::string, std::uint16_t> split_curl_output(std::string_view out);
// The shell line that writes standard input, base64-decoded, to `config_path` through a
// temporary beside it; "~/" at its start is the login's home.
std::string build_setup_line(std::string_view config_path, std::string_view random);

using Cache = bridge::State<sftp::SftpState>;

Result<RemoteCiResponse> remote_ci_exec(RemoteCiRequest request, Cache cache);
Result<void> remote_cli_setup(sftp::Target login, std::string config_path, std::string config_base64, Cache cache);

// How long a read on the host may wait for curl: longer than curl's own 120 s, so curl decides.
void set_read_limit(std::chrono::milliseconds limit);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::ci_remote
