// cli_tool_contract_lock over lock files named by the environment, and cli_tool_contract_reprobe
// over fake agent CLIs on PATH, both through the dispatcher.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/bridge_fixture.h"
#include "commands/cli_tools.h"
#include "support/poll_until.h"
#include "support/proc.h"
#include "support/temp_dir.h"
#include "tool_contract_probe/tool_contract_probe.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The agent name is spliced into the JSON text unescaped, so it must be a plain name without
// quotes or backslashes. Nothing else follows the agent: binaryName stays "claude" in a row for
// "amp". The row holds every key the command gives back and starts out not stale, so a test copies
// it and changes the one thing it is about.
Json row_json(const std::string& agent) {
  return Json::parse(R"({"agent":")" + agent + R"(","binaryName":"claude","binary":"/usr/bin/claude","version":"1.0",
    "probeDate":"2026-12-16","present":true,"eventPath":null,"schemaHash":"","schemaSource":"","observedKeys":[],
    "envelopeOk":null,"enableArgs":["-p"],"resumeFlag":"--resume",
    "policy":{"allow":["--allowedTools"],"deny":[],"style":"csv"},"helpChecked":true,"helpOk":true,
    "missingFlags":[],"probeRan":false,"steps":0,"stale":false,"staleReasons":[]})");
}

// Wraps rows in a lock the reader accepts; schemaVersion 1 is the accepted value, since the same
// lock with 2 gives the unavailable view. generatedAt and regenerate come back unchanged from a
// readable lock, so the values here are the ones the tests look for.
Json lock_json(Json rows) {
  Json j = Json::object();
  j["schemaVersion"] = 1;
  j["generatedAt"] = "2026-12-16T08:42:07Z";
  j["platform"] = "linux-x86_64";
  j["regenerate"] = "make tool-lock";
  j["rows"] = std::move(rows);
  return j;
}

// The members depend on one another in the order they are declared: file is built from tmp, and
// env from file. Moving env above file would read a path that is not constructed yet.
class ContractLock : public ::testing::Test {
 protected:
  void SetUp() override { commands::cli_tools::register_commands(bridge.table); }
  // Replaces the lock file and then asks the command, so one test can read several locks in turn.
  // A failed call is reported and gives a null value, which keeps the error from being
  // dereferenced as an answer.
  Json read_with(const std::string& text) {
    test::write_file(file, text);
    auto r = bridge.call("cli_tool_contract_lock", Json::object());
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Json();
  }
  test::TempDir tmp;
  fs::path file = tmp / "lock.json";
  // The blanks, tab and newline around the path are there on purpose: the tests compare the
  // answer's path with file.string(), so they hold only if the variable's value is trimmed.
  test::ScopedEnv env{"VELKOR_TOOL_REGISTRY_LOCK", (" \t" + file.string() + " \n").c_str()};
  test::BridgeFixture bridge;
};

// One flaw anywhere refuses the whole lock, never just the row it sits in, and nothing is carried
// over from the file. Its platform is "linux-x86_64", yet the answer's platform is empty. The call
// itself still succeeds, with available false as the sign.
TEST_F(ContractLock, UnreadableLocksGiveTheUnavailableView) {
  auto claude = row_json("claude");
  Json no_binary_name = claude;
  no_binary_name.erase("binaryName");
  Json wrong_type = claude;
  // Still valid JSON and still a number, so this case fails only because a step count below zero
  // is refused.
  wrong_type["steps"] = -1;
  Json version_two = lock_json(Json::array({claude}));
  version_two["schemaVersion"] = 2;
  Json no_rows = lock_json(Json::array());
  no_rows.erase("rows");
  const std::string good = lock_json(Json::array({claude})).dump();

  // Most cases start from a readable lock and spoil one thing. For the repeated key, the closing
  // brace is cut off the good text and a second "platform" with a new brace is put in its place.
  // The UTF-8 case is a complete lock followed by a blank and one stray byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"schemaVersion 2", version_two.dump()},
      {"a row without binaryName", lock_json(Json::array({no_binary_name})).dump()},
      {"a negative step count", lock_json(Json::array({wrong_type})).dump()},
      {"no rows", no_rows.dump()},
      {"a key named twice", good.substr(0, good.size() - 1) + R"(,"platform":"x"})"},
      {"not JSON", "{"},
      {"not UTF-8", lock_json(Json::array()).dump() + " \xff"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    // The whole answer is compared, so a field added to the view has to be added here too. The
    // regenerate hint is the built-in one, because the file's own "make tool-lock" is not taken
    // from a refused lock.
    EXPECT_EQ(read_with(text), Json::parse(R"({"available":false,"source":"lock-file","path":")" + file.string() +
                                           R"(","generatedAt":"","platform":"","regenerate":")" +
                                           std::string(tool_contract_probe::kRegenerateHint) +
                                           R"(","staleCount":0,"skippedCount":0,"rows":[]})"));
  }
  // A lock that does not exist is treated like an unreadable one: an answer instead of an error,
  // still naming the path that was tried.
  fs::remove(file);
  auto missing = bridge.call("cli_tool_contract_lock", Json::object());
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["available"], false);
  EXPECT_EQ((*missing)["path"], file.string());
}

