// Dictation with the settings in a real settings database: the cloud providers against a python3
// server on 127.0.0.1 (the form it received, the headers, the failures) and this machine's path
// against a stand-in osascript on PATH (the script's bytes, its answers, its private folder).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "bridge/bridge_fixture.h"
#include "commands/dev_utils_server.h"
#include "commands/speech.h"
#include "db/db.h"
#include "platform/keystore/keystore.h"
#include "support/temp_dir.h"
#include "text/base64.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
namespace sp = commands::speech;

std::string clip_b64(const std::string& head = "voice", std::size_t size = 300) {
  std::string bytes = head;
  // Pads with spaces or cuts to exactly size bytes. The default of 300 is over the minimum length,
  // which the tests below place at 256 by refusing 255.
  bytes.resize(size, ' ');
  return text::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

class Speech : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One settings database and one key store for the process, in a folder of the suite's own.
    root = new test::TempDir;
    // The environment is set before the database is opened, so that code looking up the home or
    // config folder finds the suite's own and not the user's.
    setenv("HOME", root->path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root->path() / "config").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(db::init_database_at(root->path() / "data"));
  }
  void SetUp() override {
    ASSERT_NE(http.port, 0);
    // Both provider slots point at the local server, so neither provider's real address is called.
    // It is set for each test because the server belongs to the fixture object and may get another
    // port.
    sp::set_provider_bases({http.base(), http.base()});
    auto c = db::Connection::open_shared(root->path() / "data/velkor.db");
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->exec("DELETE FROM settings"));
    // The stand-in osascript: it keeps the script it was given and answers as FAKE_OSA says.
    test::write_file(
        bin / "osascript",
        "#!/bin/sh\n"
        "cp \"$3\" \"$FAKE_OSA_LOG/script\"\n"
        "echo \"$3\" > \"$FAKE_OSA_LOG/path\"\n"
        "case \"$FAKE_OSA\" in\n"
        "  text) printf '  hello there \\n' ;;\n"
        "  err) printf 'ERR:ERR:  no recognizer \\n' ;;\n"
        "  clip) sleep 0.3; p=$(sed -n \"s/^  var pathStr = '\\(.*\\)';$/\\1/p\" \"$3\"); head -c 7 \"$p\" ;;\n"
        "esac\n");
    ::chmod((bin / "osascript").c_str(), 0755);
    fs::create_directories(log.path());
  }
  // An ASSERT in this helper marks the test as failed but returns only from set(), so the test
  // itself goes on.
  void set(const std::string& key, const std::string& value) {
    auto c = db::Connection::open_shared(root->path() / "data/velkor.db");
    auto st = c->prepare("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)");
    ASSERT_TRUE(st);
    st->bind(1, std::string_view(key)).bind(2, std::string_view(value));
    ASSERT_TRUE(st->step());
  }
  // Asking for /last does not replace the recorded request, so it can be read after the command. A
  // reply that is not JSON gives a discarded value instead of an exception.
  Json last_request() {
    auto r = test::run_program({"/usr/bin/curl", "-s", http.base() + "/last"});
    return Json::parse(r.output, nullptr, false);
  }
  Result<std::string> transcribe(std::optional<std::string> mime = std::nullopt,
                                 std::optional<std::string> lang = std::nullopt, std::string audio = clip_b64()) {
    return sp::speech_transcribe({std::move(audio), std::move(mime), std::move(lang)});
  }

  static inline test::TempDir* root = nullptr;
  test::DevUtilsServer http;
  test::TempDir bin_dir;
  // Must stay below bin_dir, because members are initialised in the order of their declaration.
  fs::path bin = bin_dir.path();
  test::TempDir log;
};

