// The stand-in agent the turn tests run: what it logs of its call and what its scenarios make it
// print.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process/process.h"
#include "support/poll_until.h"
#include "support/proc.h"
#include "support/temp_dir.h"

namespace proc = velkor::platform::process;
using velkor::test::poll_until;
using velkor::test::read_file;
using velkor::test::TempDir;
using velkor::test::write_file;

namespace {

struct Replay {
  std::string name;
  std::string scenario;
  std::string out;
  std::string err;
  int exit_code;
};

// A failing case is named, not dumped as bytes.
void PrintTo(const Replay& c, std::ostream* os) { *os << c.name; }

// The @bytes row's C++ text reaches the file as a backslash, an x and two hex digits, which the
// agent turns into one byte. The directive adds no line feed itself: the one expected comes from
// its \x0a.
const std::vector<Replay> kReplays = {
    {"lines_as_they_are", "{\"type\":\"text\"}\n  hello  \n\nworld\n", "{\"type\":\"text\"}\n  hello  \n\nworld\n", "",
     0},
    {"last_line_without_line_feed", "a\nb", "a\nb\n", "", 0},
    {"stderr_and_exit", "partial\n@stderr went wrong\n@exit 3\nnever\n", "partial\n", "went wrong\n", 3},
    {"silent_exit", "@exit 3\n", "", "", 3},
    {"bytes_in_mid_answer", "@bytes hel\\xfflo\\x0a\nnext\n", "hel\xfflo\nnext\n", "", 0},
    {"sleep_goes_on", "a\n@sleep 0\nb\n", "a\nb\n", "", 0},
    {"close_stdout_keeps_running", "before\n@close-stdout\n@stderr still here\n@exit 4\n", "before\n", "still here\n",
     4},
};

class FakeAgent : public testing::TestWithParam<Replay> {};

TEST_P(FakeAgent, Replays) {
  const auto& r = GetParam();
  TempDir dir;
  write_file(dir / "scenario", r.scenario);
  proc::Options options;
  options.env = {{"FAKE_SCENARIO", (dir / "scenario").string()}, {"FAKE_LOG", (dir / "log").string()}};
  const auto got = proc::run(VELKOR_FAKE_AGENT, {}, options);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->out, r.out);
  EXPECT_EQ(got->err, r.err);
  EXPECT_EQ(got->exit_code, r.exit_code);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FakeAgent, testing::ValuesIn(kReplays),
                         [](const auto& info) { return info.param.name; });

TEST(FakeAgentLog, EveryCallWithNameFolderAndArguments) {
  TempDir dir;
  const auto work = dir / "work";
  std::filesystem::create_directories(work);
  std::filesystem::create_symlink(VELKOR_FAKE_AGENT, dir / "codex");
  proc::Options options;
  options.cwd = work;
  options.env = {{"FAKE_LOG", (dir / "log").string()}, {"FAKE_SCENARIO", ""}};
  ASSERT_TRUE(proc::run((dir / "codex").string(), {"exec", "a b", "", "x\ny"}, options));
  ASSERT_TRUE(proc::run((dir / "codex").string(), {"--version"}, options));
  using namespace std::string_literals;
  const auto folder = std::filesystem::canonical(work).string();
  // One record is name, folder, argument count and arguments, each ended by a NUL, so an empty
  // argument or one with a line feed stays distinct. The literals are split before "4" and "1"
  // because \04 would be a single octal escape.
  EXPECT_EQ(read_file(dir / "log"),
            "codex\0"s + folder + "\0"s + "4\0exec\0a b\0\0x\ny\0"s + "codex\0"s + folder + "\0"s + "1\0--version\0"s);
}

// A spawned command outlives the line that started it, in the agent's process group, so ending
// the group ends it too.
TEST(FakeAgentSpawn, GrandchildInTheAgentsGroup) {
  TempDir dir;
  write_file(dir / "scenario", "@spawn sleep 601\n@sleep 600\n");
  proc::DetachedOptions options;
  options.env = {{"FAKE_SCENARIO", (dir / "scenario").string()}};
  auto child = proc::start_detached(VELKOR_FAKE_AGENT, {}, options);
  ASSERT_TRUE(child);
  const pid_t group = child->pid();
  // An empty command matches whatever still lives in the group. Zombies don't count, as they stay
  // listed until reaped.
  const auto live_in_group = [group](std::string_view command) {
    for (const auto& p : velkor::test::all_proc_stats()) {
      if (p.pgrp == group && p.state != 'Z' && (command.empty() || velkor::test::command_line(p.pid) == command)) {
        return true;
      }
    }
    return false;
  };
  const bool spawned = poll_until([&] { return live_in_group("sleep 601 "); }, std::chrono::seconds(10));
  // The group is ended before the result is checked, so the long sleeps go away even when the
  // spawn never showed up.
  child->kill_group_and_reap();
  EXPECT_TRUE(spawned);
  EXPECT_TRUE(poll_until([&] { return !live_in_group(""); }, std::chrono::seconds(10)));
}

}  // namespace