TEST_F(ContractLock, RowsAreJudgedOnlyWhenTheirAgentIsUnknown) {
  // Agent names are compared exactly, so "Claude" is unknown although "claude" is known. The row
  // says stale false in the file, and the reader turns that to true with the reason
  // "unknown-agent".
  Json capital = row_json("Claude");
  // This agent is unknown too, but its row is already stale with a reason of its own. That reason
  // is kept and "unknown-agent" is not added to it.
  Json stale_unknown = row_json("zed");
  stale_unknown["stale"] = true;
  stale_unknown["staleReasons"] = Json::array({"version-unreadable"});
  Json absent = row_json("codex");
  absent["present"] = false;
  // eventPath and envelopeOk may be left out and then read as null, unlike binaryName, whose
  // absence refuses the lock.
  absent.erase("eventPath");
  absent.erase("envelopeOk");
  absent["extra"] = Json::object({{"nested", 1}});
  Json known_stale = row_json("amp");
  known_stale["stale"] = true;  // taken as it stands, reasons or not
  Json lock = lock_json(Json::array({row_json("claude"), capital, stale_unknown, absent, known_stale}));
  lock["comment"] = "extra keys are passed over";

  Json view = read_with(lock.dump(2));
  EXPECT_EQ(view["available"], true);
  EXPECT_EQ(view["source"], "lock-file");
  EXPECT_EQ(view["path"], file.string());
  EXPECT_EQ(view["generatedAt"], "2026-12-16T08:42:07Z");
  EXPECT_EQ(view["regenerate"], "make tool-lock");
  // The three stale rows are "Claude" and "zed", both unknown, and "amp", marked so in the file.
  // The one skipped row is "codex", which is not present; being absent does not make it stale.
  EXPECT_EQ(view["staleCount"], 3);
  EXPECT_EQ(view["skippedCount"], 1);
  const Json& rows = view["rows"];
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], row_json("claude"));
  EXPECT_EQ(rows[1]["stale"], true);
  EXPECT_EQ(rows[1]["staleReasons"], Json::array({"unknown-agent"}));
  EXPECT_EQ(rows[2]["staleReasons"], Json::array({"version-unreadable"}));
  EXPECT_TRUE(rows[3]["eventPath"].is_null());
  EXPECT_TRUE(rows[3]["envelopeOk"].is_null());
  EXPECT_FALSE(rows[3].contains("extra"));
  EXPECT_EQ(rows[4]["staleReasons"], Json::array());
  // The answer keeps the record's key order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : rows[3].items()) keys.push_back(k);
  EXPECT_EQ(keys.front(), "agent");
  // Counted from zero, the keys are agent, binaryName, binary, version, probeDate, present,
  // eventPath. This row had no eventPath in the file, so its place comes from the order in which
  // the answer is written and not from the input.
  EXPECT_EQ(keys[6], "eventPath");
  EXPECT_EQ(keys.back(), "staleReasons");
  EXPECT_EQ(view.begin().key(), "available");

  // An empty list of rows is a readable lock, while a lock without the "rows" key is not.
  Json empty = read_with(lock_json(Json::array()).dump());
  EXPECT_EQ(empty["available"], true);
  EXPECT_EQ(empty["staleCount"], 0);
  EXPECT_EQ(empty["skippedCount"], 0);
}

