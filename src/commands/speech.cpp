#include "commands/speech.h"

#include <curl/curl.h>
#include <stdlib.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "bridge/command_table.h"
#include "db/db.h"
#include "platform/files/files.h"
#include "platform/keystore/keystore.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "text/base64.h"
#include "text/text.h"

namespace velkor::commands::speech {

void to_json(Json& j, const VoiceSettings& s) {
  j = Json{{"provider", s.provider}, {"model", s.model}, {"hasKey", s.has_key}};
}

namespace {

constexpr std::size_t kMinClip = 256;
constexpr long kRequestTimeoutMs = 60'000;
constexpr std::size_t kMaxAnswer = 16u << 20;
// The script gives up after 25 s; osascript itself gets a little more before it is stopped.
constexpr std::chrono::seconds kLocalTimeout{40};

std::mutex g_bases_mu;
ProviderBases g_bases;

ProviderBases bases() {
  std::lock_guard lock(g_bases_mu);
  return g_bases;
}

// A setting's value; a failed read is reported on standard error (the key's name only) and
// counts as absent.
std::optional<std::string> setting(std::string_view key) {
  auto r = db::read_setting(key);
  if (!r) {
    std::fprintf(stderr, "speech read_setting(%.*s): %s\n", static_cast<int>(key.size()), key.data(), r.error().c_str());
    return std::nullopt;
  }
  return *r;
}

// The key: the key store first (the settings interface keeps it there), else the settings row.
std::string api_key() {
  auto stored = keystore::default_store().read("voiceInputApiKey");
  if (stored && *stored && !text::trim(**stored).empty()) return std::string(text::trim(**stored));
  return std::string(text::trim(setting("voiceInputApiKey").value_or("")));
}

// type "/" subtype, each a token, then parameters; no control characters anywhere.
bool valid_media_type(std::string_view m) {
  auto token = [](std::string_view t) {
    if (t.empty()) return false;
    for (unsigned char c : t)
      if (c <= 32 || c >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos)
        return false;
    return true;
  };
  for (unsigned char c : m)
    if (c < 32 || c == 127) return false;
  auto semi = m.find(';');
  auto essence = text::trim(m.substr(0, semi));
  auto slash = essence.find('/');
  return slash != std::string_view::npos && token(essence.substr(0, slash)) && token(essence.substr(slash + 1));
}

struct HttpAnswer {
  long status = 0;
  std::string reason;
  std::string body;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  if (out->size() + size * n > kMaxAnswer) return 0;
  out->append(data, size * n);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* answer = static_cast<HttpAnswer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 500 Internal Server Error": the phrase after the code.
    auto sp = line.find(' ');
    auto sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
    answer->reason = sp2 == std::string_view::npos ? "" : std::string(text::trim(line.substr(sp2 + 1)));
  }
  return size * n;
}

struct Field {
  std::string name;
  std::string value;
};

// POSTs a multipart form: the text fields, then the clip as the field "file".
Result<HttpAnswer> post_form(const std::string& url, const std::vector<std::string>& headers, const std::vector<Field>& fields,
                             const std::vector<std::uint8_t>& clip, const std::string& file_name, const std::string& mime) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  CURL* h = ready ? curl_easy_init() : nullptr;
  if (!h) return std::unexpected(std::string("cannot create an HTTP client"));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(h, curl_easy_cleanup);
  curl_mime* form = curl_mime_init(h);
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> owned_form(form, curl_mime_free);
  for (const auto& f : fields) {
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, f.name.c_str());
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
  HttpAnswer answer;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) return std::unexpected(std::string(error[0] ? error : curl_easy_strerror(rc)));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

Result<std::string> cloud(std::string_view provider, const std::string& url, const std::vector<std::string>& headers,
                          const std::vector<Field>& fields, const std::vector<std::uint8_t>& clip,
                          const std::string& file_name, const std::string& mime) {
  if (!valid_media_type(mime)) return std::unexpected(fmt::format("invalid media type: {}", mime));
  auto r = post_form(url, headers, fields, clip, file_name, mime);
  if (!r) return std::unexpected(fmt::format("{}: {}", provider, r.error()));
  Json doc = Json::parse(r->body, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(std::string("error decoding response body"));
  if (r->status < 200 || r->status > 299) return std::unexpected(fmt::format("{} {} {}", provider, r->status, r->reason));
  if (doc.is_object()) {
    auto t = doc.find("text");
    if (t != doc.end() && t->is_string()) return std::string(text::trim(t->get<std::string>()));
  }
  return std::string();
}

std::string js_literal_body(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\'') out += "\\'";
    else out += c;
  }
  return out;
}

