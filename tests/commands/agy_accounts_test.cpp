// The signed-in Antigravity account, the rotation planner, and Antigravity terminals end to end:
// real pseudo-terminals running a fake agy from $HOME/.local/bin, on a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "bridge/bridge_fixture.h"
#include "commands/agy_accounts.h"
#include "commands/terminal.h"
#include "pty/pty.h"
#include "support/poll_until.h"
#include "support/proc.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands::agy_accounts::AgySession;
using commands::agy_accounts::current_account_signal;
using commands::agy_accounts::plan_rotation;

// A home folder with nothing of Antigravity's in it, and no account from the environment.
struct AgyHome {
  // Declared first because members are initialized in order and the overrides below read its path.
  // Destruction runs the other way, so the overrides end before the folder does.
  test::TempDir home;
  test::ScopedEnv home_env{"HOME", home.path().c_str()};
  test::ScopedEnv config_env{"XDG_CONFIG_HOME", (home.path() / ".config").c_str()};
  // Null means the variable has no value at all. For the log folder that differs from an empty
  // value, which a test below sets on purpose.
  test::ScopedEnv account_env{"TARNIX_AGY_ACCOUNT", nullptr};
  test::ScopedEnv log_env{"TARNIX_AGY_LOG_DIR", nullptr};