// A variable holding nothing but blanks counts as not set, and the last check gets the same path
// with the variable given as null.
TEST(LockPath, BlanksOnlyFallsBackToTheCommittedLockBesideTheSources) {
  test::ScopedEnv env("VELKOR_TOOL_REGISTRY_LOCK", " \t ");
  test::BridgeFixture bridge;
  commands::cli_tools::register_commands(bridge.table);
  auto view = bridge.call("cli_tool_contract_lock", Json::object());
  ASSERT_TRUE(view);
  const std::string path = (*view)["path"];
  // Only the end of the path is fixed, since what comes before it depends on where the sources
  // were checked out.
  EXPECT_TRUE(path.ends_with("src/../tools/tool-registry.lock.json")) << path;
  // The lock `make tool-lock` wrote and the repository keeps is one this build reads.
  EXPECT_EQ((*view)["available"], true);
  // The committed lock has one row for each headless claim. Adding or dropping a claim without
  // writing the lock again fails here.
  EXPECT_EQ((*view)["rows"].size(), tool_registry::HEADLESS_CLAIMS.size());

  // This object is declared after env and therefore destroyed before it, so the two changes to the
  // same variable are undone in reverse order.
  test::ScopedEnv unset("VELKOR_TOOL_REGISTRY_LOCK", nullptr);
  EXPECT_EQ(tool_contract_probe::lock_path(), path);
}

// Looks at the registration alone and runs neither command, which is why a bare table is enough.
// The two null checks are fatal because the lines after them dereference what find returned.
TEST(CliToolsTable, TheInterfaceSeesTheLockSyncAndTheReprobeAsync) {
  bridge::CommandTable table;
  commands::cli_tools::register_commands(table);
  ASSERT_NE(table.find("cli_tool_contract_lock"), nullptr);
  ASSERT_NE(table.find("cli_tool_contract_reprobe"), nullptr);
  EXPECT_EQ(table.find("cli_tool_contract_lock")->lane, bridge::Lane::Sync);
  EXPECT_EQ(table.find("cli_tool_contract_reprobe")->lane, bridge::Lane::Async);
  // Neither may take the settings lane: one reads a file, the other runs programs for minutes.
  EXPECT_EQ(table.find("cli_tool_contract_lock")->runs.queue, bridge::Queue::Pool);
  EXPECT_EQ(table.find("cli_tool_contract_reprobe")->runs.queue, bridge::Queue::Pool);
}

// ---- Reprobe over fake CLIs ----------------------------------------------------------------

// A short synchronous command of the settings lane, where the reprobe must not run.
Result<std::string> settings_echo() { return std::string("ok"); }

// Every fake CLI is a link to the one program VELKOR_FAKE_AGENT, and the shared log tells the runs
// apart by the name each was started under. As in the fixture above, the members are declared in
// the order they need one another: tmp, then the paths, then the environment made from them.
class Reprobe : public ::testing::Test {
 protected:
  void SetUp() override {
    commands::cli_tools::register_commands(bridge.table);
    bridge.table.add<&settings_echo>("settings_echo", bridge::Lane::Sync);
    fs::create_directories(home);
    fs::create_directories(folder1);
    fs::create_directories(folder2);
    // A claude without an execute bit first on PATH is passed over.
    test::write_file(folder1 / "claude", "#!/bin/sh\necho never\n");
    ::chmod((folder1 / "claude").c_str(), 0644);
    // A decoy: the agent "cursor" is run through a binary called "agent", so this link must be
    // neither found nor started, although it stands in the first folder.
    link(folder1 / "cursor");
    // crush, cline, pi and mimo are left out on purpose. They are the four absent agents that the
    // skipped count expects.
    for (const char* name :
         {"agent", "claude", "copilot", "opencode", "codex", "gemini", "amp", "aider", "goose", "kilo", "muse"}) {
      link(folder2 / name);
    }
    // Goose's help does not end by itself, so the reprobe takes as long as this bound allows. One
    // second keeps the tests short.
    tool_contract_probe::set_run_bound(1s);
  }
  // The bound outlives the fixture, so without this the tests that run later in the same process
  // would get one second as well.
  void TearDown() override { tool_contract_probe::set_run_bound(tool_contract_probe::kDefaultRunBound); }

