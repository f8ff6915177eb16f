#pragma once
// HTTP requests over libcurl: one request on the interface's behalf (the interface reaches web
// services through the core rather than from the web view), also used by remote access's loopback
// bridge and the agent groups, driven by one transfer thread; and the dictation's multipart upload.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.h"
#include "bridge/result.h"

namespace velkor::http {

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

// One multipart form POST, waited for: the text fields, then `clip` as the field "file" with its
// file name and media type. It ends by `timeout`, and an answer past `max_answer` bytes fails it.
// A status outside 200..299 is an answer, not a failure.
struct FormField {
  std::string name;
  std::string value;
};
struct FormAnswer {
  long status = 0;
  // The reason phrase of the status line.
  std::string reason;
  std::string body;
};
Result<FormAnswer> post_form(const std::string& url, const std::vector<std::string>& headers,
                             const std::vector<FormField>& fields, const std::vector<std::uint8_t>& clip,
                             const std::string& file_name, const std::string& mime, std::chrono::milliseconds timeout,
                             std::size_t max_answer);

}  // namespace velkor::http
