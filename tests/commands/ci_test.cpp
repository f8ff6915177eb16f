// The CI helpers on this machine with real programs and real files: what a program printed and
// how it ended, the bounds that stop it with no process left behind, where a tool is found, and
// configuration files merged into what the user already has.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "bridge/bridge_fixture.h"
#include "commands/ci.h"
#include "support/proc.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
namespace ci = commands::ci;

// Exercises the local CI helpers by direct calls, and in CiCommands through the bridge table,
// which adds argument reading and the JSON form of the answers. The helpers depend on state of the
// whole process, so tests that change it put it back: HOME and PATH through ScopedEnv, the run
// timeout by a second call made before any assertion can return. Results are checked from outside
// as well, by the files' content, their permission bits and the child processes that remain.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Children of this process still around (zombies included): a stopped run must leave none.
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  // Only direct children are matched. A grandchild whose parent has died gets a new parent and
  // would not be listed here.
  for (const auto& s : test::all_proc_stats())
    if (s.ppid == ::getpid()) out.push_back(s.pid);
  return out;
}

// A program that ran is a success whatever its exit status; an error is kept for one that could
// not be started or was stopped by a bound.
TEST(RunCommand, OutputAndHowTheProgramEnded) {
  struct Case {
    const char* what;
    std::string cmd;
    std::vector<std::string> args;
    // The byte 0xFF is not valid UTF-8 and comes back as EF BF BD, the replacement character. The
    // expected literal is split after \xBD because the following b would otherwise be read as one
    // more hex digit.
    std::string out, err;
    // Empty when a signal ended the program, since there is no exit status then.
    std::optional<int> code;
  } cases[] = {
      {"both streams and the exit status", "sh", {"-c", "printf o; printf e >&2; exit 3"}, "o", "e", 3},
      {"no arguments at all", "true", {}, "", "", 0},
      {"invalid UTF-8 replaced, trailing newline kept",
       "printf",
       {"a\\377b\\n"},
       "a\xEF\xBF\xBD"
       "b\n",
       "",
       0},
      {"ended by a signal", "sh", {"-c", "printf x; kill -9 $$"}, "x", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = ci::run_command(c.cmd, c.args, std::nullopt);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(r->stdout_text, c.out) << c.what;
    EXPECT_EQ(r->stderr_text, c.err) << c.what;
    EXPECT_EQ(r->code, c.code) << c.what;
  }
}

TEST(RunCommand, WorkingFolderAndStartFailures) {
  test::TempDir dir;
  auto here = ci::run_command("pwd", {}, bridge::PathArg(dir.path().string()));
  ASSERT_TRUE(here) << here.error();
  // The expected path is resolved too, so a symbolic link on the way to the temporary folder makes
  // no difference.
  EXPECT_EQ(here->stdout_text, fs::canonical(dir.path()).string() + "\n");
  // An empty folder counts as none given: the program runs in the test's own current folder.
  auto empty = ci::run_command("pwd", {}, bridge::PathArg(""));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->stdout_text, fs::current_path().string() + "\n");

  // The marker's path is absolute, so touch would create it from whatever folder it ran in. Its
  // absence shows that the program was never started in a wrong folder.
  const std::string marker = (dir / "ran").string();
  auto missing_cwd = ci::run_command("touch", {marker}, bridge::PathArg((dir / "nope").string()));
  ASSERT_FALSE(missing_cwd);
  EXPECT_EQ(missing_cwd.error(), "Failed to run touch: No such file or directory");
  EXPECT_FALSE(fs::exists(marker));
  auto missing_program = ci::run_command("velkor-no-such-program", {}, std::nullopt);
  ASSERT_FALSE(missing_program);
  EXPECT_EQ(missing_program.error(), "Failed to run velkor-no-such-program: No such file or directory");
}

TEST(RunCommand, BoundsStopTheGroupAndLeaveNoProcess) {
  ci::set_run_timeout(std::chrono::seconds(1));
  auto slow = ci::run_command("sleep", {"60"}, std::nullopt);
  // Restored before the assertion, because a failing ASSERT leaves the test at once and later runs
  // would keep the 1 s limit.
  ci::set_run_timeout(ci::kDefaultRunTimeout);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "sleep timed out after 1s");
  EXPECT_EQ(children(), std::vector<pid_t>{});

  // A child of the program that holds the pipe open is stopped with it.
  ci::set_run_timeout(std::chrono::seconds(1));
  // Both sleeps inherit the output pipe. If only sh were killed, the pipe would stay open and
  // reading it to the end would take the full 60 s.
  auto grandchild = ci::run_command("sh", {"-c", "sleep 60 & sleep 60"}, std::nullopt);
  ci::set_run_timeout(ci::kDefaultRunTimeout);
  ASSERT_FALSE(grandchild);
  EXPECT_EQ(grandchild.error(), "sh timed out after 1s");

  // yes never stops printing, so what ends it here is the limit on output, as the error text
  // confirms.
  auto flood = ci::run_command("yes", {}, std::nullopt);
  ASSERT_FALSE(flood);
  EXPECT_EQ(flood.error(), "yes output exceeds 64 MiB");
  EXPECT_EQ(children(), std::vector<pid_t>{});
}

