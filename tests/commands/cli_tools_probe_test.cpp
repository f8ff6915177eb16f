// Bounded runs, the login-shell runner, version probing, version texts and sign-in detection.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "commands/cli_auth.h"
#include "commands/cli_tools_parts.h"
#include "commands/cli_tools_fixture.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

namespace velkor::commands::cli_tools {
namespace {

using namespace std::chrono_literals;
using test::AppShell;
using test::FakeTools;

// Checks the tool probing from the bottom up: bounded runs of real child processes, then the
// login-shell runner and the version probe over fake CLIs, then the text and sign-in functions,
// which start no process here. The run and probe functions return an optional answer with a flag,
// and the tests read both, because an empty answer alone does not tell a timeout or a cancel from
// a plain failure. The fixture changes the environment and limits of the whole process, so a
// FakeTools object has to live through the calls it serves.
bool alive(pid_t pid) {
  auto s = test::proc_stat(pid);
  // A killed process stays in the process table as a zombie until its parent reaps it; it runs
  // nothing any more, so it counts as gone.
  return s && s->state != 'Z';
}

// Reading stops at the first text that is not a number, so an empty file gives an empty list.
std::vector<pid_t> pids_in(const std::filesystem::path& file) {
  std::vector<pid_t> out;
  std::istringstream in(test::read_file(file));
  for (pid_t pid; in >> pid;) out.push_back(pid);
  return out;
}

TEST(BoundedRun, AHangingGroupIsKilledWholeAtTheBoundAndAnswersNothing) {
  test::TempDir tmp;
  auto pids = tmp / "pids";
  std::atomic<bool> never{false};
  // With sh -c the argument after the script becomes $0, here the pid file. The shell writes its
  // own id, adds that of its background sleep, and wait keeps it alive past the one-second bound.
  auto [out, flag] = run_bounded_flagged(
      "sh", {"-c", "echo $$ > \"$0\"; sleep 1000 & echo $! >> \"$0\"; wait", pids.string()}, 1s, &never);
  EXPECT_FALSE(out);
  EXPECT_TRUE(flag.timed_out);
  EXPECT_FALSE(flag.cancelled);
  auto started = pids_in(pids);
  // Stops the test here if an id is missing; with an empty list the loop below would pass without
  // checking anything.
  ASSERT_EQ(started.size(), 2u);
  // The second id is the shell's child, which would sleep on if the shell alone were killed. The
  // poll's result is dropped because the expectation after it decides, and the poll merely gives
  // the processes time to leave.
  for (pid_t pid : started) {
    (void)test::poll_until([&] { return !alive(pid); }, test::kEventBound);
    EXPECT_FALSE(alive(pid)) << pid;
  }
}

// The runner reports a non-zero status as an answer, with the two output streams kept apart, and
// leaves judging it to the caller; login_shell_output, for one, passes over a form that fails.
TEST(BoundedRun, AChildThatEndsByItselfKeepsItsOutputWhateverItsStatus) {
  std::atomic<bool> never{false};
  auto [out, flag] = run_bounded_flagged("sh", {"-c", "echo out; echo err >&2; exit 3"}, 5s, &never);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 3);
  EXPECT_EQ(out->out, "out\n");
  EXPECT_EQ(out->err, "err\n");
  EXPECT_FALSE(flag.timed_out || flag.cancelled);

  // A program that cannot start answers nothing and says neither.
  auto [none, none_flag] = run_bounded_flagged("/nonexistent/tool", {}, 5s, &never);
  EXPECT_FALSE(none);
  EXPECT_FALSE(none_flag.timed_out || none_flag.cancelled);
}

// The bound of 60 seconds is far beyond the 200 ms after which the mark is set, so the run ends by
// the mark and the flag must say cancelled, not timed out.
TEST(BoundedRun, TheCancelMarkStopsARunningChildAndOneStartedAfterIt) {
  std::atomic<bool> cancel{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(200ms);
    cancel.store(true);
  });
  auto [out, flag] = run_bounded_flagged("sleep", {"1000"}, 60s, &cancel);
  // Joined ahead of the checks and of the second run, which therefore starts with the mark already
  // set.
  setter.join();
  EXPECT_FALSE(out);
  EXPECT_TRUE(flag.cancelled);
  EXPECT_FALSE(flag.timed_out);