  fs::path log_dir() const { return home.path() / ".gemini/antigravity-cli/log"; }
  // A log of the CLI, `age` seconds old.
  void log(const std::string& name, const std::string& content, int age = 0) const {
    // Succeeds when the folder already exists, so a test can add several logs one after another.
    fs::create_directories(log_dir());
    test::write_file(log_dir() / name, content);
    // The time is set after the write, which would otherwise replace it. Logs are ranked by this
    // time, so the ages give tests a definite order without sleeping.
    fs::last_write_time(log_dir() / name, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  }
  void storage(const std::string& content) const {
    fs::create_directories(home.path() / ".config/Antigravity");
    test::write_file(home.path() / ".config/Antigravity/app_storage.json", content);
  }
};

// The account goes in unchecked, so a case can plant a malformed one. The closing newline lets
// results be joined into one log.
std::string sign_in(const std::string& account) {
  return "2026-01-01 10:00:00 [auth] applyAuthResult: email=" + account + "\n";
}

TEST(AgyAccount, SourcesInOrder) {
  // Filler that follows a sign-in line and pushes it out of the stretch at the end of the log that
  // is searched.
  const std::string kTail(131'072, 'x');
  struct Log {
    std::string name;
    std::string content;
    int age = 0;
  };
  // The environment is asked first, then the logs, then the storage file, and a source without a
  // usable account passes the question on. Usable means it has an "@", no blank inside and at most
  // 254 bytes: 250 letters plus "@x.io" make 255 and are refused. Within a log the search goes
  // from the last line upwards, and only the three newest logs are read.
  struct Case {
    std::string what;
    std::optional<std::string> env;
    std::vector<Log> logs;
    std::optional<std::string> storage;
    std::optional<std::string> expected;
  } cases[] = {
      {"nothing anywhere", std::nullopt, {}, std::nullopt, std::nullopt},
      {"environment, trimmed", " env@x \n", {{"cli-1.log", sign_in("log@x")}}, std::nullopt, "env@x"},
      {"environment without @ ignored", "nobody", {{"cli-1.log", sign_in("log@x")}}, std::nullopt, "log@x"},
      {"environment with a blank ignored", "a b@x", {}, R"({"agy.onboarding.lastLoginUsername":"s@x"})", "s@x"},
      {"comma cut",
       std::nullopt,
       {{"cli-1.log", "x applyAuthResult: email=c@x, provider=google\n"}},
       std::nullopt,
       "c@x"},
      {"a second marker ends the first",
       std::nullopt,
       {{"cli-1.log", "applyAuthResult: email=first@x applyAuthResult: email=second@x\r\n"}},
       std::nullopt,
       "first@x"},
      {"last line first",
       std::nullopt,
       {{"cli-1.log", sign_in("old@x") + sign_in("new@x") + "trailing\n"}},
       std::nullopt,
       "new@x"},
      {"blank candidate walks upwards",
       std::nullopt,
       {{"cli-1.log", sign_in("up@x") + sign_in("bad name@x") + sign_in("noat")}},
       std::nullopt,
       "up@x"},
      {"over 254 bytes walks upwards",
       std::nullopt,
       {{"cli-1.log", sign_in("up@x") + sign_in(std::string(250, 'a') + "@x.io")}},
       std::nullopt,
       "up@x"},
      {"newest log first",
       std::nullopt,
       {{"cli-old.log", sign_in("old@x"), 100}, {"cli-new.log", sign_in("new@x"), 10}},
       std::nullopt,
       "new@x"},
      {"4th log ignored",
       std::nullopt,
       {{"cli-1.log", "quiet\n", 10},
        {"cli-2.log", "quiet\n", 20},
        {"cli-3.log", "quiet\n", 30},
        {"cli-4.log", sign_in("fourth@x"), 40}},
       std::nullopt,
       std::nullopt},
      {"only the tail of a log", std::nullopt, {{"cli-1.log", sign_in("head@x") + kTail}}, std::nullopt, std::nullopt},
      {"other names ignored",
       std::nullopt,
       {{"other.log", sign_in("o@x")}, {"cli-1.txt", sign_in("t@x")}, {"cli-2.log", "quiet\n", 50}},
       R"({"agy.onboarding.lastLoginUsername":"s@x"})",
       "s@x"},
      {"logs beat storage",
       std::nullopt,
       {{"cli-1.log", sign_in("log@x")}},
       R"({"agy.onboarding.lastLoginUsername":"s@x"})",
       "log@x"},
      {"storage trimmed", std::nullopt, {}, R"({"agy.onboarding.lastLoginUsername":"  s@x  "})", "s@x"},
      {"storage key is one key",
       std::nullopt,
       {},
       R"({"agy":{"onboarding":{"lastLoginUsername":"s@x"}}})",
       std::nullopt},
      {"storage not JSON", std::nullopt, {}, "{", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new home for each case, so that the logs and storage of one cannot answer for the next.
    AgyHome h;
    // Declared after h, so it takes effect over the null that AgyHome sets for the same variable,
    // and is undone first.
    test::ScopedEnv env("TARNIX_AGY_ACCOUNT", c.env ? c.env->c_str() : nullptr);
    for (const auto& l : c.logs) h.log(l.name, l.content, l.age);
    if (c.storage) h.storage(*c.storage);
    EXPECT_EQ(current_account_signal(), c.expected) << c.what;
  }
}

TEST(AgyAccount, LogFolderFromTheEnvironmentAndAuthState) {
  AgyHome h;
  test::BridgeFixture f;
  commands::agy_accounts::register_commands(f.table);
  auto state = f.call("agy_auth_state", Json::object());
  ASSERT_TRUE(state) << state.error();
  // Comparing the dumped text also fixes the key order, and shows that account is present as null
  // when nobody is signed in.
  EXPECT_EQ(state->dump(), R"({"loggedIn":false,"account":null})");

  test::TempDir logs;
  test::write_file(logs / "cli-9.log", sign_in("dir@x"));
  h.log("cli-1.log", sign_in("home@x"));
  // Shows that the home log is readable, so the different answer below can come only from the
  // variable.
  EXPECT_EQ(current_account_signal(), "home@x");
  {
    test::ScopedEnv dir("TARNIX_AGY_LOG_DIR", logs.path().c_str());
    state = f.call("agy_auth_state", Json::object());
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->dump(), R"({"loggedIn":true,"account":"dir@x"})");
  }
  // Set but empty names no folder: no account from the logs.
  test::ScopedEnv empty("TARNIX_AGY_LOG_DIR", "");
  // The home folder still holds a valid log here, so the missing account proves that an empty
  // value does not fall back to it.
  EXPECT_EQ(current_account_signal(), std::nullopt);
}

TEST(AgyPlanner, Table) {
  // An arbitrary present moment in milliseconds, large enough that subtracting several idle spans
  // stays well above 0, which has a meaning of its own.
  constexpr std::int64_t N = 1'000'000'000;
  // The limit is inclusive: a terminal last active at N - 120000 is idle, and one active a
  // millisecond later is not.
  constexpr std::int64_t kIdle = 120'000;
  // The default epoch equals the current one passed to plan_rotation below, so a case names an
  // epoch only to make a session stale.
  auto s = [](std::string id, std::string cwd, std::optional<std::string> account, std::int64_t last,
              std::uint64_t epoch = 5) {
    return AgySession{std::move(id), std::move(cwd), std::move(account), last, epoch};
  };
  using Ids = std::vector<std::string>;
  // A session is stale when its account differs, is missing, or comes from an older epoch. Stale
  // and idle means retired, stale and active means busy; a last activity of 0 or in the future
  // counts as active. Up-to-date idle sessions are limited to four per folder, oldest out first:
  // of six aged 1 to 6 idle spans, those aged 5 and 6 go. In the last case z goes for its account,
  // y for its age, and both lists come back sorted by id.
  struct Case {
    std::string what;
    std::vector<AgySession> sessions;
    Ids retired;
    Ids busy;
  } cases[] = {
      {"current and idle stays", {s("a", "/p", "a@x", N - 10 * kIdle)}, {}, {}},
      {"other account idle", {s("a", "/p", "b@x", N - kIdle)}, {"a"}, {}},
      {"other account a moment short", {s("a", "/p", "b@x", N - kIdle + 1)}, {}, {"a"}},
      {"no account", {s("a", "/p", std::nullopt, N - kIdle)}, {"a"}, {}},
      {"never active counts as busy", {s("a", "/p", "b@x", 0)}, {}, {"a"}},
      {"older epoch, same account (A then B then A)",
       {s("a", "/p", "a@x", N - kIdle, 4), s("b", "/p", "a@x", N - kIdle, 5)},
       {"a"},
       {}},
      {"activity ahead of the clock", {s("a", "/p", "b@x", N + 5)}, {}, {"a"}},
      {"six idle in one folder: two oldest",
       {s("f", "/p", "a@x", N - 6 * kIdle), s("c", "/p", "a@x", N - 3 * kIdle), s("e", "/p", "a@x", N - 5 * kIdle),
        s("a", "/p", "a@x", N - 1 * kIdle), s("d", "/p", "a@x", N - 4 * kIdle), s("b", "/p", "a@x", N - 2 * kIdle)},
       {"e", "f"},
       {}},
      {"four per folder, active ones not counted",
       {s("a", "/p", "a@x", N - kIdle), s("b", "/p", "a@x", N - kIdle), s("c", "/p", "a@x", N - kIdle),
        s("d", "/p", "a@x", N - kIdle), s("e", "/p", "a@x", N), s("f", "/q", "a@x", N - kIdle)},
       {},
       {}},
      {"cap and staleness together, sorted",
       {s("z", "/p", "b@x", N - 9 * kIdle), s("y", "/p", "a@x", N - 8 * kIdle), s("x", "/p", "a@x", N - kIdle),
        s("w", "/p", "a@x", N - kIdle), s("v", "/p", "a@x", N - kIdle), s("u", "/p", "b@x", N),
        s("t", "/p", "a@x", N - 7 * kIdle)},
       {"y", "z"},
       {"u"}},
  };
  for (const auto& c : cases) {
    auto plan = plan_rotation("a@x", c.sessions, N, 5);
    EXPECT_EQ(plan.retired, c.retired) << c.what;
    EXPECT_EQ(plan.busy, c.busy) << c.what;
  }
}

// Antigravity terminals through the command bridge: pty_start and agy_rotate_sessions on a real
// PtyManager, the fake agy printing its arguments and its pid, then waiting on its input.
class AgyTerminals : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path bin = h.home.path() / ".local/bin";
    fs::create_directories(bin);
    // Each argument is printed in its own brackets, so a project name with a space shows up as one
    // argument. exec replaces the shell by cat under the same pid, so the printed pid is that of
    // the program that must later be gone. END marks the line as complete.
    test::write_file(bin / "agy",
                     "#!/bin/sh\nprintf 'ARGV'; for a in \"$@\"; do printf '[%s]' \"$a\"; done\n"
                     "printf ' PID=%s END\\n' $$\nexec cat\n");
    // A newly written file is not executable, and without this bit the terminal could not run it.
    fs::permissions(bin / "agy", fs::perms::owner_all);
    project = h.home.path() / "work/app";
    fs::create_directories(project);
    fs::create_directories(h.home.path() / ".gemini/config/projects");
    // The folder in this entry must be the same path that start() passes as cwd, since that match
    // is what yields the project's name for the arguments.
    test::write_file(h.home.path() / ".gemini/config/projects/app.json",
                     R"({"id":"p1","name":"My App","projectResources":{"resources":[{"folderUri":")" +
                         project.string() + R"("}]}})");
    // Dated 300 seconds back, so that any log a test adds later with age 0 is the newest.
    h.log("cli-1.log", sign_in("a@x"), 300);

    // A local copy of the shared pointer, so the clock function owns its share of the counter and
    // does not depend on the fixture object being alive.
    auto clock = now;
    // The test keeps its own pointer to this state, so it can move the clock and inspect the
    // manager that the commands work on.
    state = std::make_shared<commands::terminal::PtyLocalState>([clock] { return clock->load(); });
    f.shared->states.manage(state);
    commands::terminal::register_commands(f.table);
    commands::agy_accounts::register_commands(f.table);
  }
  void TearDown() override {
    // Ends the programs still running; expect_ended() has removed the retired ones from the map.
    // The answer is ignored, since a terminal may have ended by itself.
    for (const auto& [id, pid] : pids) (void)f.call("pty_kill", {{"id", id}});
  }

  // Starts a terminal and answers the fake agy's argument line.
  std::string start(const std::string& id, const std::string& shell) {
    auto r = f.call("pty_start", {{"id", id}, {"shell", shell}, {"cwd", project.string()}});
    EXPECT_TRUE(r) << r.error();
    // Output arrives in pieces, so the argument line is read once its end mark is there. On a
    // timeout the function goes on and returns an empty text, which fails the caller's comparison.
    EXPECT_TRUE(until([&] { return output(id).find(" END") != std::string::npos; })) << output(id);
    std::smatch m;
    // The match results point into this string, so it has to be a named variable that lives as
    // long as m.
    std::string out = output(id);
    static const std::regex line(R"((ARGV.*) PID=(\d+) END)");
    if (!std::regex_search(out, m, line)) return "";
    // Remembered for two uses: checking that the process is gone, and killing it in TearDown().
    pids[id] = std::stoi(m[2]);
    return m[1];
  }
  std::vector<test::RecordingSink::Record> events(const std::string& name, const std::string& id = "") const {
    return f.sink->events(name, id);
  }
  std::string output(const std::string& id) const { return f.sink->pty_output(id); }
  template <class P>
  bool until(P pred) const {
    return test::poll_until(pred, 15s);
  }
  // The account a listed terminal is stamped with: "<none>" when it has none, "<gone>" when it
  // is not listed.
  std::string account_of(const std::string& id) const {
    // The manager belongs to state that the commands use too, so its list is read under that
    // state's mutex, held until the account is copied out.
    std::lock_guard lock(state->mu);
    for (const auto& s : state->manager->agy_sessions()) {
      if (s.id == id) return s.account.value_or("<none>");
    }
    return "<gone>";
  }
  Json rotate() {
    auto r = f.call("agy_rotate_sessions", Json::object());
    EXPECT_TRUE(r) << r.error();
    // A failed call gives the text "error", which equals neither a report nor the null that means
    // nothing was retired.
    return r ? *r : Json("error");
  }
  // Each retired terminal is reported ended twice (its kill, then its output's end), and its
  // program is gone.
  void expect_ended(const std::vector<std::string>& ids) {
    // The ids must come from start(): looking up an unknown one in the map would insert pid 0 and
    // check that instead.
    for (const auto& id : ids) {
      EXPECT_TRUE(until([&] { return events("pty-exited", id).size() == 2; })) << id;
      EXPECT_TRUE(until([&] { return !test::proc_stat(pids[id]).has_value(); })) << id;
      // Erased after both checks, so TearDown() does not kill it a second time.
      pids.erase(id);
    }
  }

  // First among the members, so HOME already points at the temporary folder when the bridge
  // fixture is built and still does while it is torn down.
  AgyHome h;
  fs::path project;
  // Atomic because the clock may be read off the test's thread. It starts far above 0, which the
  // planner takes for a terminal that was never active.
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
  std::shared_ptr<commands::terminal::PtyLocalState> state;
  test::BridgeFixture f;
  std::map<std::string, int> pids;
};