TEST_F(Speech, OpenAiGetsTheFormAndTheTrimmedKey) {
  set("voiceInputProvider", "openai");
  set("voiceInputApiKey", " k ");
  auto r = transcribe("audio/mp4", "en-US");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "heard");
  auto req = last_request();
  EXPECT_EQ(req["path"], "/v1/audio/transcriptions");
  std::string auth;
  for (const auto& h : req["headers"])
    if (h[0] == "Authorization") auth = h[1];
  EXPECT_EQ(auth, "Bearer k");
  const std::string body = req["body"];
  // No model row is set, so whisper-1 is the default. The language is cut from en-US to en, and
  // the file name clip.m4a follows from audio/mp4.
  auto model = body.find("name=\"model\"\r\n\r\nwhisper-1\r\n");
  auto language = body.find("name=\"language\"\r\n\r\nen\r\n");
  auto file = body.find("name=\"file\"; filename=\"clip.m4a\"\r\nContent-Type: audio/mp4\r\n\r\nvoice");
  ASSERT_NE(model, std::string::npos) << body.substr(0, 400);
  ASSERT_NE(language, std::string::npos);
  ASSERT_NE(file, std::string::npos);
  EXPECT_LT(model, language);
  EXPECT_LT(language, file);
}

TEST_F(Speech, KeyStoreComesBeforeTheSettingsRow) {
  set("voiceInputProvider", "openai");
  set("voiceInputApiKey", "row-key");
  ASSERT_TRUE(keystore::default_store().store("voiceInputApiKey", " store-key "));
  auto r = transcribe();
  // Removed before the result is checked: a failing ASSERT would return at once and leave the key
  // for later tests, as SetUp clears only the settings table.
  ASSERT_TRUE(keystore::default_store().remove("voiceInputApiKey"));
  ASSERT_TRUE(r) << r.error();
  const Json req = last_request();
  std::string auth;
  for (const auto& h : req["headers"])
    if (h[0] == "Authorization") auth = h[1];
  EXPECT_EQ(auth, "Bearer store-key");
}

TEST_F(Speech, ElevenLabsGetsModelIdAndItsKeyHeader) {
  set("voiceInputProvider", "elevenlabs");
  set("voiceInputApiKey", "xk");
  set("voiceInputModel", " m1 ");
  auto r = transcribe("audio/mp4", "pt_BR");
  ASSERT_TRUE(r) << r.error();
  auto req = last_request();
  EXPECT_EQ(req["path"], "/v1/speech-to-text");
  std::string key;
  for (const auto& h : req["headers"])
    if (h[0] == "xi-api-key") key = h[1];
  EXPECT_EQ(key, "xk");
  const std::string body = req["body"];
  // The model is sent with its spaces, while the key is trimmed. This provider gets the name
  // clip.webm whatever the type here says, and no language field although pt_BR was passed.
  EXPECT_NE(body.find("name=\"model_id\"\r\n\r\n m1 \r\n"), std::string::npos);
  EXPECT_NE(body.find("filename=\"clip.webm\"\r\nContent-Type: audio/mp4"), std::string::npos);
  EXPECT_EQ(body.find("name=\"language\""), std::string::npos);
}

