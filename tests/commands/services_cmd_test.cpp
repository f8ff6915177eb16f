// The quick-action commands on this platform: the status answers not installed, and installing
// answers that it is not supported, writing nothing.
#include <gtest/gtest.h>

#include "commands/services_cmd.h"
#include "bridge/bridge_fixture.h"
#include "services/services.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using json = velkor::Json;

class ServicesCommands : public ::testing::Test {
 protected:
  void SetUp() override { commands::services_cmd::register_commands(f.table); }
  test::TempDir home;
  test::ScopedEnv env{"HOME", home.path().c_str()};
  test::BridgeFixture f;
};

TEST_F(ServicesCommands, StatusIsNotInstalledEvenWithBundlesOnDisk) {
  const json not_installed = {
      {"installed", false}, {"version", nullptr}, {"expected_version", "0.2.0"}, {"update_available", false}};
  auto status = f.call("services_status", json::object());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->dump(), not_installed.dump()) << "keys in their order";

  // Bundles in a folder that no Finder reads are not installed quick actions.
  for (const auto& w : services::workflows()) services::write_workflow(home / "Library/Services", w);
  EXPECT_EQ(f.call("services_status", json::object()).value(), not_installed);
}

TEST_F(ServicesCommands, InstallIsNotSupportedAndWritesNothing) {
  auto installed = f.call("services_install", json::object());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Finder quick actions are not supported on this platform");
  EXPECT_FALSE(std::filesystem::exists(home / "Library"));
}

}  // namespace
}  // namespace velkor
