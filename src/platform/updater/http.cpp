/*
 * Runs one blocking GET per call and hands the body to the caller's handlers piece by piece,
 * keeping none of it. http_get() checks the address, sets up a fresh libcurl handle and gives
 * on_write() a Transfer as its user pointer. The Transfer carries the handlers in and a handler's
 * error text out, and sees to it that on_start is reported once. The handlers run on the calling
 * thread, before http_get() returns.
 */
#include "platform/updater/http.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace velkor::updater::detail {

namespace {

// curl_global_init() runs once per process, at the first use; its result is kept, so a failure is
// not retried.
bool curl_ready() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

struct Transfer {
  CURL* curl;
  const HttpHandlers& handlers;
  bool started = false;
  std::optional<std::string> handler_error;

  void start() {
    if (started) return;
    started = true;
    // libcurl gives -1 for an unknown length, which is passed on as none.
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (!handlers.on_start) return;
    handlers.on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  }
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->start();
  if (t->handlers.on_data) {
    auto r = t->handlers.on_data({reinterpret_cast<const std::uint8_t*>(data), n});
    if (!r) {
      t->handler_error = r.error();
      // Makes curl_easy_perform() stop with a write error, while the handler's text waits in
      // handler_error.
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return n;
}

}  // namespace

Result<void> http_get(std::string_view url, const HttpOptions& options, std::string_view what,
                      const HttpHandlers& handlers) {
  bool https = url.starts_with("https://");
  bool plain_allowed = options.allow_insecure_http && url.starts_with("http://");
  if (plain_allowed && options.insecure_http_loopback_only) {
    plain_allowed = url.starts_with("http://127.0.0.1:") || url.starts_with("http://127.0.0.1/");
  }
  if (!https && !plain_allowed) {
    return fail(fmt::format("refused to fetch {} from {}: the address must use https", what, url));
  }
  if (!curl_ready()) return fail("network error: libcurl could not be initialised");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail("network error: libcurl could not be initialised");

  const char* protocols = options.allow_insecure_http ? "http,https" : "https";
  std::string target(url);
  char error[CURL_ERROR_SIZE] = {0};
  Transfer transfer{curl.get(), handlers};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  // Redirects have their own protocol list: with the loopback option the first request may be
  // plain http, but a redirect must lead to https.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, options.insecure_http_loopback_only ? "https" : protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for time-outs, since signals affect the whole process and its
  // other threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A status of 400 or above becomes a transfer error, so that an error page is not taken for the
  // body.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(options.connect_timeout).count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(options.total_timeout).count()));
  // A transfer that stalls for a minute is abandoned well before the total time-out.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 128L * 1024);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "velkor-updater");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  CURLcode rc = curl_easy_perform(c);
  // Comes before the test of `rc`: a handler's refusal fails the transfer too, and its text says
  // more than libcurl's write error.
  if (transfer.handler_error) return fail(*transfer.handler_error);
  if (rc != CURLE_OK) {
    std::string detail = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    return fail(fmt::format("network error while {}: {}", what, detail));
  }
  // An empty body never calls on_write(), so on_start gets its call here; after any other body
  // this does nothing.
  transfer.start();
  return {};
}

}  // namespace velkor::updater::detail
