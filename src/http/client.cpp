#include "http/requests.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http/transfers.h"
#include "platform/paths/paths.h"

namespace velkor::http {

namespace {

constexpr std::pair<std::uint16_t, std::string_view> kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

constexpr std::string_view kProduct = "Velkor";

bool curl_ready() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Header names are tokens; values may hold any byte but controls (tab aside) and DEL, so that
// nothing a caller passes can end a header line early.
bool valid_header(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(c); })) return false;
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto b = static_cast<unsigned char>(ch);
    return (b >= 0x20 && b != 0x7F) || b == '\t';
  });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

struct Transfer {
  std::string body;
  std::size_t max_body = 0;
  // The body passed `max_body`: the transfer was ended here.
  bool too_large = false;
  // The head of the answer that ends the request (not a redirect that is followed, not an
  // interim 1xx) has arrived: a failure from here on is a failure to read the body.
  bool head_done = false;
  long block_status = 0;
  bool block_has_location = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (t->body.size() + n > t->max_body) {
    t->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  t->body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->head_done = false;
    t->block_has_location = false;
    auto space = line.find(' ');
    t->block_status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
  } else if (line == "\r\n" || line == "\n") {
    bool interim = t->block_status >= 100 && t->block_status < 200;
    bool followed = t->block_status >= 300 && t->block_status < 400 && t->block_has_location;
    t->head_done = !interim && !followed;
  } else if (line.size() > 9 && iequals(line.substr(0, 9), "location:")) {
    t->block_has_location = true;
  }
  return size * count;
}

struct Curl {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  CURLU* url = curl_url();
  ~Curl() {
    curl_slist_free_all(headers);
    curl_url_cleanup(url);
    if (handle) curl_easy_cleanup(handle);
  }
  bool add_header(const std::string& line) {
    auto* next = curl_slist_append(headers, line.c_str());
    if (!next) return false;
    headers = next;
    return true;
  }
};

// Blanks and non-ASCII bytes in the path and query are percent-encoded, as browsers do, instead
// of making the URL unusable; the host keeps its letters for IDN.
std::string encode_path_and_query(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  auto rest = url.find_first_of("/?#", scheme_end + 3);
  if (rest == std::string::npos) return url;
  std::string out = url.substr(0, rest);
  for (std::size_t i = rest; i < url.size(); ++i) {
    auto b = static_cast<unsigned char>(url[i]);
    if (b == ' ' || b >= 0x80) out += fmt::format("%{:02X}", b);
    else out.push_back(static_cast<char>(b));
  }
  return out;
}

std::string with_url(std::string_view what, const std::string& url) {
  return fmt::format("{} for url ({})", what, url);
}

}  // namespace

std::string_view status_text(std::uint16_t status) {
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return reason;
  }
  return "Unknown";
}

void to_json(Json& j, const HttpResponse& r) {
  j = Json{{"ok", r.ok}, {"status", r.status}, {"status_text", r.status_text}, {"body", r.body}};
}

