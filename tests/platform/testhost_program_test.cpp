// velkor-testhost as the checks outside see it: a child process, its ready line, the real
// interface behind the door, its command list, and its exit on a stop signal.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <regex>

#include "platform/testhost_client.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using test::HostProcess;

TEST(TesthostProgram, ServesTheInterfaceAndTheCoreUntilAStopSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    test::TempDir tmp;
    auto host = HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
    ASSERT_TRUE(host) << host.error();
    EXPECT_TRUE(std::regex_match((*host)->ready_line(), std::regex(R"(\{"port":[0-9]+,"token":"[0-9a-f]{64}"\})")))
        << (*host)->ready_line();
    auto port = (*host)->port();
    const auto& token = (*host)->token();

    auto entry = test::http_get(port, "/?token=" + token);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->status, 200);
    EXPECT_TRUE(entry->header("content-type").starts_with("text/html")) << entry->header("content-type");
    EXPECT_TRUE(entry->header("content-security-policy").starts_with("default-src 'self'"));
    auto refused = test::http_get(port, "/");
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->status, 403);

    auto ws = test::WsClient::connect(port, "/ipc?token=" + token);
    ASSERT_TRUE(ws) << ws.error();
    ASSERT_TRUE((*ws)->call("save_setting", {{"key", "language"}, {"value", "de"}}));
    EXPECT_EQ((*ws)->call("get_setting", {{"key", "language"}}).value(), "de");
    EXPECT_EQ((*ws)->call("x", Json::object()).error(), "Command x not found");
    EXPECT_EQ(test::read_setting_row(tmp / "Velkor/velkor.db", "language").value(), "de");

    auto status = (*host)->stop(sig);
    ASSERT_TRUE(status) << status.error();
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  }
}

TEST(TesthostProgram, ListsTheCommandTable) {
  test::TempDir tmp;
  auto r = test::run_program(VELKOR_TESTHOST_BIN, {"--list-commands"}, tmp.path());
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(WIFEXITED(r->status));
  EXPECT_EQ(WEXITSTATUS(r->status), 0);
  std::istringstream lines(r->out);
  std::string line;
  std::set<std::string> seen;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, std::regex(R"([a-z0-9_]+ (sync|async))"))) << line;
    seen.insert(line);
  }
  EXPECT_TRUE(seen.contains("get_setting sync")) << r->out;
  EXPECT_TRUE(seen.contains("save_setting sync")) << r->out;
}

}  // namespace
}  // namespace velkor
