// Tool resolution over real folders, the widened PATH of agent processes and the trimming both
// searches share.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bin_resolver/bin_resolver.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace bin_resolver;

TEST(Trim, UnicodeWhiteSpaceAroundOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  git  ", "git"},
      {"\t\n\v\f\r git\r\n", "git"},
      {"\u00A0\u2003git\u3000\u2029", "git"},
      {"a b", "a b"},
      {"", ""},
      {" \u00A0 ", ""},
      // Not white space: the zero-width space, and an é whose last byte follows a blank.
      {"\u200Bgit", "\u200Bgit"},
      {" caf\u00E9 ", "caf\u00E9"},
      {"\xFF git \xFF", "\xFF git \xFF"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim(in), out) << "'" << in << "'";
}

TEST(Tools, CandidatesFollowTheFolderOrder) {
  EXPECT_EQ(searched("ssh"),
            "/home/linuxbrew/.linuxbrew/bin/ssh, /usr/local/bin/ssh, /opt/local/bin/ssh, /usr/bin/ssh, /bin/ssh, "
            "/usr/sbin/ssh, /sbin/ssh");
  EXPECT_EQ(candidates("/opt/x/sshpass"), std::vector<fs::path>{"/opt/x/sshpass"});
  EXPECT_EQ(searched("/opt/x/sshpass"), "/opt/x/sshpass");
}

TEST(Tools, FirstRegularFileWins) {
  test::TempDir tmp;
  std::vector<fs::path> folders = {tmp / "a", tmp / "b", tmp / "c"};
  for (auto& f : folders) fs::create_directories(f);
  fs::create_directories(tmp / "a" / "git");  // a folder is no program
  test::write_file(tmp / "b" / "git", "");    // no execute bit needed here
  test::write_file(tmp / "c" / "git", "");
  fs::create_symlink(tmp / "c" / "git", tmp / "a" / "linked");
  fs::create_symlink(tmp / "missing", tmp / "b" / "linked");

  EXPECT_EQ(resolve_in(folders, "git"), tmp / "b" / "git");
  EXPECT_EQ(resolve_in(folders, " git\t"), tmp / "b" / "git");
  EXPECT_EQ(resolve_in(folders, "linked"), tmp / "a" / "linked");
  EXPECT_EQ(resolve_in(folders, "none"), std::nullopt);
  EXPECT_EQ(resolve_in(folders, "  "), std::nullopt);
  EXPECT_EQ(resolve_in(folders, (tmp / "c" / "git").string()), tmp / "c" / "git");
  EXPECT_EQ(resolve_in(folders, (tmp / "a" / "git").string()), std::nullopt);
}

TEST(Tools, CommandRunsTheResolvedPathOrTheBareName) {
  // git is installed by the system's package manager, in one of the fixed folders.
  auto git = resolve("git");
  ASSERT_TRUE(git);
  EXPECT_EQ(command("git").program, git->string());
  EXPECT_EQ(command(" git ").program, git->string());
  EXPECT_TRUE(command("git").env.empty());
  // Nothing found: the name exactly as given, for the process's PATH to decide.
  EXPECT_EQ(command(" velkor-absent-tool ").program, " velkor-absent-tool ");
  EXPECT_EQ(resolve(""), std::nullopt);
}

TEST(UserPath, HomeFolder) {
  {
    test::ScopedEnv env("HOME", "/somewhere/else");
    EXPECT_EQ(home_dir(), fs::path("/somewhere/else"));
  }
  const passwd* pw = getpwuid(getuid());
  ASSERT_TRUE(pw && pw->pw_dir);
  std::string account = *pw->pw_dir ? pw->pw_dir : "/";
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    test::ScopedEnv env("HOME", value);
    EXPECT_EQ(home_dir(), fs::path(account));
  }
}

TEST(UserPath, WidenedPath) {
  const std::string fixed =
      "/h/.opencode/bin:/h/.local/bin:/h/.bun/bin:/h/bin:/home/linuxbrew/.linuxbrew/bin:/usr/local/bin";
  test::ScopedEnv home("HOME", "/h");
  {
    test::ScopedEnv path("PATH", nullptr);
    EXPECT_EQ(widened_path(), fixed);
  }
  {
    test::ScopedEnv path("PATH", "/x/bin: /y/bin");
    EXPECT_EQ(widened_path(), fixed + ":/x/bin: /y/bin");
    ProcessCommand cmd{"claude", {"-p"}, {{"TERM", "dumb"}}};
    with_user_path(cmd);
    EXPECT_EQ(cmd.env, (std::map<std::string, std::string>{{"PATH", fixed + ":/x/bin: /y/bin"}, {"TERM", "dumb"}}));
    EXPECT_EQ(cmd.program, "claude");
  }
  {
    test::ScopedEnv path("PATH", "/x/\xFF");  // not text: left out
    EXPECT_EQ(widened_path(), fixed);
  }
  test::ScopedEnv odd_home("HOME", "/h\xFF");
  test::ScopedEnv path("PATH", nullptr);
  EXPECT_EQ(widened_path(),
            "/h\uFFFD/.opencode/bin:/h\uFFFD/.local/bin:/h\uFFFD/.bun/bin:/h\uFFFD/bin:"
            "/home/linuxbrew/.linuxbrew/bin:/usr/local/bin");
}

}  // namespace
}  // namespace velkor