namespace {

// One request from its checks to its answer; owned by the transfer loop while it runs.
struct Call {
  Curl c;
  Transfer t;
  std::string url;
  std::string method;
  std::optional<std::string> body;
  ClientSettings settings;
  Done done;
  // The request as given, kept while its redirects are followed here rather than by libcurl.
  std::optional<HttpRequest> follow;
  int hops = 0;
};

constexpr int kMaxRedirects = 10;

// libcurl drops Authorization and Cookie when a redirect leaves the host, but not other
// credentials: a request carrying an API key follows its redirects here, so the key never
// reaches another scheme, host or port.
bool carries_api_key(const HttpRequest& request) {
  if (!request.headers) return false;
  for (const auto& [name, value] : *request.headers) {
    if (iequals(name, "x-api-key")) return true;
  }
  return false;
}

bool credential_header(std::string_view name) {
  return iequals(name, "x-api-key") || iequals(name, "authorization") || iequals(name, "cookie");
}

// Scheme, host (lower case) and port (the scheme's default when none is written).
std::optional<std::string> origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      std::string h = host;
      for (auto& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out = fmt::format("{}://{}:{}", scheme, h, port);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

// Checks the request and sets the handle up; a failure is the answer.
Result<void> prepare(const HttpRequest& request, Call& call) {
  Curl& c = call.c;
  if (!c.handle || !c.url) return fail("builder error");

  // The URL is checked before anything is sent; unknown schemes are parsed so that the failure
  // can name the URL, then refused.
  const std::string given = encode_path_and_query(request.url);
  if (curl_url_set(c.url, CURLUPART_URL, given.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return fail("builder error");
  }
  std::string& url = call.url;
  {
    char* text = nullptr;
    if (curl_url_get(c.url, CURLUPART_URL, &text, 0) != CURLUE_OK) return fail("builder error");
    url = text;
    curl_free(text);
    char* scheme = nullptr;
    if (curl_url_get(c.url, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return fail(with_url("builder error", url));
    std::string s = scheme;
    curl_free(scheme);
    if (s != "http" && s != "https") return fail(with_url("builder error", url));
  }

  bool has_user_agent = false;
  bool has_content_type = false;
  bool has_expect = false;
  if (request.headers) {
    for (const auto& [name, value] : *request.headers) {
      if (!valid_header(name, value)) return fail("builder error");
      has_user_agent = has_user_agent || iequals(name, "user-agent");
      has_content_type = has_content_type || iequals(name, "content-type");
      has_expect = has_expect || iequals(name, "expect");
      // "Name;" is how a header with an empty value is sent; "Name:" would drop the header.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      if (!c.add_header(line)) return fail("builder error");
    }
  }
  if (!has_user_agent && !c.add_header(fmt::format("User-Agent: {}", kProduct))) return fail("builder error");
  // libcurl would otherwise hold large bodies back waiting for "100 Continue".
  if (!has_expect && !c.add_header("Expect:")) return fail("builder error");

  call.method = upper(request.method);
  const std::string& method = call.method;
  const ClientSettings& settings = call.settings;
  CURL* h = c.handle;
  curl_easy_setopt(h, CURLOPT_CURLU, c.url);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, call.follow ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // One transfer loop carries every call, yet each call keeps a connection of its own, as if it
  // had a client of its own.
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()));
  const bool verify = !request.skip_tls_verify.value_or(false);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  if (settings.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file->c_str());

  // The body is sent from the call's own copy: the request may be gone before the transfer is.
  call.body = request.body;
  if (call.body) {
    if (!has_content_type && !c.add_header("Content-Type: application/json")) return fail("builder error");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body->data());
    if (method == "PUT" || method == "PATCH" || method == "DELETE") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      // These keep their method and body when redirected.
      curl_easy_setopt(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    } else if (method != "POST") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
    }
  } else if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    // Without a body there is no content type; libcurl would announce a form.
    if (!has_content_type && !c.add_header("Content-Type:")) return fail("builder error");
  } else if (method == "PUT" || method == "PATCH" || method == "DELETE") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, c.headers);

  call.t.max_body = settings.max_body;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &call.t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &call.t);
  return {};
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

// The answer of a transfer that has ended with `rc`.
Result<HttpResponse> finish(Call& call, CURLcode rc) {
  const std::string& url = call.url;
  const Transfer& t = call.t;
  if (rc != CURLE_OK) {
    if (t.too_large) {
      return fail(fmt::format("{}: the body is larger than {}", with_url("error decoding response body", url),
                              size_text(call.settings.max_body)));
    }
    switch (rc) {
      // The first URL was checked above: a scheme or URL refused now came from a redirect.
      case CURLE_TOO_MANY_REDIRECTS:
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_URL_MALFORMAT: return fail(with_url("error following redirect", url));
      case CURLE_OPERATION_TIMEDOUT:
        return fail(fmt::format("{}: operation timed out",
                                with_url(t.head_done ? "error decoding response body" : "error sending request", url)));
      default: return fail(with_url(t.head_done ? "error decoding response body" : "error sending request", url));
    }
  }

  long status = 0;
  curl_easy_getinfo(call.c.handle, CURLINFO_RESPONSE_CODE, &status);
  HttpResponse out;
  out.status = static_cast<std::uint16_t>(status);
  out.ok = status >= 200 && status <= 299;
  out.status_text = std::string(status_text(out.status));
  out.body = platform::utf8_lossy(t.body);
  return out;
}

