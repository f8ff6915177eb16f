// The developer utilities' arguments as a page sends them: raw messages over velkor-testhost's
// WebSocket, where a key named twice reaches the host as text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <signal.h>

#include "platform/testhost_client.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;

// The reply to `id` among the frames that come; null when none comes in time.
Json reply_to(test::WsClient& page, std::uint64_t id) {
  for (;;) {
    auto frame = page.read(10s);
    if (!frame) return nullptr;
    Json m = Json::parse(frame->data, nullptr, false);
    if (m.is_object() && m["t"] == "reply" && m["id"] == id) return m;
  }
}

TEST(DevUtilsThroughTesthost, ARepeatedKeyInARawMessageIsRefusedBeforeAnythingRuns) {
  test::TempDir tmp;
  auto host = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
  ASSERT_TRUE(host) << host.error();
  auto ws = test::WsClient::connect((*host)->port(), "/ipc?token=" + (*host)->token());
  ASSERT_TRUE(ws) << ws.error();
  auto& page = **ws;
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      // Port 1 refuses connections: a request that ran would answer the session's failure.
      {R"({"t":"invoke","id":1,"cmd":"remote_ci_exec","args":{"request":{"host":"127.0.0.1","port":1,)"
       R"("username":"u","method":"GET","url":"http://a/","headers":{},"url":"http://b/"}}})",
       "invalid args `request` for command `remote_ci_exec`: duplicate field `url`"},
      {R"({"t":"invoke","id":2,"cmd":"speech_transcribe","args":{"args":{"audioBase64":"AAAA","mime":"a",)"
       R"("mimeType":"b"}}})",
       "invalid args `args` for command `speech_transcribe`: duplicate field `mime`"},
      {R"({"t":"invoke","id":3,"cmd":"speech_transcribe","args":{"args":{"audioBase64":"AAAA","lang":"en",)"
       R"("lang":"pt"}}})",
       "invalid args `args` for command `speech_transcribe`: duplicate field `lang`"},
      // The second names alone are read: this clip is refused by the handler, not the decoding.
      {R"({"t":"invoke","id":4,"cmd":"speech_transcribe","args":{"args":{"audioBase64":"AAAA","mimeType":"a"}}})",
       "Recording is too short"},
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    page.send_text(c.text);
    Json r = reply_to(page, ++id);
    ASSERT_TRUE(r.is_object()) << "no reply";
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], c.error);
  }
  auto status = (*host)->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

}  // namespace
}  // namespace velkor