TEST_F(Speech, FailuresBeforeAndAfterSending) {
  set("voiceInputApiKey", "k");
  set("voiceInputProvider", "openai");
  // Under this prefix the server answers with the status named in the path; the error joins
  // provider, code and reason.
  sp::set_provider_bases({http.base() + "/fail/500", http.base()});
  auto status = transcribe();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "openai 500 Internal Server Error");
  sp::set_provider_bases({http.base(), http.base()});

  // These must fail before anything is sent. A blank key counts as none, a line break in the media
  // type would otherwise start a new header line in the form, 255 bytes is one short of the
  // minimum, and a line break inside the base64 is refused.
  struct Case {
    const char* provider;
    const char* key;
    std::optional<std::string> mime;
    std::string audio;
    std::string error;
  } cases[] = {
      {"openai", "  ", std::nullopt, clip_b64(), "Set Voice input API key in Settings (or use Local)"},
      {"elevenlabs", "", std::nullopt, clip_b64(), "Set Voice input API key in Settings (or use Local)"},
      {"whisperly", "k", std::nullopt, clip_b64(), "Unknown voice input provider: whisperly"},
      {"openai", "k", "audio/\r\nX-Evil: 1", clip_b64(), "invalid media type: audio/\r\nX-Evil: 1"},
      {"openai", "k", std::nullopt, clip_b64("x", 255), "Recording is too short"},
      {"openai", "k", std::nullopt, "AAAA\nAAAA", "bad audio base64: not valid base64"},
  };
  for (const auto& c : cases) {
    set("voiceInputProvider", c.provider);
    set("voiceInputApiKey", c.key);
    (void)test::run_program({"/usr/bin/curl", "-s", "-X", "POST", "-d", "sentinel", http.base() + "/reset"});
    auto r = transcribe(c.mime, std::nullopt, c.audio);
    ASSERT_FALSE(r) << c.provider;
    EXPECT_EQ(r.error(), c.error) << c.provider;
    // The POST to /reset came just before the call, so it is still the last request only if the
    // command sent none.
    EXPECT_EQ(last_request()["path"], "/reset") << c.provider << ": a request was sent";
  }
  set("voiceInputProvider", "openai");
  // White space around the base64 is accepted, and 256 bytes is just long enough. The key is still
  // "k" from the last row.
  EXPECT_TRUE(transcribe(std::nullopt, std::nullopt, " \n" + clip_b64(std::string(256, 'v'), 256) + "\n "));
}

TEST_F(Speech, LocalRunsTheScriptInAPrivateFolder) {
  test::ScopedEnv path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
  test::ScopedEnv out("FAKE_OSA_LOG", log.path().c_str());
  set("voiceInputProvider", "");  // a fresh install's empty choice stays on this machine
  struct Case {
    const char* mode;
    std::optional<std::string> answer, error;
  } cases[] = {{"text", "hello there", std::nullopt},
               {"err", std::nullopt, "no recognizer"},
               {"empty", std::nullopt, "No speech detected"}};
  for (const auto& c : cases) {
    test::ScopedEnv mode("FAKE_OSA", c.mode);
    // The quote in the language would end the string literal in the script unless it is escaped,
    // which is checked below.
    auto r = transcribe("audio/mp4", "e'n");
    if (c.answer) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.answer);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    }
  }
  // The last script osascript was given, byte for byte, and its folder gone afterwards.
  const fs::path script_file = log / "script";
  const fs::path path_file = log / "path";
  ASSERT_TRUE(fs::exists(script_file));
  std::string script_path = test::read_file(path_file);
  // Drops the newline that echo wrote after the path.
  script_path.pop_back();
  const fs::path folder = fs::path(script_path).parent_path();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(folder.filename().string().starts_with("velkor-stt-")) << folder;
  const std::string script = test::read_file(script_file);
  EXPECT_TRUE(script.starts_with("\nObjC.import('Speech');\n"));
  EXPECT_TRUE(script.ends_with("  return outText;\n}\n"));
  EXPECT_NE(script.find("initWithLocaleIdentifier('e\\'n');"), std::string::npos);
  EXPECT_NE(script.find("  var pathStr = '" + (folder / "velkor-stt.m4a").string() + "';\n"), std::string::npos);
  // Rebuilding the script from the same language and clip path must give the same bytes, so
  // nothing was changed on the way to osascript.
  EXPECT_EQ(script, sp::local_script("e'n", (folder / "velkor-stt.m4a").string()));
}

TEST_F(Speech, TwoLocalCallsKeepTheirOwnClips) {
  test::ScopedEnv path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
  test::ScopedEnv out("FAKE_OSA_LOG", log.path().c_str());
  test::ScopedEnv mode("FAKE_OSA", "clip");
  set("voiceInputProvider", "local");
  auto a = std::async(std::launch::async, [&] { return transcribe(std::nullopt, std::nullopt, clip_b64("WORDS-A")); });
  auto b = std::async(std::launch::async, [&] { return transcribe(std::nullopt, std::nullopt, clip_b64("WORDS-B")); });
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra) << ra.error();
  ASSERT_TRUE(rb) << rb.error();
  EXPECT_EQ(*ra, "WORDS-A");
  EXPECT_EQ(*rb, "WORDS-B");
}

