// The bridge in a whole host: velkor-testhost starts it with the application and takes its
// descriptor away on the exit path. (The product's GTK host: gtk_program_test.)
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "cp_ipc/bridge_support.h"
#include "platform/testhost_client.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

TEST(BridgeInHost, TestHostWritesTheDescriptorAndRemovesItOnAStopSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    test::TempDir tmp;
    auto file = tmp / "Velkor/cp-ipc.json";
    std::filesystem::create_directories(file.parent_path());
    test::write_file(file, "left by a crashed run");
    ::chmod(file.c_str(), 0644);

    auto host = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
    ASSERT_TRUE(host) << host.error();
    auto d = test::read_descriptor(file);
    ASSERT_TRUE(d) << test::read_file(file);
    EXPECT_EQ(nlohmann::json::parse(d->text)["pid"], (*host)->pid());
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600);
    EXPECT_EQ(
        test::request(d->port, {{"token", d->token}, {"op", "servers.list"}}).dump(),
        R"j({"ok":false,"code":"not_configured","error":"no Pandrel connection is saved in Tarnix (API URL + API key)"})j");

    auto status = (*host)->stop(sig);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

}  // namespace
}  // namespace velkor