TEST_F(AgyTerminals, ProjectsStampsAndRotationEndToEnd) {
  // The argument is the project's name from app.json, not its id "p1".
  EXPECT_EQ(start("t1", "agy"), "ARGV[--project][My App]");
  EXPECT_EQ(start("t2", "agy"), "ARGV[--project][My App]");
  EXPECT_EQ(account_of("t1"), "a@x");

  // A shell text with an argument in it is not an Antigravity start: no rotation, no stamp. Its
  // program is still agy, so it gets the project and is listed (without an account).
  EXPECT_EQ(start("t3", "agy --x"), "ARGV[--x][--project][My App]");
  EXPECT_EQ(account_of("t3"), "<none>");
  EXPECT_EQ(start("t4", "agy"), "ARGV[--project][My App]");

  // The user signs in with another account; two minutes pass. t4 shows fresh output meanwhile.
  h.log("cli-2.log", sign_in("b@x"));
  *now += 120'000;
  // Sent after the clock has moved, so the output it causes carries the new time and keeps t4 from
  // being idle.
  ASSERT_TRUE(f.call("pty_input", {{"id", "t4"}, {"data", "ping\n"}}));
  // The first "ping" is the terminal's echo and the second is cat's copy. Waiting for both makes
  // sure that the activity is on record before the rotation.
  ASSERT_TRUE(until([&] { return output("t4").find("ping\r\nping") != std::string::npos; })) << output("t4");
  EXPECT_EQ(start("t5", "agy --x"), "ARGV[--x][--project][My App]");
  EXPECT_TRUE(events("agy-account-rotated").empty());
  EXPECT_EQ(events("pty-exited").size(), 0u);

  // t1 and t2 belong to the former account and t3 has none, and all three have been idle for
  // exactly the limit. t4 and t5 were active at the present time, so they stay; the report does
  // not name them.
  Json report = rotate();
  EXPECT_EQ(report.dump(), R"({"from":null,"to":"b@x","retired":["t1","t2","t3"],"busy":[]})");
  auto rotated = events("agy-account-rotated");
  ASSERT_EQ(rotated.size(), 1u);
  EXPECT_EQ(rotated[0].payload, report);
  EXPECT_FALSE(rotated[0].target.has_value());  // to every window
  expect_ended({"t1", "t2", "t3"});
  // Signing in elsewhere does not restamp a running terminal: t4 keeps the account it was started
  // under.
  EXPECT_EQ(account_of("t4"), "a@x");
  EXPECT_EQ(account_of("t1"), "<gone>");

  // Once idle, the active ones go too; then there is nothing left to retire.
  *now += 120'000;
  // t4 and t5 were last active at the previous clock value, so this step brings them exactly to
  // the idle limit.
  EXPECT_EQ(rotate().dump(), R"({"from":null,"to":"b@x","retired":["t4","t5"],"busy":[]})");
  expect_ended({"t4", "t5"});
  EXPECT_EQ(rotate(), Json(nullptr));
  // The empty rotation announced nothing, so the count is still that of the two real ones.
  EXPECT_EQ(events("agy-account-rotated").size(), 2u);

  // The start itself rotates, in any letter case; only the exact name gets the project.
  EXPECT_EQ(start("t6", "agy"), "ARGV[--project][My App]");
  EXPECT_EQ(account_of("t6"), "b@x");
  h.log("cli-3.log", sign_in("c@x"));
  *now += 120'000;
  EXPECT_EQ(start("t7", "AGY"), "ARGV");
  rotated = events("agy-account-rotated");
  // The third event comes from the start of t7, with no call to rotate(): t6 was idle and signed
  // in as b@x, so it had to make way.
  ASSERT_EQ(rotated.size(), 3u);
  EXPECT_EQ(rotated[2].payload.dump(), R"({"from":null,"to":"c@x","retired":["t6"],"busy":[]})");
  expect_ended({"t6"});
  EXPECT_EQ(account_of("t7"), "c@x");

  // Starting a known id again starts nothing, but rotates and stamps again.
  h.log("cli-4.log", sign_in("d@x"));
  // Called directly because start() would find the first run's argument line in the recorded
  // output and take it for a new one.
  auto again = f.call("pty_start", {{"id", "t7"}, {"shell", "agy"}, {"cwd", project.string()}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(account_of("t7"), "d@x");
  // t7 was stamped c@x and so was stale, but the clock has not moved since it started. It is not
  // idle, so it survives and takes the new stamp.
  EXPECT_EQ(events("pty-exited", "t7").size(), 0u);
}

TEST_F(AgyTerminals, AccountsSwitchedBackLeaveTheFirstTerminalsStale) {
  EXPECT_EQ(start("a1", "agy"), "ARGV[--project][My App]");
  h.log("cli-2.log", sign_in("b@x"));
  // This call is needed even though it retires nothing: it lets the rotation see b@x. Without it
  // the change from a@x to b@x and back would go unnoticed, and a1 would still pass for current.
  EXPECT_EQ(rotate(), Json(nullptr));  // a1 is not idle yet
  h.log("cli-3.log", sign_in("a@x"));
  EXPECT_EQ(start("a2", "agy"), "ARGV[--project][My App]");
  *now += 120'000;
  // Both are signed in as a@x, but a1 started two accounts ago.
  EXPECT_EQ(rotate().dump(), R"({"from":null,"to":"a@x","retired":["a1"],"busy":[]})");
  expect_ended({"a1"});
  // a2 has been idle just as long, but it started after the last switch, so its epoch is current
  // and it stays.
  EXPECT_EQ(account_of("a2"), "a@x");
}

}  // namespace
}  // namespace velkor
