#pragma once
// One HTTP request on the interface's behalf: the interface reaches web services through the
// core rather than from the web view. Also used by remote access's loopback bridge.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "bridge/json.h"
#include "bridge/result.h"

namespace velkor::bridge {
class CommandTable;
template <class T>
class Later;
}

namespace velkor::commands::http_client {

struct HttpRequest {
  std::string url;
  std::string method;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::optional<bool> skip_tls_verify;

  static constexpr std::string_view record_name = "HttpRequest";
  template <class F>
  static void fields(F&& field, HttpRequest& self) {
    field("url", self.url);
    field("method", self.method);
    field("headers", self.headers);
    field("body", self.body);
    field("skip_tls_verify", self.skip_tls_verify);
  }
};

struct HttpResponse {
  bool ok = false;
  std::uint16_t status = 0;
  std::string status_text;
  std::string body;
};
void to_json(Json& j, const HttpResponse& r);

// The client's own limits, none of which a peer can see. Every transfer ends by `total_timeout`
// (connecting included), and a body past `max_body` bytes ends it too, each with a failure text
// that says so.
struct ClientSettings {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds total_timeout{30'000};
  std::size_t max_body = std::size_t{64} << 20;
  // Certificates trusted instead of the system's: a caller's own peer (a test server) only.
  std::optional<std::filesystem::path> ca_file;
};

// The settings `http_request` uses; the test host may shorten them.
ClientSettings default_settings();
void set_default_settings(const ClientSettings& settings);

// The standard reason phrase of `status`, or "Unknown".
std::string_view status_text(std::uint16_t status);

using Done = std::function<void(Result<HttpResponse>)>;

// Starts the request on the one transfer thread and returns; `done` gets the answer there, so
// it must not block. A status outside 200..299 is an answer, not a failure.
void start(const HttpRequest& request, const ClientSettings& settings, Done done);

// start() and wait for the answer.
Result<HttpResponse> execute(const HttpRequest& request, const ClientSettings& settings = {});

// Holds no thread while the server takes its time.
bridge::Later<HttpResponse> http_request(HttpRequest request);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::http_client