  static void link(const fs::path& at) { fs::create_symlink(VELKOR_FAKE_AGENT, at); }

  Json reprobe() {
    auto r = bridge.call("cli_tool_contract_reprobe", Json::object());
    EXPECT_TRUE(r);
    return r ? *r : Json();
  }
  // Returns a reference into view, which must therefore stay alive and unchanged while the row is
  // in use. When no agent matches, the test is marked failed and a static null value is returned,
  // so the reference never dangles.
  static const Json& row(const Json& view, const std::string& agent) {
    for (const auto& r : view["rows"]) {
      if (r["agent"] == agent) return r;
    }
    static const Json none;
    ADD_FAILURE() << "no row for " << agent;
    return none;
  }
  std::string log() const { return test::read_file(log_file); }

  test::TempDir tmp;
  fs::path home = tmp / "home", folder1 = tmp / "one", folder2 = tmp / "two", log_file = tmp / "fake.log";
  test::ScopedEnv home_env{"HOME", home.c_str()};
  test::ScopedEnv path_env{"PATH", (folder1.string() + ":" + folder2.string() + ":/usr/bin:/bin").c_str()};
  test::ScopedEnv log_env{"FAKE_LOG", log_file.c_str()};
  test::ScopedEnv muse_env{"FAKE_MUSE", "ok"};
  // No file exists at this path until a test writes one. The reprobe answers without it and merely
  // names it as the path.
  test::ScopedEnv lock_env{"VELKOR_TOOL_REGISTRY_LOCK", (tmp / "lock.json").c_str()};
  test::BridgeFixture bridge;
};