// Everything this process and its children write to standard output and error while the
// commands run with a known key, through the bridge as the page calls them: no trace of the key.
TEST_F(Speech, TheKeyReachesNoLogAndNoAnswer) {
  const std::string key = "sk-LOGCHECK-5e1f9";
  test::BridgeFixture g;
  sp::register_commands(g.table);
  set("voiceInputApiKey", "  " + key + "\n");
  // A model that cannot be read: the command's own diagnostic line shows the capture sees it.
  auto c = db::Connection::open_shared(root->path() / "data/velkor.db");
  // The value is an SQLite blob with the bytes of "m1", not text, so reading it as a string
  // setting fails.
  ASSERT_TRUE(c->exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('voiceInputModel', x'6d31')"));
  struct Case {
    const char* provider;
    std::string base;
    std::optional<std::string> mime;
  } cases[] = {
      {"openai", http.base(), std::nullopt},          {"openai", http.base() + "/fail/401", std::nullopt},
      {"openai", "http://127.0.0.1:1", std::nullopt}, {"openai", http.base(), "audio/\r\nX-Evil: 1"},
      {"elevenlabs", http.base(), "audio/mp4"},       {"elevenlabs", http.base() + "/fail/500", std::nullopt},
      {"whisperly", http.base(), std::nullopt},
  };
  std::string answers;
  // The capture redirects the file descriptors themselves, so output of child processes is caught
  // as well.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (const auto& k : cases) {
    set("voiceInputProvider", k.provider);
    sp::set_provider_bases({k.base, k.base});
    Json args = {{"audioBase64", clip_b64()}, {"lang", "en-US"}};
    if (k.mime) args["mimeType"] = *k.mime;
    auto r = g.call("speech_transcribe", {{"args", args}});
    // Answers and errors are collected alike, since the key could turn up in either.
    answers += (r ? r->dump() : r.error()) + "\n";
  }
  auto settings = g.call("speech_voice_settings", Json::object());
  answers += settings ? settings->dump() : settings.error();
  ASSERT_EQ(std::system("echo child-stderr-seen >&2"), 0);
  // Fetching the text also ends the capture, so the messages of the checks below reach the
  // terminal.
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  sp::set_provider_bases({http.base(), http.base()});

  // These four checks guard against an empty pass: they prove that the capture saw this process
  // and its child, and that requests with the key both failed and succeeded.
  EXPECT_NE(err.find("speech read_setting(voiceInputModel): "), std::string::npos) << err;
  EXPECT_NE(err.find("child-stderr-seen"), std::string::npos) << err;
  EXPECT_NE(answers.find("openai 401 Unauthorized"), std::string::npos) << answers;
  EXPECT_NE(answers.find("\"heard\""), std::string::npos) << answers;
  // Searching for the middle of the key also finds a copy that was trimmed or partly cut.
  for (const std::string& text : {out, err, answers}) {
    EXPECT_EQ(text.find("LOGCHECK"), std::string::npos) << text;
  }
}

TEST_F(Speech, VoiceSettingsNeverShowTheKey) {
  auto none = sp::speech_voice_settings();
  ASSERT_TRUE(none);
  Json j = *none;
  // With no rows the provider is local and the model empty. hasKey is a string, "0" or "1", not a
  // boolean.
  EXPECT_EQ(j, Json::parse(R"({"provider":"local","model":"","hasKey":"0"})"));
  set("voiceInputProvider", "openai");
  set("voiceInputApiKey", "sk-secret-value");
  Json with_key = *sp::speech_voice_settings();
  EXPECT_EQ(with_key["hasKey"], "1");
  // Looks for the beginning of the key only, so a shortened form such as its first characters
  // would fail too.
  EXPECT_EQ(with_key.dump().find("sk-secret"), std::string::npos);
}

}  // namespace
}  // namespace velkor