  // The first run leaves the mark set, so later runs given the same mark are stopped too until
  // somebody clears it, as the fixture's reset_check_state does for PROBE_CANCEL.
  auto [later, later_flag] = run_bounded_flagged("sleep", {"1000"}, 60s, &cancel);
  EXPECT_FALSE(later);
  EXPECT_TRUE(later_flag.cancelled);
}

// Runs each TEST_P below twice, once with zsh on the application's PATH and once with bash alone;
// both must give the same answers.
class LoginShell : public testing::TestWithParam<AppShell> {};
INSTANTIATE_TEST_SUITE_P(Shells, LoginShell, testing::Values(AppShell::WithZsh, AppShell::OnlyBash), test::shell_name);

TEST_P(LoginShell, TheUsersPathReachesTheScriptAndAFailingFormIsSkipped) {
  FakeTools fakes(GetParam());
  fakes.link("claude");
  auto [answer, flag] = login_shell_output("claude --version 2>&1", 5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "2.0.14 (Claude Code)");

  // A start-up file that makes a shell complain of a missing command: that form never answers.
  test::write_file(fakes.home / ".zprofile", "echo 'zsh: command not found: nvm'\n");
  auto [shell, _] = login_shell_output("echo $0", 5s);
  ASSERT_TRUE(shell);
  // $0 names the shell that answered. A login zsh reads .zprofile and prints the complaint, so it
  // is passed over; bash does not read that file. With OnlyBash the answer is bash from the start.
  // The newline that echo adds is not part of the answer.
  EXPECT_EQ(*shell, "bash");

  // Nothing exits 0: no answer, and no mark without a stop.
  auto [none, none_flag] = login_shell_output("exit 4", 5s);
  EXPECT_FALSE(none);
  EXPECT_FALSE(none_flag.timed_out || none_flag.cancelled);
}

TEST_P(LoginShell, ASilentToolHasNoVersionNotEvenTheShellsJobControlNotes) {
  FakeTools fakes(GetParam());
  fakes.link("crush");
  fakes.link("npm");
  // Exit status 0 without output must not count as a version, whichever flag is tried.
  fakes.behave("crush", "exit 0\n");
  std::vector<std::string_view> flags{"--version", "-v"};
  auto [version, flag] = get_version_probe("crush", flags);
  // The message dereferences version only when the expectation fails, which is just when it holds
  // a value.
  EXPECT_FALSE(version) << *version;
  EXPECT_FALSE(flag.timed_out || flag.cancelled);
}

TEST_P(LoginShell, VersionProbeTakesTheFirstFlagThatAnswersThenTheCandidatePlaces) {
  FakeTools fakes(GetParam());
  fakes.link("npm");
  fakes.link("pi");
  // The fake fails for --version and -v, so the third flag answers. Of its output, two empty
  // lines, "pi 0.3.1" and "more", the first line with text is the version.
  fakes.behave("pi", "[ \"$1\" = version ] || exit 1\nprintf '\\n\\npi 0.3.1\\nmore\\n'\n");
  std::vector<std::string_view> three{"--version", "-v", "version"};
  EXPECT_EQ(get_version_probe("pi", three).first, "pi 0.3.1");

  // Antigravity is asked as agy, found only in its own folder under the home folder.
  fakes.link("agy", ".local/share/antigravity/bin/agy");
  fakes.behave("agy", "echo 'agy 1.4.2'\n");
  EXPECT_EQ(get_version_probe("antigravity", three).first, "agy 1.4.2");
  // The fake log shows that npm was asked for its prefix, which candidate_paths needs to build the
  // npm place.
  auto calls = fakes.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "npm config get prefix"), calls.end());
}

