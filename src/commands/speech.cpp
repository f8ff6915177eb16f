/*
 * Turns a recorded clip into text, either on this machine through osascript and Apple's Speech
 * framework or through a cloud provider. transcribe_blocking decodes the clip, picks the provider
 * from the settings and passes the clip to local or cloud; speech_transcribe wraps it so that
 * exceptions become errors. The local way writes the clip and a generated script into a private
 * folder that is removed when the call ends. Settings are read anew for each request; the provider
 * base addresses are the only state shared between calls, guarded by a mutex.
 */
#include "commands/speech.h"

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
#include "http/requests.h"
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

// Counted in decoded bytes, not in base64 characters: 256 bytes pass, 255 are refused as too
// short.
constexpr std::size_t kMinClip = 256;
constexpr std::chrono::milliseconds kRequestTimeout{60'000};
// 16 shifted by 20 bits is 16,777,216 bytes, or 16 MiB.
constexpr std::size_t kMaxAnswer = 16u << 20;
// The script gives up after 25 s; osascript itself gets a little more before it is stopped.
constexpr std::chrono::seconds kLocalTimeout{40};

std::mutex g_bases_mu;
ProviderBases g_bases;

// Returns a copy made under the lock, so a request running for up to a minute neither holds the
// mutex nor sees the addresses change halfway.
ProviderBases bases() {
  std::lock_guard lock(g_bases_mu);
  return g_bases;
}

// A setting's value; a failed read is reported on standard error (the key's name only) and
// counts as absent.
std::optional<std::string> setting(std::string_view key) {
  auto r = db::read_setting(key);
  if (!r) {
    std::fprintf(stderr, "speech read_setting(%.*s): %s\n", static_cast<int>(key.size()), key.data(),
                 r.error().c_str());
    return std::nullopt;
  }
  return *r;
}

// The key: the key store first (the settings interface keeps it there), else the settings row.
std::string api_key() {
  auto stored = keystore::default_store().read("voiceInputApiKey");
  // A store that fails, has no entry or holds only blanks falls through to the settings row. Both
  // sources are trimmed, so a key pasted with a trailing newline still makes a valid header.
  if (stored && *stored && !text::trim(**stored).empty()) return std::string(text::trim(**stored));
  return std::string(text::trim(setting("voiceInputApiKey").value_or("")));
}

// type "/" subtype, each a token, then parameters; no control characters anywhere.
bool valid_media_type(std::string_view m) {
  // The bytes are taken as unsigned so that those above 127 are refused as non-ASCII instead of
  // turning negative. An empty token fails, which rules out "audio/" and "/webm".
  auto token = [](std::string_view t) {
    if (t.empty()) return false;
    for (unsigned char c : t)
      if (c <= 32 || c >= 127 ||
          std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos)
        return false;
    return true;
  };
  // This covers the parameters too, which the token test below never sees. A line break in them
  // could otherwise end the header line the type is written into.
  for (unsigned char c : m)
    if (c < 32 || c == 127) return false;
  auto semi = m.find(';');
  // Without a semicolon the substring is the whole text. "audio/webm;codecs=opus" is cut to
  // "audio/webm", then split at the slash into two tokens.
  auto essence = text::trim(m.substr(0, semi));
  auto slash = essence.find('/');
  return slash != std::string_view::npos && token(essence.substr(0, slash)) && token(essence.substr(slash + 1));
}

Result<std::string> cloud(std::string_view provider, const std::string& url, const std::vector<std::string>& headers,
                          const std::vector<http::FormField>& fields, const std::vector<std::uint8_t>& clip,
                          const std::string& file_name, const std::string& mime) {
  if (!valid_media_type(mime)) return std::unexpected(fmt::format("invalid media type: {}", mime));
  auto r = http::post_form(url, headers, fields, clip, file_name, mime, kRequestTimeout, kMaxAnswer);
  if (!r) return std::unexpected(fmt::format("{}: {}", provider, r.error()));
  // Parsing without exceptions gives a discarded value for bad JSON. It comes before the status
  // check, so an error page in HTML is reported as an undecodable body and not by its status
  // number.
  Json doc = Json::parse(r->body, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(std::string("error decoding response body"));
  if (r->status < 200 || r->status > 299)
    return std::unexpected(fmt::format("{} {} {}", provider, r->status, r->reason));
  if (doc.is_object()) {
    auto t = doc.find("text");
    if (t != doc.end() && t->is_string()) return std::string(text::trim(t->get<std::string>()));
  }
  // A successful answer without a text string gives empty text and no error, unlike the local way,
  // which reports that no speech was detected.
  return std::string();
}

// Escapes text for a single-quoted JavaScript literal: it's becomes it\'s, and a backslash is
// doubled so that it cannot swallow the character after it.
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
    // The overload with an error code is used because a destructor must not throw; a failed
    // removal is ignored.
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

Result<std::string> local(const std::vector<std::uint8_t>& clip, std::string_view mime, std::string_view language) {
  std::string_view ext =
      mime.find("wav") != std::string_view::npos                                                  ? "wav"
      : mime.find("mp4") != std::string_view::npos || mime.find("m4a") != std::string_view::npos  ? "m4a"
      : mime.find("mpeg") != std::string_view::npos || mime.find("mp3") != std::string_view::npos ? "mp3"
                                                                                                  : "webm";
  // One private folder per call: two dictations never swap clips, and nobody else can plant a
  // script where osascript will read it.
  std::string tmpl = (std::filesystem::temp_directory_path() / "velkor-stt-XXXXXX").string();
  // mkdtemp writes the final name over the X characters, so it needs the writable buffer, and tmpl
  // holds the real path afterwards. The folder is created for the owner only.
  if (!::mkdtemp(tmpl.data())) return std::unexpected(platform::os_error(errno));
  // Declared right after the folder exists, so every return below, failed writes included, removes
  // it.
  CallFolder folder{tmpl};
  const auto clip_path = folder.path / fmt::format("velkor-stt.{}", ext);
  const auto script_path = folder.path / "velkor-stt-local.jxa";
  if (auto w = platform::replace_file(clip_path, clip, 0600); !w) return std::unexpected(w.error());
  // The script refers to the clip by path, so both files have to stay in place until osascript has
  // ended.
  const std::string script = local_script(language, platform::utf8_lossy(clip_path.string()));
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(script.data()), script.size());
  if (auto w = platform::replace_file(script_path, bytes, 0600); !w) return std::unexpected(w.error());
  platform::process::Options options;
  options.timeout = kLocalTimeout;
  options.max_out = 1u << 20;
  auto r = platform::process::run("osascript", {"-l", "JavaScript", script_path.string()}, options);
  if (!r) return std::unexpected("osascript: " + r.error());
  std::string out(text::trim(platform::utf8_lossy(r->out)));
  // The script reports its own failures as text with this prefix: "ERR: no recognizer" becomes the
  // error "no recognizer". The loop also strips a prefix repeated directly after the first.
  if (out.starts_with("ERR:")) {
    std::string_view rest = out;
    while (rest.starts_with("ERR:")) rest.remove_prefix(4);
    return std::unexpected(std::string(text::trim(rest)));
  }
  // Also reached when the script's 25 seconds run out, because it then returns its still empty
  // text.
  if (out.empty()) return std::unexpected(std::string("No speech detected"));
  return out;
}

// Checks that need no settings come first, then the provider, then the key. A bad clip or an
// unknown provider therefore never causes a key lookup, and the local way works without a key.
Result<std::string> transcribe_blocking(const SpeechTranscribeArgs& args) {
  auto clip = text::base64_decode(text::trim(args.audio_base64));
  if (!clip) return std::unexpected(std::string("bad audio base64: not valid base64"));
  if (clip->size() < kMinClip) return std::unexpected(std::string("Recording is too short"));
  const std::string provider = setting("voiceInputProvider").value_or("local");
  const bool cloud_provider = provider == "openai" || provider == "elevenlabs";
  if (!provider.empty() && provider != "local" && !cloud_provider)
    return std::unexpected("Unknown voice input provider: " + provider);
  const std::string lang = args.lang.value_or("en");
  // Keeps what stands before the first "-" or "_": "en-US" gives "en" and "pt_BR" gives "pt". With
  // neither present both searches return npos, and the whole text is kept.
  const std::string language = lang.substr(0, std::min(lang.find('-'), lang.find('_')));
  const std::string mime = args.mime.value_or("audio/webm");
  // An empty provider is what a fresh install has: it stays on this machine.
  if (!cloud_provider) return local(*clip, mime, language);
  const std::string key = api_key();
  if (key.empty()) return std::unexpected(std::string("Set Voice input API key in Settings (or use Local)"));
  const std::string model = setting("voiceInputModel").value_or("");
  // A missing or blank model selects the provider's default named in the calls below.
  const bool own_model = !text::trim(model).empty();
  const auto b = bases();
  if (provider == "elevenlabs") {
    // The file name is fixed here, so the clip's real type travels only in mime. The language is
    // not sent to this provider.
    return cloud("elevenlabs", b.elevenlabs + "/v1/speech-to-text", {"xi-api-key: " + key},
                 {{"model_id", own_model ? model : "scribe_v2"}}, *clip, "clip.webm", mime);
  }
  // The name's ending follows the media type here: "audio/wav" gives "clip.wav" and "audio/mp4"
  // gives "clip.m4a".
  std::string ext = mime.find("wav") != std::string::npos   ? "wav"
                    : mime.find("mp4") != std::string::npos ? "m4a"
                                                            : "webm";
  return cloud("openai", b.openai + "/v1/audio/transcriptions", {"Authorization: Bearer " + key},
               {{"model", own_model ? model : "whisper-1"}, {"language", language}}, *clip, "clip." + ext, mime);
}

}  // namespace

void set_provider_bases(const ProviderBases& b) {
  // A transcription that has already copied the old addresses finishes with them; the next one to
  // read them gets the new ones.
  std::lock_guard lock(g_bases_mu);
  g_bases = b;
}

std::string local_script(std::string_view language, std::string_view path) {
  // This is a format string, so the script's own braces are doubled and only {0} and {1} are
  // filled in. Both stand inside single quotes, which is what js_literal_body escapes for; new
  // script code must double its braces as well.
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
  // Calls such as temp_directory_path can throw; caught here, the exception reaches the interface
  // as an ordinary error.
  try {
    return transcribe_blocking(args);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Speech task failed: {}", e.what()));
  }
}

Result<VoiceSettings> speech_voice_settings() {
  VoiceSettings s;
  // A missing row shows "local", the same fallback transcribe_blocking uses, so the interface
  // names the provider that would really run.
  s.provider = setting("voiceInputProvider").value_or("local");
  s.model = setting("voiceInputModel").value_or("");
  // Only "0" or "1" leaves this function, as text, never the key. It comes from the same lookup a
  // cloud request uses, so "1" means such a request would find a key.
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