// A path longer than a short string's inline buffer: the answer must be the path itself, not
// what is left of a freed buffer.
TEST(WhichTool, AnswersALongPathFoundOnPathWhole) {
  test::TempDir dir;
  const fs::path bin = dir / "a-folder-name-long-enough-to-leave-any-inline-buffer-of-a-string";
  fs::create_directories(bin);
  const std::string tool = "velkor-ci-long-" + std::to_string(::getpid());
  test::write_file(bin / tool, "#!/bin/sh\n");
  // which passes over files that are not executable, so the mode is needed for the tool to be
  // found on PATH.
  fs::permissions(bin / tool, fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  // The old PATH stays behind the new folder so that which itself can still be found.
  test::ScopedEnv env("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str());
  auto found = ci::which_tool(tool);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (bin / tool).string());
}

TEST(WhichTool, WhichFirstThenTheWellKnownFolders) {
  auto sh = ci::which_tool("sh");
  ASSERT_TRUE(sh) << sh.error();
  ASSERT_TRUE(*sh);
  EXPECT_TRUE((*sh)->ends_with("/sh") && (*sh)->front() == '/') << **sh;

  test::TempDir home;
  test::ScopedEnv env("HOME", home.path().c_str());
  const std::string tool = "velkor-ci-tool-" + std::to_string(::getpid());
  fs::create_directories(home / "bin");
  fs::create_directories(home / ".local/bin" / tool);  // a folder is no tool
  // This folder is not on PATH, so the answer comes from the search of well-known folders, which
  // asks only for a file and not for an executable one.
  test::write_file(home / "bin" / tool, "not even executable");
  auto last = ci::which_tool(tool);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(*last, (home / "bin" / tool).string());

  fs::remove_all(home / ".local/bin" / tool);
  test::write_file(home / ".local/bin" / tool, "");
  // With a real file in both places, .local/bin wins over bin.
  EXPECT_EQ(*ci::which_tool(tool), (home / ".local/bin" / tool).string());

  // A tool that is nowhere is a successful answer without a path, not an error.
  EXPECT_EQ(*ci::which_tool(tool + "-absent"), std::nullopt);
  EXPECT_EQ(*ci::which_tool(""), std::nullopt);

  test::TempDir empty;
  // With only an empty folder on PATH, which cannot be started, and that is reported as an error
  // rather than as "not found".
  test::ScopedEnv path("PATH", empty.path().c_str());
  auto no_which = ci::which_tool("sh");
  ASSERT_FALSE(no_which);
  EXPECT_EQ(no_which.error(), "No such file or directory");
}

TEST(WriteConfigFile, HomeFoldersModesAndMerges) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path().c_str());
  const fs::path settings = home / ".config/demo/settings.json";

  ASSERT_TRUE(ci::write_config_file(bridge::PathArg("~/.config/demo/settings.json"),
                                    R"({"model": "a", "ui": {"theme": "dark", "font": 12}})"));
  // The missing parent folders were created, and a new file is private and holds the text exactly
  // as given.
  EXPECT_EQ(mode_of(settings), 0600u);
  EXPECT_EQ(test::read_file(settings), R"({"model": "a", "ui": {"theme": "dark", "font": 12}})");

  // The user's own members survive a second write, at any depth; the new values win.
  ::chmod(settings.c_str(), 0640);
  ASSERT_TRUE(ci::write_config_file(bridge::PathArg("~/.config/demo/settings.json"),
                                    R"({"model": "b", "ui": {"theme": "light"}})"));
  // Compared as parsed JSON, since a merge may change the spacing.
  EXPECT_EQ(Json::parse(test::read_file(settings)),
            Json::parse(R"({"model": "b", "ui": {"theme": "light", "font": 12}})"));
  // An existing file keeps the mode its owner gave it; 0600 is only for new files.
  EXPECT_EQ(mode_of(settings), 0640u);

  const fs::path env_file = home / "proj/.env";
  fs::create_directories(env_file.parent_path());
  test::write_file(env_file, "# mine\nTOKEN=old\nexport OTHER=keep\n");
  ASSERT_TRUE(ci::write_config_file(bridge::PathArg(env_file.string()), "TOKEN=new\n"));
  // The new assignment replaces the old one and comes first, other assignments follow with their
  // export prefix, and the comment line is not carried over.
  EXPECT_EQ(test::read_file(env_file), "TOKEN=new\nexport OTHER=keep\n");

  const fs::path plain = home / "notes.txt";
  test::write_file(plain, "my own words\n");
  auto refused = ci::write_config_file(bridge::PathArg(plain.string()), "other words\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot merge into " + plain.string());
  EXPECT_EQ(test::read_file(plain), "my own words\n");

  // The file is a JSON object but the new text is not JSON, so there is nothing to merge. The
  // error names the path with the home folder filled in.
  auto json_over_text = ci::write_config_file(bridge::PathArg("~/.config/demo/settings.json"), "plain");
  ASSERT_FALSE(json_over_text);
  EXPECT_EQ(json_over_text.error(), "Cannot merge into " + settings.string());
}