TEST_F(Reprobe, JudgesEachInstalledCliWhileOtherCommandsGoOn) {
  // The reprobe waits on other programs for seconds: it must not hold up a synchronous command.
  std::atomic<bool> answered{false};
  // Starts out as an error, so an answer that never arrived cannot pass for a good one.
  Result<Json> answer = fail("no answer");
  // The callback stores the answer first and sets the atomic flag after it. A reader that has seen
  // the flag true can then read the answer without a lock.
  bridge.d().invoke("cli_tool_contract_reprobe", {}, [&](Result<Json> r) {
    answer = std::move(r);
    answered = true;
  });
  (void)test::poll_until([&] { return log().find("goose-group") != std::string::npos; }, test::kEventBound);
  // The log line shows that goose has been started. Its help now hangs until the one-second bound,
  // and that is the time in which the next two commands must be answered.
  ASSERT_NE(log().find("goose-group"), std::string::npos) << log();
  auto settings = bridge.call("settings_echo", Json::object());
  ASSERT_TRUE(settings);
  // There is no lock file yet, so this is the unavailable view. What counts is that the command
  // answers while the reprobe is still running.
  auto lock = bridge.call("cli_tool_contract_lock", Json::object());
  ASSERT_TRUE(lock);
  // Had either command queued behind the reprobe, the flag would be true by now.
  EXPECT_FALSE(answered.load()) << "the synchronous commands' answers waited for the reprobe";
  (void)test::poll_until([&] { return answered.load(); }, test::kEventBound);
  ASSERT_TRUE(answered.load());
  ASSERT_TRUE(answer) << answer.error();
  const Json view = *answer;

  EXPECT_EQ(view["available"], true);
  EXPECT_EQ(view["source"], "live-probe");
  EXPECT_EQ(view["path"], (tmp / "lock.json").string());
  EXPECT_EQ(view["platform"], "linux-x86_64");
  EXPECT_EQ(view["regenerate"], std::string(tool_contract_probe::kRegenerateHint));
  EXPECT_EQ(view["rows"].size(), 15u);
  // The five are claude, gemini, amp, aider and goose, those with a reason in the table below. The
  // four skipped ones have an empty binary there, and they still get a row among the fifteen.
  EXPECT_EQ(view["staleCount"], 5);
  EXPECT_EQ(view["skippedCount"], 4);

  struct Expect {
    std::string agent, binary, version;
    std::vector<std::string> reasons;
  };
  const std::string one = folder1.string() + "/", two = folder2.string() + "/";
  // Compared with the answer by index, so the order here must be that of the rows. Claude is
  // expected in the second folder because the first folder's file cannot be executed.
  const std::vector<Expect> expected = {
      {"claude", two + "claude", "2.0.14 (Claude Code)", {"missing-flag:--disallowedTools"}},
      {"copilot", two + "copilot", "copilot 0.0.339", {}},
      {"opencode", two + "opencode", "opencode 1.0.0", {}},
      {"codex", two + "codex", "codex-cli 0.46.0", {}},
      {"gemini", two + "gemini", "0.9.0", {"missing-flag:--resume"}},
      {"cursor", two + "agent", "agent 1.0.0", {}},
      {"crush", "", "", {}},
      {"amp", two + "amp", "amp 1.0.0", {"help-unavailable"}},
      {"aider", two + "aider", "", {"version-unreadable"}},
      {"goose", two + "goose", "goose 1.0.0", {"help-unavailable"}},
      {"cline", "", "", {}},
      {"pi", "", "", {}},
      {"kilo", two + "kilo", "kilo 1.0.0", {}},
      {"mimo", "", "", {}},
      {"muse", two + "muse", "muse 1.0.0", {}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& e = expected[i];
    const Json& r = view["rows"][i];
    SCOPED_TRACE(e.agent);
    EXPECT_EQ(r["agent"], e.agent);
    EXPECT_EQ(r["binary"], e.binary);
    EXPECT_EQ(r["present"], !e.binary.empty());
    EXPECT_EQ(r["version"], e.version);
    EXPECT_EQ(r["staleReasons"], Json(e.reasons));
    EXPECT_EQ(r["stale"], !e.reasons.empty());
    // Muse is the one agent here with a stream schema to check, so its row has these fields filled
    // and is examined separately below.
    if (e.agent != "muse") {
      EXPECT_TRUE(r["eventPath"].is_null());
      EXPECT_TRUE(r["envelopeOk"].is_null());
      EXPECT_EQ(r["schemaHash"], "");
    }
  }
  // The policy keeps the deny flag although the help lacks it: policy says what is claimed,
  // missingFlags what the help text did not bear out.
  EXPECT_EQ(row(view, "claude")["missingFlags"], Json::array({"--disallowedTools"}));
  EXPECT_EQ(row(view, "claude")["policy"],
            Json::parse(R"({"allow":["--allowedTools"],"deny":["--disallowedTools"],"style":"csv"})"));
  // The help was tried but could not be read. No flag is then called missing, since there was no
  // text to look in; "help-unavailable" is the sole reason.
  EXPECT_EQ(row(view, "amp")["helpChecked"], true);
  EXPECT_EQ(row(view, "amp")["helpOk"], false);
  EXPECT_EQ(row(view, "amp")["missingFlags"], Json::array());
  EXPECT_EQ(row(view, "crush")["helpChecked"], false);
  EXPECT_EQ(row(view, "crush")["binaryName"], "crush");

  const Json& muse = row(view, "muse");
  EXPECT_EQ(muse["probeRan"], true);
  EXPECT_EQ(muse["envelopeOk"], true);
  EXPECT_EQ(muse["steps"], 1);
  // An empty path differs from null: muse has an event path and it is empty, while the other
  // agents' rows have none.
  EXPECT_EQ(muse["eventPath"], "");
  EXPECT_EQ(muse["observedKeys"],
            Json::parse(R"(["id","payload","payload_type","record_type","schema_version","sequence","stream"])"));
  // The same hash that probe_test.cpp gets from the schema's own envelope keys, so the keys seen
  // in the stream are exactly the declared seven.
  EXPECT_EQ(muse["schemaHash"], "fnv1a64:097a24860d5f6b7d");
  EXPECT_EQ(muse["schemaSource"], "observed");

  // What ran: codex's version only at its third try, never folder 1's claude, cursor as agent.
  const std::string ran = log();
  // The three lines must stand next to one another, which proves the order of the tries and that
  // each one before the last was given up.
  EXPECT_NE(ran.find("codex --version\ncodex -v\ncodex version\n"), std::string::npos) << ran;
  EXPECT_NE(ran.find("agent --help"), std::string::npos);
  EXPECT_EQ(ran.find("cursor "), std::string::npos);
  EXPECT_NE(ran.find("muse exec --provider echo --json --no-session-log velkor probe"), std::string::npos);

  // Goose's help was stopped at the bound with everything it started.
  auto at = ran.find("goose-group ");
  // 12 is the length of "goose-group " with its blank, so the number starts right there; stoi
  // stops at the first character that is not a digit.
  const pid_t group = std::stoi(ran.substr(at + 12));
  std::vector<pid_t> left;
  // Killed processes can take a moment to leave the process table, so the list is built anew every
  // 10 ms until it is empty or the time is up. Zombies are not counted: they have already ended
  // and just wait to be reaped.
  for (const auto until = std::chrono::steady_clock::now() + test::kEventBound;
       std::chrono::steady_clock::now() < until;) {
    left.clear();
    for (const auto& p : test::all_proc_stats()) {
      if (p.pgrp == group && p.state != 'Z') left.push_back(p.pid);
    }
    if (left.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " processes of goose's group left";
}

// Runs the probe directly and saves its text where the environment points, so writer and reader
// are checked against each other. The rows include absent agents and null fields, which must
// survive the trip too.
TEST_F(Reprobe, TheLockThatToolLockWritesReadsBackWithTheSameRows) {
  const auto probed = tool_contract_probe::generate_lock();
  test::write_file(tmp / "lock.json", tool_contract_probe::lock_text(probed));
  auto r = bridge.call("cli_tool_contract_lock", Json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["available"], true);
  EXPECT_EQ((*r)["source"], "lock-file");
  EXPECT_EQ((*r)["generatedAt"], probed.generatedAt);
  EXPECT_EQ((*r)["staleCount"], probed.staleCount);
  EXPECT_EQ((*r)["rows"], Json(probed.rows));
}

TEST_F(Reprobe, AnEmptyPathEntryIsTheWorkingFolder) {
  // The empty entry is the one between the two colons. This value hides the fixture's PATH for the
  // rest of the test, so claude can be found through the working folder alone.
  test::ScopedEnv path("PATH", "/nonexistent::/usr/bin:/bin");
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process, so it is put back directly after the probe
  // and before the checks.
  fs::current_path(folder2);
  // The first claim is claude's. Another order of the claims would make this probe a different
  // agent.
  const auto row = tool_contract_probe::probe_claim(tool_registry::HEADLESS_CLAIMS[0], "2026-12-16");
  fs::current_path(before);
  // Found through an empty entry, the binary is the bare name with no folder in front.
  EXPECT_EQ(row.binary, "claude");
  EXPECT_EQ(row.version, "2.0.14 (Claude Code)");
  EXPECT_EQ(row.probeDate, "2026-12-16");
  EXPECT_EQ(row.staleReasons, std::vector<std::string>{"missing-flag:--disallowedTools"});
}

TEST_F(Reprobe, MuseEnvelopeThatBreaksAndMuseMissing) {
  test::ScopedEnv oops("FAKE_MUSE", "oops");
  Json view = reprobe();
  const Json& broken = row(view, "muse");
  EXPECT_EQ(broken["envelopeOk"], false);
  EXPECT_EQ(broken["steps"], 1);
  EXPECT_EQ(broken["staleReasons"], Json::array({"envelope-mismatch"}));
  // The usual five stale agents and muse.
  EXPECT_EQ(view["staleCount"], 6);

  fs::remove(folder2 / "muse");
  // The assignment replaces the rows that broken refers to, so broken must not be read from here
  // on.
  view = reprobe();
  const Json& missing = row(view, "muse");
  EXPECT_EQ(missing["present"], false);
  EXPECT_TRUE(missing["envelopeOk"].is_null());
  EXPECT_EQ(missing["probeRan"], false);
  EXPECT_EQ(missing["eventPath"], "");
  // With nothing run there are no observed keys, and the summary falls back to the declared
  // schema. Its hash differs from the observed one even for the same tool.
  EXPECT_EQ(missing["schemaSource"], "declared");
  EXPECT_EQ(missing["schemaHash"], "fnv1a64:199f1d1ab0c8495e");
  EXPECT_EQ(missing["observedKeys"], Json::array());
  EXPECT_EQ(view["skippedCount"], 5);
}

}  // namespace
}  // namespace velkor
