/*
 * Posts a multipart form holding text fields and one file, blocking the calling thread until the
 * transfer ends. While it runs, libcurl hands header lines and body chunks to two callbacks that
 * fill the answer; the status code is read afterwards. An HTTP error status still counts as an
 * answer, and only a failed setup or transfer gives an error.
 */
#include <curl/curl.h>

#include <memory>

#include "http/requests.h"
#include "text/text.h"

namespace velkor::http {

namespace {

struct Receiving {
  FormAnswer& answer;
  std::size_t max_answer;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* in = static_cast<Receiving*>(user);
  auto* out = &in->answer.body;
  // Returning less than was offered makes libcurl abort with a write error. With a limit of 10 and
  // 8 bytes held, a chunk of 2 fits, while one of 3 is refused whole.
  if (out->size() + size * n > in->max_answer) return 0;
  out->append(data, size * n);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* answer = static_cast<FormAnswer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 500 Internal Server Error": the phrase after the code.
    auto sp = line.find(' ');
    // In the example the spaces are at 8 and 12, so the phrase starts at 13. Without a second
    // space the reason is empty. A later status line, as after an interim 100, overwrites the
    // earlier reason.
    auto sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
    answer->reason = sp2 == std::string_view::npos ? "" : std::string(text::trim(line.substr(sp2 + 1)));
  }
  return size * n;
}

}  // namespace

Result<FormAnswer> post_form(const std::string& url, const std::vector<std::string>& headers,
                             const std::vector<FormField>& fields, const std::vector<std::uint8_t>& clip,
                             const std::string& file_name, const std::string& mime, std::chrono::milliseconds timeout,
                             std::size_t max_answer) {
  // Runs once per process, even with concurrent first calls; a failure is remembered and fails
  // later calls too.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  CURL* h = ready ? curl_easy_init() : nullptr;
  if (!h) return std::unexpected(std::string("cannot create an HTTP client"));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(h, curl_easy_cleanup);
  curl_mime* form = curl_mime_init(h);
  // Declared after the handle, so the form is freed before it, yet lives through the transfer.
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> owned_form(form, curl_mime_free);
  for (const auto& f : fields) {
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, f.name.c_str());
    // The explicit size lets values contain zero bytes.
    curl_mime_data(part, f.value.data(), f.value.size());
  }
  curl_mimepart* file = curl_mime_addpart(form);
  curl_mime_name(file, "file");
  curl_mime_data(file, reinterpret_cast<const char*>(clip.data()), clip.size());
  curl_mime_filename(file, file_name.c_str());
  curl_mime_type(file, mime.c_str());
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned_list(list, curl_slist_free_all);
  FormAnswer answer;
  Receiving receiving{answer, max_answer};
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
  // libcurl keeps only the pointer to this list, so it must live until the transfer is over.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &receiving);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl_easy_perform(h);
  // The buffer's detailed message is preferred, with the generic text for the code when it is
  // empty. Any partly received body is dropped.
  if (rc != CURLE_OK) return std::unexpected(std::string(error[0] ? error : curl_easy_strerror(rc)));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace velkor::http