// The tool name and the binary name are separate arguments: antigravity selects the tool's own
// folder while agy is the file looked for. Comparing whole vectors pins the order as well as the
// contents.
TEST(VersionProbe, CandidatePlacesInOrder) {
  EXPECT_EQ(binary_names("antigravity"), std::vector<std::string>{"agy"});
  EXPECT_EQ(binary_names("cursor"), (std::vector<std::string>{"cursor", "cursor-agent", "agent"}));
  EXPECT_EQ(binary_names("claude"), std::vector<std::string>{"claude"});
  std::vector<std::string> expected{"/.cargo/bin/claude",
                                    "/opt/homebrew/bin/claude",
                                    "/.local/bin/claude",
                                    "/.npm-global/bin/claude",
                                    "/bin/claude",
                                    "/usr/local/bin/claude",
                                    "/usr/bin/claude",
                                    "/.opencode/bin/claude",
                                    "/.local/share/claude/bin/claude",
                                    "/.cursor/bin/claude",
                                    "/.cursor-agent/bin/claude"};
  // No home and no npm prefix: the paths begin with their slash.
  EXPECT_EQ(candidate_paths("claude", "claude", "", ""), expected);
  // Index 4 is the npm place, <prefix>/bin, which is why an empty prefix gives "/bin/claude"
  // above; index 8 is the tool's own folder under the home folder.
  auto with = candidate_paths("antigravity", "agy", "/h", "/p");
  EXPECT_EQ(with[4], "/p/bin/agy");
  EXPECT_EQ(with[8], "/h/.local/share/antigravity/bin/agy");
}

// Covers words around the number, a leading v, stray dots, terminal colour codes whose digits must
// not be taken for a version, and bytes outside ASCII. Pre-release and build suffixes are dropped.
// Text with no usable dotted number, such as "tool 1..2", comes back as it is.
TEST(VersionText, NormalizeVersion) {
  struct Case {
    std::string_view in, out;
  };
  for (auto [in, out] : std::vector<Case>{
           {"2.0.14 (Claude Code)", "2.0.14"},
           {"codex-cli 0.46.0", "0.46.0"},
           {"v1.2.3-beta.1", "1.2.3"},
           {"1.2.3+build.5", "1.2.3"},
           {"sshpass 1.10", "1.10"},
           {"goose v1.2.3-beta", "1.2.3"},
           {"2025.09.18-7ae6800", "2025.09.18"},
           {"tool 1..2", "tool 1..2"},
           {"1", "1"},
           {"v", ""},
           {"vv..1.2..", "1.2"},
           {"\x1b[1mcrush\x1b[0m version v0.7.1", "0.7.1"},
           {"versi\xc3\xb3n 7.8", "7.8"},
           {"", ""},
           {".1.2.", "1.2"},
       }) {
    EXPECT_EQ(normalize_version(in), out) << in;
  }
}

