// Local terminals through the command bridge, on real pseudo-terminals running /bin/bash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/terminal.h"
#include "bridge/bridge_fixture.h"
#include "pty/pty_env.h"
#include "support/poll_until.h"
#include "support/proc.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;
using json = velkor::Json;
using commands::terminal::PtyLocalState;

const std::string kFffd = "\xEF\xBF\xBD";

// Children of this process that have ended but were never reaped.
std::vector<int> zombie_children() {
  std::vector<int> out;
  for (const auto& p : test::all_proc_stats())
    if (p.ppid == getpid() && p.state == 'Z') out.push_back(p.pid);
  return out;
}

// Whether every ended child gets reaped. The reaping is another thread's (a terminal's
// controller, the failed spawn's waiter), so a child may still be a zombie for a moment after
// the call or the event that reported its end.
bool zombies_reaped() {
  return test::poll_until([] { return zombie_children().empty(); }, test::kEventBound);
}

class TerminalCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    f.shared->states.manage(std::make_shared<PtyLocalState>());
    commands::terminal::register_commands(f.table);
  }
  void TearDown() override {
    for (const auto& id : started_) (void)f.call("pty_kill", {{"id", id}});
  }

  // A plain bash without start-up files or line editing, so the output is only what it is asked.
  void start(const std::string& id, json extra = json::object()) {
    json args{{"id", id}, {"shell", "/bin/bash"}, {"args", {"--noprofile", "--norc", "--noediting", "-i"}}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    auto r = f.call("pty_start", args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json(nullptr));
    started_.push_back(id);
  }
  void type(const std::string& id, const std::string& text) {
    auto r = f.call("pty_input", {{"id", id}, {"data", text}});
    ASSERT_TRUE(r) << r.error();
  }
  std::vector<test::RecordingSink::Record> events(const std::string& name, const std::string& id) const {
    return f.sink->events(name, id);
  }
  std::string output(const std::string& id) const { return f.sink->pty_output(id); }
  template <class P>
  bool until(P pred) const {
    return test::poll_until(pred, 15s);
  }
  bool output_has(const std::string& id, const std::string& text) const {
    return until([&] { return output(id).find(text) != std::string::npos; });
  }
  // Output after `mark` is printed by the terminal (not just echoed as typed).
  // Each run gets a mark of its own, so an earlier run's mark never answers for a later one.
  std::string run(const std::string& id, const std::string& line, std::string mark) {
    mark += "N" + std::to_string(++runs_);
    type(id, line + "; echo " + mark.substr(0, 1) + "''" + mark.substr(1) + "\n");
    EXPECT_TRUE(output_has(id, mark + "\r\n")) << output(id);
    return output(id);
  }
  int shell_pid(const std::string& id) {
    auto before = output(id).size();
    auto out = run(id, "echo PID''=$$", "PIDDONE");
    auto p = out.find("PID=", before);
    return std::stoi(out.substr(p + 4));
  }

  test::BridgeFixture f;
  std::vector<std::string> started_;
  int runs_ = 0;
};