// Removes the call's folder with whatever is in it when the call ends.
struct CallFolder {
  std::filesystem::path path;
  ~CallFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

Result<std::string> local(const std::vector<std::uint8_t>& clip, std::string_view mime, std::string_view language) {
  std::string_view ext = mime.find("wav") != std::string_view::npos                                             ? "wav"
                         : mime.find("mp4") != std::string_view::npos || mime.find("m4a") != std::string_view::npos ? "m4a"
                         : mime.find("mpeg") != std::string_view::npos || mime.find("mp3") != std::string_view::npos ? "mp3"
                                                                                                                       : "webm";
  // One private folder per call: two dictations never swap clips, and nobody else can plant a
  // script where osascript will read it.
  std::string tmpl = (std::filesystem::temp_directory_path() / "velkor-stt-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return std::unexpected(platform::os_error(errno));
  CallFolder folder{tmpl};
  const auto clip_path = folder.path / fmt::format("velkor-stt.{}", ext);
  const auto script_path = folder.path / "velkor-stt-local.jxa";
  if (auto w = platform::replace_file(clip_path, clip, 0600); !w) return std::unexpected(w.error());
  const std::string script = local_script(language, platform::utf8_lossy(clip_path.string()));
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(script.data()), script.size());
  if (auto w = platform::replace_file(script_path, bytes, 0600); !w) return std::unexpected(w.error());
  platform::process::Options options;
  options.timeout = kLocalTimeout;
  options.max_out = 1u << 20;
  auto r = platform::process::run("osascript", {"-l", "JavaScript", script_path.string()}, options);
  if (!r) return std::unexpected("osascript: " + r.error());
  std::string out(text::trim(platform::utf8_lossy(r->out)));
  if (out.starts_with("ERR:")) {
    std::string_view rest = out;
    while (rest.starts_with("ERR:")) rest.remove_prefix(4);
    return std::unexpected(std::string(text::trim(rest)));
  }
  if (out.empty()) return std::unexpected(std::string("No speech detected"));
  return out;
}

Result<std::string> transcribe_blocking(const SpeechTranscribeArgs& args) {
  auto clip = text::base64_decode(text::trim(args.audio_base64));
  if (!clip) return std::unexpected(std::string("bad audio base64: not valid base64"));
  if (clip->size() < kMinClip) return std::unexpected(std::string("Recording is too short"));
  const std::string provider = setting("voiceInputProvider").value_or("local");
  const bool cloud_provider = provider == "openai" || provider == "elevenlabs";
  if (!provider.empty() && provider != "local" && !cloud_provider)
    return std::unexpected("Unknown voice input provider: " + provider);
  const std::string lang = args.lang.value_or("en");
  const std::string language = lang.substr(0, std::min(lang.find('-'), lang.find('_')));
  const std::string mime = args.mime.value_or("audio/webm");
  // An empty provider is what a fresh install has: it stays on this machine.
  if (!cloud_provider) return local(*clip, mime, language);
  const std::string key = api_key();
  if (key.empty()) return std::unexpected(std::string("Set Voice input API key in Settings (or use Local)"));
  const std::string model = setting("voiceInputModel").value_or("");
  const bool own_model = !text::trim(model).empty();
  const auto b = bases();
  if (provider == "elevenlabs") {
    return cloud("elevenlabs", b.elevenlabs + "/v1/speech-to-text", {"xi-api-key: " + key},
                 {{"model_id", own_model ? model : "scribe_v2"}}, *clip, "clip.webm", mime);
  }
  std::string ext = mime.find("wav") != std::string::npos ? "wav" : mime.find("mp4") != std::string::npos ? "m4a" : "webm";
  return cloud("openai", b.openai + "/v1/audio/transcriptions", {"Authorization: Bearer " + key},
               {{"model", own_model ? model : "whisper-1"}, {"language", language}}, *clip, "clip." + ext, mime);
}

}  // namespace

void set_provider_bases(const ProviderBases& b) {
  std::lock_guard lock(g_bases_mu);
  g_bases = b;
}

std::string local_script(std::string_view language, std::string_view path) {
  return fmt::format(R"(
ObjC.import('Speech');
ObjC.import('Foundation');
function run() {{
  var locale = $.NSLocale.alloc.initWithLocaleIdentifier('{0}');
  var recog = $.SFSpeechRecognizer.alloc.initWithLocale(locale);
  if (!recog) return 'ERR: no recognizer';
  if (recog.isAvailable === false || recog.isAvailable == 0) return 'ERR: recognizer unavailable';
  var pathStr = '{1}';
  if (!$.NSFileManager.defaultManager.fileExistsAtPath(pathStr)) return 'ERR: missing audio file';
  var url = $.NSURL.fileURLWithPath(pathStr);
  var req = $.SFSpeechURLRecognitionRequest.alloc.initWithURL(url);
  req.shouldReportPartialResults = false;
  try {{ req.requiresOnDeviceRecognition = true; }} catch (e) {{}}
  var outText = '';
  var failed = '';
  var finished = false;
  var task = recog.recognitionTaskWithRequestResultHandler(req, function(result, err) {{
    if (err) {{ failed = err.localizedDescription.js; finished = true; }}
    else if (result && result.isFinal) {{ outText = result.bestTranscription.formattedString.js; finished = true; }}
  }});
  var until = Date.now() + 25000;
  while (!finished && Date.now() < until) $.NSThread.sleepForTimeInterval(0.05);
  if (failed.length) return 'ERR: ' + failed;
  return outText;
}}
)",
                     js_literal_body(language), js_literal_body(path));
}

Result<std::string> speech_transcribe(SpeechTranscribeArgs args) {
  try {
    return transcribe_blocking(args);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Speech task failed: {}", e.what()));
  }
}

Result<VoiceSettings> speech_voice_settings() {
  VoiceSettings s;
  s.provider = setting("voiceInputProvider").value_or("local");
  s.model = setting("voiceInputModel").value_or("");
  s.has_key = api_key().empty() ? "0" : "1";
  return s;
}

void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  // A cloud request or the recognizer takes seconds: the blocking pool.
  table.add<&speech_transcribe>("speech_transcribe", Lane::Async, keys("args"));
  table.add<&speech_voice_settings, 0>("speech_voice_settings", Lane::Sync, keys());
}

}  // namespace velkor::commands::speech
