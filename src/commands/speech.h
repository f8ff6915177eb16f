#pragma once
// Dictation: a recorded clip becomes text on this Mac (osascript and the system's recognizer) or
// through OpenAI's or ElevenLabs' transcription service, as the user's settings choose. The API
// key and the voice never reach a log or an answer.
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command_fwd.h"
#include "bridge/json.h"
#include "bridge/result.h"

namespace velkor::commands::speech {

struct VoiceSettings {
  std::string provider;
  std::string model;
  std::string has_key;  // "1" or "0"
};
void to_json(Json& j, const VoiceSettings& s);

// The clip (base64) and how it was recorded. The recorder may name the first two in camelCase;
// a key named twice, under either name, is refused.
struct SpeechTranscribeArgs {
  static constexpr std::string_view record_name = "SpeechTranscribeArgs";
  static constexpr bool strict_keys = true;
  std::string audio_base64;
  std::optional<std::string> mime;
  std::optional<std::string> lang;
  template <class F>
  static void fields(F&& field, SpeechTranscribeArgs& a) {
    field({"audio_base64", "audioBase64"}, a.audio_base64);
    field({"mime", "mimeType"}, a.mime);
    field("lang", a.lang);
  }
};

Result<std::string> speech_transcribe(SpeechTranscribeArgs args);
Result<VoiceSettings> speech_voice_settings();

// Where the cloud providers are reached. Only tests point them elsewhere.
struct ProviderBases {
  std::string openai = "https://api.openai.com";
  std::string elevenlabs = "https://api.elevenlabs.io";
};
void set_provider_bases(const ProviderBases& bases);

// The script osascript runs for a clip at `path` in `language`, byte for byte.
std::string local_script(std::string_view language, std::string_view path);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::speech
