// The install line of every tool on every platform the interface may name, against a reviewed
// golden file (VELKOR_UPDATE_GOLDEN=1 rewrites it).
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/cli_tools.h"
#include "support/temp_dir.h"

namespace velkor::commands::cli_tools {
namespace {

// Asks get_install_command for each tool and platform pair, builds one text table and compares it
// whole with the golden file, so a changed command and a changed refusal both show as a
// difference.
TEST(InstallCommand, GoldenOverEveryToolAndPlatform) {
  const std::vector<std::string> tools{"aider",   "amp",     "antigravity", "claude",   "cline", "codex",
                                       "copilot", "crush",   "cursor",      "gemini",   "goose", "kilo",
                                       "mimo",    "mongosh", "muse",        "opencode", "pi",    "sshpass"};
  const std::vector<std::string> platforms{"linux", "darwin", "windows", "WINDOWS", "win32", "macos"};
  std::string table;
  for (const auto& tool : tools) {
    for (const auto& platform : platforms) {
      auto line = get_install_command(tool, platform);
      table += tool + "\t" + platform + "\t" + (line ? "= " + *line : "! " + line.error()) + "\n";
    }
  }
  // The rewrite comes before the comparison, so an update run reads back what it has just written.
  if (std::getenv("VELKOR_UPDATE_GOLDEN")) test::write_file(VELKOR_INSTALL_GOLDEN, table);
  EXPECT_EQ(table, test::read_file(VELKOR_INSTALL_GOLDEN));

  // Names match by exact case, and the error repeats the name as given, so the empty name yields
  // just "Unknown: ".
  for (const char* tool : {"Claude", "CLAUDE", "", "npm"}) {
    auto r = get_install_command(tool, "linux");
    ASSERT_FALSE(r) << tool;
    EXPECT_EQ(r.error(), std::string("Unknown: ") + tool);
  }
}

}  // namespace
}  // namespace velkor::commands::cli_tools