TEST(WriteConfigFile, FailuresLeaveNothingBehind) {
  const std::string name = "velkor-ci-nohome-" + std::to_string(::getpid());
  {
    test::ScopedEnv env("HOME", nullptr);
    auto r = ci::write_config_file(bridge::PathArg("~/" + name + "/x.json"), "{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "HOME is not set");
  }
  // If a missing HOME were taken as an empty string, "~/" would turn into "/" and the folder would
  // appear at the root.
  EXPECT_FALSE(fs::exists("/" + name));

  test::TempDir dir;
  test::write_file(dir / "file", "");
  // The parent is a regular file, so the failure comes while creating folders. The next case has a
  // good parent and fails only at the write, because the target is a folder.
  auto under_file = ci::write_config_file(bridge::PathArg((dir / "file/x.json").string()), "{}");
  ASSERT_FALSE(under_file);
  EXPECT_TRUE(under_file.error().starts_with("Failed to create dir: ")) << under_file.error();
  fs::create_directories(dir / "folder.json");
  auto over_folder = ci::write_config_file(bridge::PathArg((dir / "folder.json").string()), "{}");
  ASSERT_FALSE(over_folder);
  EXPECT_TRUE(over_folder.error().starts_with("Failed to write " + (dir / "folder.json").string() + ": "))
      << over_folder.error();
}

TEST(CiCommands, TableAndAnswersThroughTheBridge) {
  test::BridgeFixture f;
  ci::register_commands(f.table);
  EXPECT_EQ(f.table.find("run_command")->lane, bridge::Lane::Async);
  EXPECT_EQ(f.table.find("which_tool")->lane, bridge::Lane::Async);
  EXPECT_EQ(f.table.find("write_config_file")->lane, bridge::Lane::Sync);
  auto r = f.call("run_command", {{"cmd", "sh"}, {"args", {"-c", "printf o; printf e >&2; exit 3"}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"stdout":"o","stderr":"e","code":3})");
  auto killed = f.call("run_command", {{"cmd", "sh"}, {"args", {"-c", "kill -9 $$"}}, {"cwd", ""}});
  ASSERT_TRUE(killed) << killed.error();
  // The missing exit status becomes JSON null rather than a left-out member.
  EXPECT_EQ(killed->dump(), R"({"stdout":"","stderr":"","code":null})");
  // args has to be given even when empty, while cwd may be left out, as the first call shows.
  auto no_args = f.call("run_command", {{"cmd", "true"}});
  EXPECT_FALSE(no_args);
}

TEST(MergeConfig, Cases) {
  struct Case {
    // The name selects the format: ".env" merges line by line, but "x.env" does not count as one
    // and is refused.
    const char* name;
    const char* existing;
    const char* content;
    // An empty existing file or an identical text gives the content back without parsing, so even
    // "anything" passes for a.json. A repeated key such as {"a":1,"a":2} is refused, as are
    // arrays. For .env, blank and comment lines are dropped and a final newline is added.
    std::optional<std::string> merged;
  } cases[] = {
      {"a.json", "", "anything", "anything"},
      {"a.json", "same", "same", "same"},
      {"a.json", R"({"a":1})", R"({"a":2,"b":3})", R"({"a":2,"b":3})"},
      {"a.json", R"({"a":1,"a":2})", R"({"b":1})", std::nullopt},
      {"a.json", R"([1,2])", R"([3])", std::nullopt},
      {".env", "A=1\n\n# note\nB=2", "A=3", "A=3\nB=2\n"},
      {"x.env", "A=1\n", "A=3\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = ci::merge_config(c.name, c.existing, c.content);
    if (c.merged) {
      ASSERT_TRUE(r) << c.existing;
      EXPECT_EQ(*r, *c.merged) << c.existing;
    } else {
      EXPECT_FALSE(r) << c.existing;
    }
  }
}

}  // namespace
}  // namespace velkor