std::mutex g_settings_mu;
ClientSettings g_settings;

}  // namespace

ClientSettings default_settings() {
  std::lock_guard lock(g_settings_mu);
  return g_settings;
}

void set_default_settings(const ClientSettings& settings) {
  std::lock_guard lock(g_settings_mu);
  g_settings = settings;
}

namespace {

void start_call(const HttpRequest& request, const ClientSettings& settings, Done done, int hops,
                const std::string* first_url);

// The next request of a redirect that `call` met, or nothing when its answer is the last.
// 303, and 301 or 302 after a POST, go on as GET without a body, as libcurl does.
std::optional<Result<HttpRequest>> redirect_of(Call& call, CURLcode rc) {
  if (rc != CURLE_OK || !call.follow) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(call.c.handle, CURLINFO_RESPONSE_CODE, &status);
  char* location = nullptr;
  curl_easy_getinfo(call.c.handle, CURLINFO_REDIRECT_URL, &location);
  if (status < 300 || status > 399 || !location) return std::nullopt;
  const std::string refused = with_url("error following redirect", call.url);
  if (call.hops >= kMaxRedirects) return Result<HttpRequest>(fail(refused));
  HttpRequest next = *call.follow;
  next.url = location;
  auto from = origin_of(call.follow->url);
  auto to = origin_of(next.url);
  if (!to || !(to->starts_with("http://") || to->starts_with("https://"))) return Result<HttpRequest>(fail(refused));
  if (from != to && next.headers) {
    std::erase_if(*next.headers, [](const auto& header) { return credential_header(header.first); });
  }
  const std::string method = upper(next.method.empty() ? "GET" : next.method);
  if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
    if (method != "HEAD") next.method = "GET";
    next.body.reset();
  }
  return Result<HttpRequest>(std::move(next));
}

void start_call(const HttpRequest& request, const ClientSettings& settings, Done done, int hops,
                const std::string* first_url) {
  // libcurl is set up once, before any handle is made.
  if (!curl_ready()) {
    done(fail("builder error"));
    return;
  }
  auto call = std::make_shared<Call>();
  call->settings = settings;
  call->hops = hops;
  if (carries_api_key(request)) call->follow = request;
  if (auto ready = prepare(request, *call); !ready) {
    done(fail(ready.error()));
    return;
  }
  // Failures name the URL the caller asked for, wherever its redirects led.
  if (first_url) call->url = *first_url;
  call->done = std::move(done);
  CURL* handle = call->c.handle;
  Transfers::instance().add(handle, [call](CURLcode rc) {
    auto done = std::move(call->done);
    if (auto next = redirect_of(*call, rc)) {
      if (!*next) {
        done(fail(next->error()));
        return;
      }
      // Called on the transfer thread: the next hop only joins the queue of fresh transfers.
      start_call(**next, call->settings, std::move(done), call->hops + 1, &call->url);
      return;
    }
    done(finish(*call, rc));
  });
}

}  // namespace

void start(const HttpRequest& request, const ClientSettings& settings, Done done) {
  start_call(request, settings, std::move(done), 0, nullptr);
}

Result<HttpResponse> execute(const HttpRequest& request, const ClientSettings& settings) {
  std::promise<Result<HttpResponse>> promise;
  auto answer = promise.get_future();
  start(request, settings, [&promise](Result<HttpResponse> r) { promise.set_value(std::move(r)); });
  return answer.get();
}

}  // namespace velkor::http
