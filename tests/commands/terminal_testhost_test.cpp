// A terminal driven as the interface drives it: a page of velkor-testhost over its WebSocket.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/testhost_client.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;

TEST(TerminalThroughTesthost, APageStartsATerminalAndReadsItsOutput) {
  test::TempDir tmp;
  auto host = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
  ASSERT_TRUE(host) << host.error();
  auto ws = test::WsClient::connect((*host)->port(), "/ipc?token=" + (*host)->token());
  ASSERT_TRUE(ws) << ws.error();
  auto& page = **ws;
  for (const char* event : {"pty-output", "pty-exited"}) {
    auto id = page.call("plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}});
    ASSERT_TRUE(id) << id.error();
  }
  auto started = page.call("pty_start", {{"id", "ws-1"},
                                         {"shell", "/bin/bash"},
                                         {"args", {"--noprofile", "--norc", "--noediting", "-i"}}});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(page.call("pty_input", {{"id", "ws-1"}, {"data", "echo h''i\n"}}));

  std::string output;
  while (output.find("hi\r\n") == std::string::npos) {
    auto m = page.next_message(15s);
    ASSERT_TRUE(m) << m.error() << " after: " << output;
    ASSERT_EQ((*m)["t"], "event") << *m;
    ASSERT_EQ((*m)["event"], "pty-output") << *m;
    EXPECT_EQ((*m)["payload"]["session_id"], "ws-1");
    output += (*m)["payload"]["data"].get<std::string>();
  }

  ASSERT_TRUE(page.call("pty_kill", {{"id", "ws-1"}}));
  int exited = 0;
  while (exited < 2) {
    auto m = page.next_message(15s);
    ASSERT_TRUE(m) << m.error();
    if ((*m)["event"] == "pty-exited") {
      EXPECT_EQ((*m)["payload"], Json({{"session_id", "ws-1"}}));
      ++exited;
    }
  }
  auto status = (*host)->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

}  // namespace
}  // namespace velkor
