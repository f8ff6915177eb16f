// The status check as the tools view runs it: a page of velkor-testhost listening to its progress.
#include <gtest/gtest.h>

#include <signal.h>

#include "commands/cli_tools_fixture.h"
#include "platform/testhost_client.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;

TEST(CliToolsThroughTesthost, AListeningPageGetsEveryProgressEventBeforeTheAnswer) {
  test::FakeTools fakes(test::AppShell::WithZsh);
  fakes.link_all_checked();
  auto host = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, fakes.tmp / "config");
  ASSERT_TRUE(host) << host.error();
  auto ws = test::WsClient::connect((*host)->port(), "/ipc?token=" + (*host)->token());
  ASSERT_TRUE(ws) << ws.error();
  auto& page = **ws;
  auto id = page.call("plugin:event|listen", {{"event", "cli-tools-progress"}, {"target", {{"kind", "Any"}}}});
  ASSERT_TRUE(id) << id.error();

  auto list = page.call("check_cli_tools", {{"force", true}});
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 18u) << *list;
  EXPECT_EQ((*list)[2]["version"], "2.0.14");

  // Every event came before the answer: the client set all of them aside while it waited.
  int announced = 0, answered = 0;
  while (page.has_set_aside()) {
    auto m = page.next_message(1s);
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ((*m)["event"], "cli-tools-progress") << *m;
    ((*m)["payload"]["done"] == true ? answered : announced)++;
    if ((*m)["payload"]["done"] == false) {
      EXPECT_EQ(answered, 0);
    }
  }
  EXPECT_EQ(announced, 18);
  EXPECT_EQ(answered, 18);
  EXPECT_TRUE(page.quiet_for(200ms));

  auto status = (*host)->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

}  // namespace
}  // namespace velkor