TEST_F(TerminalCommands, DefaultSizeResizeAndTheBridgesRangeCheck) {
  start("size");
  run("size", "stty size", "M1");
  EXPECT_NE(output("size").find("30 120\r\n"), std::string::npos) << output("size");

  ASSERT_TRUE(f.call("pty_resize", {{"id", "size"}, {"cols", 100}, {"rows", 40}}));
  run("size", "stty size", "M2");
  EXPECT_NE(output("size").find("40 100\r\n"), std::string::npos) << output("size");

  auto refused = f.call("pty_resize", {{"id", "size"}, {"cols", 70000}, {"rows", 40}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "invalid args `cols` for command `pty_resize`: invalid value: integer `70000`, expected u16");
  auto before = output("size").size();
  run("size", "stty size", "M3");
  EXPECT_NE(output("size").find("40 100\r\n", before), std::string::npos) << output("size");
}

// Calls made one after another without waiting for their answers, as a page types: the start,
// every keystroke of two terminals, a resize; each terminal gets its own in the order sent.
TEST_F(TerminalCommands, ATerminalsCallsKeepTheirOrderUnanswered) {
  for (const char* name : {"pty_start", "pty_input", "pty_resize", "pty_kill", "pty_get_modes"}) {
    const auto& runs = f.table.find(name)->runs;
    EXPECT_EQ(runs.queue, bridge::Queue::Terminal) << name;
    EXPECT_EQ(runs.key, "id") << name;
  }
  auto answers = std::make_shared<std::atomic<int>>(0);
  auto count = [answers](Result<json> r) {
    EXPECT_TRUE(r) << r.error();
    ++*answers;
  };
  auto send = [&](const std::string& name, json args) {
    bridge::CallArgs a;
    a.json = std::move(args);
    f.d().invoke(name, a, count);
  };
  std::map<std::string, std::string> typed;
  int sent = 0;
  for (const char* id : {"ord-a", "ord-b"}) {
    send("pty_start", {{"id", id}, {"shell", "/bin/cat"}});
    started_.push_back(id);
    ++sent;
  }
  for (int i = 0; i < 200; ++i) {
    std::string id = i % 2 ? "ord-b" : "ord-a", key = std::to_string(i) + ",";
    send("pty_input", {{"id", id}, {"data", key}});
    typed[id] += key;
    ++sent;
    if (i == 100) {
      send("pty_resize", {{"id", "ord-a"}, {"cols", 90}, {"rows", 20}});
      ++sent;
    }
  }
  ASSERT_TRUE(until([&] { return answers->load() == sent; }));
  // The terminal echoes what is typed, in the order it was written.
  for (const auto& [id, text] : typed) {
    ASSERT_TRUE(output_has(id, text.substr(text.size() - 4))) << output(id);
    EXPECT_EQ(output(id), text) << id;
  }
}

TEST_F(TerminalCommands, AKnownIdKeepsItsTerminal) {
  start("same");
  int pid = shell_pid("same");
  // A second start with another program and size starts nothing.
  ASSERT_TRUE(f.call("pty_start", {{"id", "same"}, {"shell", "/bin/sh"}, {"cols", 10}, {"rows", 5}}));
  EXPECT_EQ(shell_pid("same"), pid);
  run("same", "stty size", "M4");
  EXPECT_NE(output("same").find("30 120\r\n"), std::string::npos);
}

TEST_F(TerminalCommands, OutputIsUtf8WithCutCharactersWholeAndInvalidBytesReplaced) {
  start("utf");
  run("utf", "printf 'A\\xc3'; sleep 0.2; printf '\\xa9\\n'", "U1");
  auto out = output("utf");
  EXPECT_NE(out.find("A\xC3\xA9\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(kFffd), std::string::npos) << out;
  // The cut character is carried whole into a later event, never split across two.
  for (auto& r : events("pty-output", "utf")) EXPECT_FALSE(r.payload["data"].get<std::string>().empty());

  run("utf", "printf 'B\\xff'; sleep 0.2; printf 'after\\n'", "U2");
  out = output("utf");
  EXPECT_NE(out.find("B" + kFffd + "after\r\n"), std::string::npos) << out;
}

TEST_F(TerminalCommands, ModesFollowTheOutputAndEndWithTheTerminal) {
  EXPECT_EQ(f.call("pty_get_modes", {{"id", "modes"}}).value(), json::array());
  start("modes");
  run("modes", "printf '\\e[?1049h\\e[?1000;1006h'", "M5");
  EXPECT_EQ(f.call("pty_get_modes", {{"id", "modes"}}).value(), json({1000, 1006, 1049}));
  run("modes", "printf '\\e[?1000l'", "M6");
  EXPECT_EQ(f.call("pty_get_modes", {{"id", "modes"}}).value(), json({1006, 1049}));
  ASSERT_TRUE(f.call("pty_kill", {{"id", "modes"}}));
  EXPECT_EQ(f.call("pty_get_modes", {{"id", "modes"}}).value(), json::array());
}

TEST_F(TerminalCommands, KillEndsTheWholeGroupWithTwoExitEventsAndNoZombie) {
  start("kill");
  // A background job in the shell's group must go too.
  auto out = run("kill", "sleep 300 & echo BG''=$!", "K1");
  int bg = std::stoi(out.substr(out.find("BG=") + 3));
  int pid = shell_pid("kill");
  ASSERT_TRUE(f.call("pty_kill", {{"id", "kill"}}));
  ASSERT_TRUE(until([&] { return events("pty-exited", "kill").size() == 2; }));
  EXPECT_TRUE(until([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
  EXPECT_TRUE(until([&] { return !std::filesystem::exists("/proc/" + std::to_string(bg)); }));
  EXPECT_TRUE(zombies_reaped()) << zombie_children().size() << " zombie children";

  EXPECT_EQ(f.call("pty_kill", {{"id", "kill"}}).error(), "Session 'kill' not found");
  EXPECT_EQ(f.call("pty_input", {{"id", "kill"}, {"data", "x"}}).error(), "Session 'kill' not found");
  EXPECT_EQ(f.call("pty_resize", {{"id", "kill"}, {"cols", 1}, {"rows", 1}}).error(), "Session 'kill' not found");
}

TEST_F(TerminalCommands, AShellThatExitsIsReapedAndStaysListedUntilKilled) {
  start("exit");
  int pid = shell_pid("exit");
  type("exit", "exit\n");
  ASSERT_TRUE(until([&] { return events("pty-exited", "exit").size() == 1; }));
  EXPECT_TRUE(until([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
  EXPECT_TRUE(zombies_reaped()) << zombie_children().size() << " zombie children";
  // Still registered: input is queued (and goes nowhere), a kill reports the end once more.
  EXPECT_TRUE(f.call("pty_input", {{"id", "exit"}, {"data", "x"}}));
  // A start would start nothing: refused, with the way out.
  EXPECT_EQ(f.call("pty_start", {{"id", "exit"}, {"shell", "/bin/bash"}}).error(),
            "Session 'exit' has exited; kill it to start a new one under its id");
  ASSERT_TRUE(f.call("pty_kill", {{"id", "exit"}}));
  EXPECT_TRUE(until([&] { return events("pty-exited", "exit").size() == 2; }));
  // After the kill the id starts a new terminal.
  start("exit");
  EXPECT_NE(shell_pid("exit"), pid);
}

TEST_F(TerminalCommands, EnvironmentOfTheTerminal) {
  test::ScopedEnv no_lang("LANG", nullptr);
  start("env", {{"env", {{"TERM", "vt100"}, {"PATH", "/nowhere"}, {"EXTRA_VAR", "x y"}}}});
  auto out = run("env", "echo \"T=$TERM C=$COLORTERM A=$LC_ALL L=$LANG E=$EXTRA_VAR\"; echo \"P=$PATH\"", "E1");
  EXPECT_NE(out.find("T=vt100 C=truecolor A=" + pty::utf8_locale() + " L=" + pty::utf8_locale() + " E=x y\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("P=" + std::string(std::getenv("PATH")) + ":/usr/local/bin:/opt/homebrew/bin:/usr/bin"),
            std::string::npos)
      << out;
}

TEST_F(TerminalCommands, AZshTerminalGetsItsStartupFile) {
  test::TempDir home;
  test::ScopedEnv h("HOME", home.path().c_str());
  test::write_file(home / ".zshrc", "export FROM_USER_RC=yes\n");
  auto r = f.call("pty_start", {{"id", "zsh"}, {"shell", "/bin/zsh"}});
  ASSERT_TRUE(r) << r.error();
  started_.push_back("zsh");
  EXPECT_TRUE(std::filesystem::exists(home / ".velkor-zsh/.zshrc"));
  type("zsh", "echo \"Z=$ZDOTDIR U=$FROM_USER_RC\"\n");
  EXPECT_TRUE(output_has("zsh", "Z=" + (home / ".velkor-zsh").string() + " U=yes")) << output("zsh");
}

TEST_F(TerminalCommands, StartFailures) {
  EXPECT_EQ(f.call("pty_start", {{"shell", "/bin/bash"}}).error(),
            "invalid args `id` for command `pty_start`: command pty_start missing required key id");
  EXPECT_EQ(f.call("pty_start", {{"id", "bad"}, {"shell", "/nonexistent/prog"}}).error(),
            "Failed to spawn command: No such file or directory (os error 2)");
  EXPECT_EQ(f.call("pty_start", {{"id", "bad"}, {"shell", "no-such-program-xyz"}}).error(),
            "Failed to spawn command: No such file or directory (os error 2)");
  EXPECT_EQ(f.call("pty_input", {{"id", "bad"}, {"data", "x"}}).error(), "Session 'bad' not found");
  // The program and the folder would reach the system cut at a NUL: refused whole.
  EXPECT_EQ(f.call("pty_start", {{"id", "bad"}, {"shell", std::string("/bin/sh\0-x", 10)}}).error(),
            "invalid args `shell` for command `pty_start`: invalid value: string \"/bin/sh\\u0000-x\", expected a path "
            "without NUL bytes");
  EXPECT_EQ(f.call("pty_start", {{"id", "bad"}, {"shell", "/bin/sh"}, {"cwd", std::string("/\0tmp", 5)}}).error(),
            "invalid args `cwd` for command `pty_start`: invalid value: string \"/\\u0000tmp\", expected a path "
            "without NUL bytes");
  EXPECT_TRUE(zombies_reaped()) << zombie_children().size() << " zombie children";
}

TEST_F(TerminalCommands, ShellTextIsSplitOnlyWithoutArgs) {
  ASSERT_TRUE(f.call("pty_start", {{"id", "split"}, {"shell", "  /bin/echo  one   two "}}));
  started_.push_back("split");
  EXPECT_TRUE(output_has("split", "one two\r\n")) << output("split");
  // With args the text is the program, as a whole.
  EXPECT_EQ(f.call("pty_start", {{"id", "whole"}, {"shell", "/bin/echo one"}, {"args", {"two"}}}).error(),
            "Failed to spawn command: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velkor