TEST(VersionText, EqualityAndUpdates) {
  struct Case {
    std::string_view current, latest;
    bool equal, update;
  };
  for (auto c : std::vector<Case>{
           {"2.0.14", "2.0.15", false, true},
           {"2.0.15", "2.0.14", false, false},  // installed newer: no downgrade offered
           {"2.0.14 (Claude Code)", "2.0.14", true, false},
           {"1.2", "1.2.0", true, false},
           {"1.2.3-beta.1", "1.2.3", true, false},
           {"1.9", "1.10", false, true},
           {"", "", true, false},
           {"", "1.0", false, true},
           {"1.0", "", false, true},
           {"abc", "abc", true, false},
           {"abc", "abd", false, true},                   // no numbers: any difference counts
           {"99999999999999999999.1", "1", true, false},  // a part too large is left out
       }) {
    EXPECT_EQ(versions_equal(c.current, c.latest), c.equal) << c.current << " / " << c.latest;
    EXPECT_EQ(update_available(c.current, c.latest), c.update) << c.current << " / " << c.latest;
  }
  // Parts without a number are left out, not read as zero, so later parts move up: x vanishes and
  // 3 becomes the third entry. 18446744073709551616 is 2^64, one more than uint64 holds, so 2
  // remains alone.
  EXPECT_EQ(version_key("v1.+2.x.3"), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(version_key("18446744073709551616.2"), std::vector<std::uint64_t>{2});
}

// Each line is a name, a tab and a version text, trimmed on both sides. Lines without a tab or
// with a blank version give no entry, the later of the two goose lines stays, and the last line
// needs no newline.
TEST(VersionText, TheBatchAnswer) {
  auto table = read_batch_answer(
      "claude\t2.0.14 (Claude Code)\r\n"
      "no tab here\n"
      "pi\t   \n"
      " sshpass \t sshpass 1.10 \n"
      "agy\tv\n"
      "goose\tfirst\n"
      "goose\tgoose 1.2.3\n"
      "cursor\t2025.09.18-7ae6800");
  EXPECT_EQ(table, (std::map<std::string, std::string>{{"claude", "2.0.14"},
                                                       {"sshpass", "1.10"},
                                                       {"agy", "v"},  // nothing left by normalizing: as written
                                                       {"goose", "1.2.3"},
                                                       {"cursor", "2025.09.18"}}));
  EXPECT_TRUE(read_batch_answer("").empty());
}

TEST(SignIn, DetectAuth) {
  test::TempDir tmp;
  auto home = tmp.path();
  std::filesystem::create_directories(home / ".gemini");
  std::filesystem::create_directories(home / ".local/share/opencode");
  test::write_file(home / ".gemini" / "oauth_creds.json", "{}");
  std::filesystem::create_directories(home / ".codex" / "auth.json");  // a folder does not count
  test::write_file(home / ".local/share/opencode/auth.json", "{}");

  using cli_auth::AuthEnv;
  using cli_auth::AuthState;
  // An environment is the names of present variables plus an optional home folder. Without a home
  // no login file can be found, so gemini with only_gh needs a login although its file exists on
  // disk.
  const AuthEnv none{{}, home};
  const AuthEnv github{{"GH_TOKEN", "GITHUB_TOKEN"}, home};
  const AuthEnv keys{{"ANTHROPIC_API_KEY", "OPENAI_API_KEY"}, std::nullopt};
  const AuthEnv only_gh{{"GITHUB_TOKEN"}, std::nullopt};
  struct Case {
    std::string_view tool;
    bool installed;
    const AuthEnv* env;
    AuthState state;
    // The evidence found: a variable's name, never its value, or the login file's path written
    // with ~ for the home folder.
    std::optional<std::string> detail;
  };
  // A tool that is not installed is Unknown even with its key present. For opencode the login file
  // comes before the variables, and copilot takes GH_TOKEN before GITHUB_TOKEN. LoginRequired
  // needs a tool whose sign-in can be checked; claude without a key and aider stay Unknown.
  for (const auto& c : std::vector<Case>{
           {"claude", false, &keys, AuthState::Unknown, std::nullopt},
           {"claude", true, &keys, AuthState::SignedIn, "ANTHROPIC_API_KEY"},
           {"claude", true, &none, AuthState::Unknown, std::nullopt},
           {"codex", true, &none, AuthState::LoginRequired, std::nullopt},
           {"codex", true, &keys, AuthState::SignedIn, "OPENAI_API_KEY"},
           {"gemini", true, &none, AuthState::SignedIn, "~/.gemini/oauth_creds.json"},
           {"gemini", true, &only_gh, AuthState::LoginRequired, std::nullopt},
           {"copilot", true, &github, AuthState::SignedIn, "GH_TOKEN"},
           {"copilot", true, &only_gh, AuthState::SignedIn, "GITHUB_TOKEN"},
           {"copilot", true, &none, AuthState::LoginRequired, std::nullopt},
           {"opencode", true, &github, AuthState::SignedIn, "~/.local/share/opencode/auth.json"},
           {"opencode", true, &only_gh, AuthState::SignedIn, "GITHUB_TOKEN"},
           {"opencode", true, &keys, AuthState::SignedIn, "ANTHROPIC_API_KEY"},
           {"aider", true, &keys, AuthState::Unknown, std::nullopt},
           {"Claude", true, &keys, AuthState::Unknown, std::nullopt},
       }) {
    auto [state, detail] = cli_auth::detect_auth(c.tool, c.installed, *c.env);
    EXPECT_EQ(state, c.state) << c.tool;
    EXPECT_EQ(detail, c.detail) << c.tool;
  }
}

TEST(SignIn, TheSnapshotKeepsNamesOfPresentVariablesOnly) {
  std::vector<std::unique_ptr<test::ScopedEnv>> envs;
  for (auto name : cli_auth::provider_variables())
    envs.push_back(std::make_unique<test::ScopedEnv>(std::string(name), nullptr));
  // Set but empty still counts as present. The expected list has OPENAI_API_KEY first although it
  // is set second here, so its order does not come from the order of setting.
  test::ScopedEnv empty("GITHUB_TOKEN", "");
  test::ScopedEnv set("OPENAI_API_KEY", "sk-secret");
  auto env = cli_auth::AuthEnv::real();
  EXPECT_EQ(env.present, (std::vector<std::string>{"OPENAI_API_KEY", "GITHUB_TOKEN"}));
}

}  // namespace
}  // namespace velkor::commands::cli_tools
