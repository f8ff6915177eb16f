// The status check, the latest-version check and installs through the command bridge, against
// fake CLIs in a fake home.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "bridge/bridge_fixture.h"
#include "commands/cli_tools.h"
#include "commands/cli_tools_fixture.h"
#include "support/poll_until.h"

namespace velkor::commands::cli_tools {
namespace {

using namespace std::chrono_literals;
using test::AppShell;
using test::FakeTools;

// A bridge with the CLI tool commands registered. The counts in these tests rely on a new Tools
// starting with no stored list. Each test builds its FakeTools first, so the reverse order of
// destruction takes the bridge down before the fakes.
struct Tools {
  test::BridgeFixture bridge;
  Tools() { register_commands(bridge.table); }
  // Filters the sink's records down to the payloads of the progress events, keeping their order.
  // The records pile up over the life of the bridge, so a second check's events follow the first
  // one's.
  std::vector<Json> progress() const {
    std::vector<Json> out;
    for (const auto& r : bridge.sink->records())
      if (r.kind == "event" && r.name == "cli-tools-progress") out.push_back(r.payload);
    return out;
  }
};

// Keeps the list's order, so comparing the result with table_names() checks order and completeness
// together.
std::vector<std::string> names_of(const Json& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s["name"]);
  return out;
}

std::vector<std::string> table_names() {
  std::vector<std::string> out;
  for (const auto& row : checked_tools()) out.emplace_back(row.name);
  return out;
}

// The result refers into `list`, which has to outlive it; a temporary list would leave it
// dangling.
const Json& by_name(const Json& list, std::string_view name) {
  for (const auto& s : list)
    if (s["name"] == name) return s;
  // Static, so that a miss can return a reference that outlives the call. The value is null, not
  // an empty record.
  static const Json none;
  return none;
}

// The parameter is the shell the fake home offers, so each TEST_P below runs twice, with zsh and
// with only bash.
class StatusCheck : public testing::TestWithParam<AppShell> {};
INSTANTIATE_TEST_SUITE_P(Shells, StatusCheck, testing::Values(AppShell::WithZsh, AppShell::OnlyBash), test::shell_name);

TEST_P(StatusCheck, OneShellAnswersEveryToolThenTheListIsReusedUntilForced) {
  FakeTools fakes(GetParam());
  fakes.link_all_checked();
  test::ScopedEnv anthropic("ANTHROPIC_API_KEY", "");
  test::ScopedEnv gh("GH_TOKEN", "");
  test::ScopedEnv github("GITHUB_TOKEN", "");
  std::filesystem::create_directories(fakes.home / ".gemini");
  test::write_file(fakes.home / ".gemini" / "oauth_creds.json", "{}");
  // A directory where codex would have a file: the path exists, yet codex is expected below as
  // login_required, so existence alone must not count as signed in.
  std::filesystem::create_directories(fakes.home / ".codex" / "auth.json");
  Tools t;

  auto list = t.bridge.call("check_cli_tools", Json::object());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(names_of(*list), table_names());
  for (const auto& s : *list) {
    std::string name = s["name"];
    // The shared shell run yields the bare number: claude prints "2.0.14 (Claude Code)" and only
    // "2.0.14" is kept. The hanging-tool test below expects the whole line instead.
    std::string version = name == "claude" ? "2.0.14" : name == "sshpass" ? "1.10" : "1.2.3";
    EXPECT_EQ(s["installed"], true) << s;
    EXPECT_EQ(s["version"], version) << s;
    EXPECT_EQ(s["probe"], "ok") << s;
  }
  auto signin = [&](std::string_view name) {
    const auto& s = by_name(*list, name);
    return std::pair<Json, Json>{s["auth"], s["authDetail"]};
  };
  EXPECT_EQ(signin("claude"), (std::pair<Json, Json>{"signed_in", "ANTHROPIC_API_KEY"}));
  EXPECT_EQ(signin("opencode"), (std::pair<Json, Json>{"signed_in", "ANTHROPIC_API_KEY"}));
  EXPECT_EQ(signin("gemini"), (std::pair<Json, Json>{"signed_in", "~/.gemini/oauth_creds.json"}));
  EXPECT_EQ(signin("copilot"), (std::pair<Json, Json>{"signed_in", "GH_TOKEN"}));
  // Nothing found for a tool whose sign-in can be checked gives login_required; aider on the next
  // line gives unknown, which makes no claim either way.
  EXPECT_EQ(signin("codex"), (std::pair<Json, Json>{"login_required", nullptr}));
  EXPECT_EQ(signin("aider"), (std::pair<Json, Json>{"unknown", nullptr}));
  // The record's members, in their order.
  std::vector<std::string> keys;
  // The expected order is not alphabetical, so this holds only while Json keeps the order of
  // insertion.
  for (const auto& [k, v] : list->front().items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "installed", "version", "probe", "auth", "authDetail"}));

  auto events = t.progress();
  // 18 tools with two events each: one when the check starts, one when the tool is done.
  ASSERT_EQ(events.size(), 36u);
  for (std::size_t i = 0; i < 18; ++i) {
    // The first 18 events come in table order, before any tool is done. Comparing the dumped text
    // pins the order of the members too.
    EXPECT_EQ(events[i].dump(), Json({{"name", table_names()[i]},
                                      {"done", false},
                                      {"installed", nullptr},
                                      {"version", nullptr},
                                      {"probe", ""},
                                      {"auth", "unknown"},
                                      {"authDetail", nullptr}})
                                    .dump());
  }
  // Answers may come in any order, so they are gathered by name. 18 events giving 18 different
  // names means no tool is reported twice.
  std::set<std::string> answered;
  for (std::size_t i = 18; i < 36; ++i) {
    auto e = events[i];
    EXPECT_EQ(e["done"], true);
    answered.insert(e["name"].get<std::string>());
    // Without "done" the event has to equal the tool's record in the returned list, so a listener
    // to the events and the caller learn the same.
    e.erase("done");
    EXPECT_EQ(e, by_name(*list, e["name"].get<std::string>()));
  }
  EXPECT_EQ(answered.size(), 18u);

  // Each fake was started once, with its first flag.
  auto calls = fakes.calls();
  // The order in which the fakes were started is not part of the promise, so both sides are sorted
  // before they are compared.
  std::sort(calls.begin(), calls.end());
  std::vector<std::string> expected;
  for (const auto& row : checked_tools())
    expected.push_back(std::string(row.name) + " " + std::string(row.flags.front()));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(calls, expected);

  // An explicit false acts like a missing key: the stored list comes back with no new event (still
  // 36) and no fake started (still 18).
  auto again = t.bridge.call("check_cli_tools", {{"force", false}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *list);
  EXPECT_EQ(t.progress().size(), 36u);
  EXPECT_EQ(fakes.calls().size(), 18u);

  // A forced check does the whole work again: 36 + 36 events and 18 + 18 starts.
  auto forced = t.bridge.call("check_cli_tools", {{"force", true}});
  ASSERT_TRUE(forced) << forced.error();
  EXPECT_EQ(*forced, *list);
  EXPECT_EQ(t.progress().size(), 72u);
  EXPECT_EQ(fakes.calls().size(), 36u);
}

// The tools of the mixed machine: goose hangs on every flag, the rest answer in their own ways.
void mixed_machine(FakeTools& fakes) {
  // The three left out are not linked under their table names. Cursor and antigravity are linked
  // below as cursor-agent and agy, the latter in a directory of its own; aider stays absent.
  for (const auto& row : checked_tools()) {
    std::string name(row.name);
    if (name != "cursor" && name != "antigravity" && name != "aider") fakes.link(name);
  }
  fakes.link("npm");
  fakes.link("cursor-agent");
  fakes.link("agy", ".local/share/antigravity/bin/agy");
  fakes.behave("goose", test::kHang);
  // Codex answers only the bare word `version`. For other flags it prints an error and exits with
  // 2, so a probe must not take that text for a version and has to go on to the next flag.
  fakes.behave(
      "codex",
      "[ \"$1\" = version ] || { echo \"error: unexpected argument '$1'\"; exit 2; }\necho 'codex-cli 0.46.0'\n");
  fakes.behave("cursor-agent", "echo '2025.09.18-7ae6800'\n");
  fakes.behave("agy", "echo 'agy 1.4.2'\n");
  fakes.behave("pi", "[ \"$1\" = version ] || exit 1\necho 'pi 0.3.1'\n");
  // Success with no output: with no version line to show, crush is expected as missing despite its
  // exit code of 0.
  fakes.behave("crush", "exit 0\n");
}

// Goose keeps the shared run from finishing, so the versions must come from one probe per tool.
// The other tools still get their answers, and only goose is reported as timed out.
TEST_P(StatusCheck, AHangingToolSendsEveryToolToItsOwnProbe) {
  FakeTools fakes(GetParam());
  mixed_machine(fakes);
  Tools t;
  auto list = t.bridge.call("check_cli_tools", Json::object());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(names_of(*list), table_names());
  auto version = [&](std::string_view name) { return by_name(*list, name)["version"]; };
  auto probe = [&](std::string_view name) { return by_name(*list, name)["probe"]; };
  // Found by a probe of its own, a version line stays as the tool wrote it.
  EXPECT_EQ(version("codex"), "codex-cli 0.46.0");
  EXPECT_EQ(version("cursor"), "2025.09.18-7ae6800");
  EXPECT_EQ(version("antigravity"), "agy 1.4.2");
  EXPECT_EQ(version("pi"), "pi 0.3.1");
  EXPECT_EQ(version("claude"), "2.0.14 (Claude Code)");
  EXPECT_EQ(version("kilo"), "kilo v1.2.3-beta");
  for (auto name : {"crush", "aider"}) {
    EXPECT_EQ(probe(name), "missing") << name;
    EXPECT_EQ(version(name), nullptr) << name;
    EXPECT_EQ(by_name(*list, name)["installed"], false) << name;
  }
  // A timeout is kept apart from "missing", though both leave `installed` false.
  EXPECT_EQ(probe("goose"), "timeout");
  EXPECT_EQ(by_name(*list, "goose")["installed"], false);
  // Falling back to single probes repeats no events: still one start and one done for each of the
  // 18 tools.
  EXPECT_EQ(t.progress().size(), 36u);
  EXPECT_EQ(fakes.left_running(), std::vector<pid_t>{});
}

// Only claude of the 18 checked tools is linked, so 17 lookups fail, yet npm may be asked for its
// prefix just once.
TEST_P(StatusCheck, ToolsNotFoundAskTheNpmPrefixOnceACheck) {
  FakeTools fakes(GetParam());
  fakes.link("claude");
  fakes.link("npm");
  Tools t;
  auto list = t.bridge.call("check_cli_tools", Json::object());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(names_of(*list), table_names());
  EXPECT_EQ(by_name(*list, "claude")["version"], "2.0.14");
  for (auto name : {"kilo", "cursor", "antigravity"}) EXPECT_EQ(by_name(*list, name)["probe"], "missing") << name;
  auto calls = fakes.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "npm config get prefix"), 1);
}

TEST_P(StatusCheck, ACancelledCheckFailsAndLeavesTheEarlierListInPlace) {
  FakeTools fakes(GetParam());
  fakes.link_all_checked();
  Tools t;
  auto earlier = t.bridge.call("check_cli_tools", Json::object());
  ASSERT_TRUE(earlier) << earlier.error();
  // The log already holds a "goose --version" from the first check, so the wait below has to
  // search only past this point.
  const auto calls_before = fakes.calls().size();

  fakes.behave("goose", test::kHang);
  // Runs on its own thread because the call blocks until the check ends and this thread has to
  // cancel it. If an assertion leaves the test early, the future's destructor still waits for the
  // check.
  auto check = std::async(std::launch::async, [&] { return t.bridge.call("check_cli_tools", {{"force", true}}); });
  // Wait for goose to hold the batch.
  (void)test::poll_until(
      [&] {
        auto calls = fakes.calls();
        return std::find(calls.begin() + static_cast<long>(calls_before), calls.end(), "goose --version") !=
               calls.end();
      },
      test::kEventBound);
  ASSERT_TRUE(t.bridge.call("cancel_cli_tools", Json::object()));
  auto cancelled = check.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cancelled");

  auto events = t.progress();
  ASSERT_EQ(events.size(), 72u);
  std::map<std::string, int> done;
  // Start events add 0 and done events add 1, so each tool must be reported done exactly once even
  // though the check was cancelled. A listener is not left with a tool pending.
  for (std::size_t i = 36; i < 72; ++i) done[events[i]["name"]] += events[i]["done"] == true;
  for (const auto& name : table_names()) EXPECT_EQ(done[name], 1) << name;
  EXPECT_EQ(fakes.left_running(), std::vector<pid_t>{});

  // Goose still hangs, so a fresh check could not give the earlier list. Equality shows that the
  // cancelled check neither replaced nor dropped it.
  auto unforced = t.bridge.call("check_cli_tools", Json::object());
  ASSERT_TRUE(unforced) << unforced.error();
  EXPECT_EQ(*unforced, *earlier);

  // The mark is still set; the latest-version check does not heed it.
  auto latest = t.bridge.call("check_latest_version", {{"tool", "claude"}});
  ASSERT_TRUE(latest) << latest.error();
  EXPECT_EQ((*latest)["current"], "2.0.14");
}

TEST_P(StatusCheck, LatestVersionAgainstTheRegistries) {
  FakeTools fakes(GetParam());
  fakes.link("claude");
  fakes.link("opencode");
  fakes.link("npm");
  fakes.link("curl");
  // Answers only this exact query and reads the published version from a file, so each case below
  // can change it without redefining the fake.
  fakes.behave("npm", "[ \"$*\" = 'view @anthropic-ai/claude-code version' ] || exit 1\ncat \"$HOME/published\"\n");
  fakes.behave("curl", "echo '{\"tag_name\":\"v1.0.0\",\"name\":\"x\"}'\n");
  Tools t;
  struct Case {
    std::string published;
    bool update;
  };
  // Claude is installed as 2.0.14. The older 2.0.13 is what tells an ordered comparison from a
  // mere test for difference.
  for (const auto& c : std::vector<Case>{{"2.0.15", true}, {"2.0.14", false}, {"2.0.13", false}}) {
    test::write_file(fakes.home / "published", c.published + "\n");
    auto r = t.bridge.call("check_latest_version", {{"tool", "claude"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), Json({{"current", "2.0.14"}, {"latest", c.published}, {"update_available", c.update}}).dump());
  }

  auto opencode = t.bridge.call("check_latest_version", {{"tool", "opencode"}});
  ASSERT_TRUE(opencode) << opencode.error();
  // The release tag "v1.0.0" loses its "v". The installed 1.2.3 is newer, so no update is offered.
  EXPECT_EQ((*opencode)["latest"], "1.0.0");
  EXPECT_EQ((*opencode)["current"], "1.2.3");
  EXPECT_EQ((*opencode)["update_available"], false);
  auto curl = fakes.calls();
  EXPECT_NE(std::find(curl.begin(), curl.end(), "curl -fsSL https://api.github.com/repos/sst/opencode/releases/latest"),
            curl.end());

  const auto before = fakes.calls().size();
  // Tools with no version source answer null, which is not an error, and start no process.
  // "Claude" is among them because names are matched by letter case.
  for (const char* tool : {"mimo", "muse", "antigravity", "Claude"}) {
    auto none = t.bridge.call("check_latest_version", {{"tool", tool}});
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, nullptr) << tool;
  }
  EXPECT_EQ(fakes.calls().size(), before);
}

TEST_P(StatusCheck, AnInstallRetriedWithForceEmptiesTheCache) {
  FakeTools fakes(GetParam());
  fakes.link_all_checked();
  Tools t;
  ASSERT_TRUE(t.bridge.call("check_cli_tools", Json::object()));
  // Only the exact plain command and the same one with --force are known. The first fails with
  // EEXIST, the failure that calls for the forced retry.
  fakes.behave(
      "npm",
      "case \"$*\" in\n"
      "  'install -g --ignore-scripts @earendil-works/pi-coding-agent') echo 'npm error code EEXIST'; exit 1 ;;\n"
      "  'install -g --ignore-scripts @earendil-works/pi-coding-agent --force') echo 'added 1 package' ;;\n"
      "  *) exit 1 ;;\n"
      "esac\n");
  auto r = t.bridge.call("run_install", {{"tool", "pi"}, {"platform", "linux"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["success"], true) << *r;
  std::string output = (*r)["output"];
  // The output opens with where the tool was found and then holds both attempts, the failed one
  // first.
  EXPECT_TRUE(output.starts_with("[resolved binaries] " + (fakes.fakebin / "pi").string() + "\n")) << output;
  EXPECT_NE(output.find("npm error code EEXIST\n"), std::string::npos) << output;
  EXPECT_TRUE(output.ends_with("added 1 package\n")) << output;

  // The next unforced check asks the tools again.
  const auto before = fakes.calls().size();
  ASSERT_TRUE(t.bridge.call("check_cli_tools", Json::object()));
  // `before` is counted after the install, so npm's own runs do not add to it. Had the list been
  // reused, the count would not have moved.
  EXPECT_GT(fakes.calls().size(), before);
}

TEST_P(StatusCheck, AnInstallPastItsBoundIsKilledWithWhatItStartedAndNotRetried) {
  FakeTools fakes(GetParam());
  fakes.link("npm");
  fakes.link("pi");
  // Prints the very error that would bring a forced retry and then hangs, so the test can show
  // that a timeout rules the retry out.
  fakes.behave("npm", std::string("echo 'npm error code EEXIST'\n") + test::kHang);
  Tools t;
  auto r = t.bridge.call("run_install", {{"tool", "pi"}, {"platform", "linux"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["success"], false);
  std::string output = (*r)["output"];
  auto line = output.find("~ ~ ~ [timed out after 1s \u2014 process was killed] ~ ~ ~\n");
  auto text = output.find("npm error code EEXIST");
  ASSERT_NE(line, std::string::npos) << output;
  ASSERT_NE(text, std::string::npos) << output;
  // The timeout notice goes ahead of what the process had printed, and that partial output is
  // kept.
  EXPECT_LT(line, text);
  for (const auto& call : fakes.calls()) EXPECT_EQ(call.find("--force"), std::string::npos) << call;
  EXPECT_EQ(fakes.left_running(), std::vector<pid_t>{});
}

TEST_P(StatusCheck, AnInstallKeepsAllItsOutput) {
  FakeTools fakes(GetParam());
  fakes.link("npm");
  // Writes 1048576 bytes (1 MiB) without a line break to stdout, then the ending to stderr, and
  // fails without EEXIST.
  fakes.behave("npm", "head -c 1048576 /dev/zero | tr '\\0' x\necho ' and the end' >&2\nexit 1\n");
  Tools t;
  auto r = t.bridge.call("run_install", {{"tool", "pi"}, {"platform", "linux"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["success"], false);
  std::string output = (*r)["output"];
  // Pi is not linked here, so there is no binary to name and the line is left out. A failure
  // prints just 200 characters, not the whole megabyte.
  EXPECT_EQ(output.find("[resolved binaries]"), std::string::npos) << output.substr(0, 200);
  // One unbroken match proves that nothing was cut and that stderr follows stdout in the order
  // written.
  EXPECT_NE(output.find(std::string(1 << 20, 'x') + " and the end\n"), std::string::npos) << output.size();
}

TEST(Install, UnknownToolsStartNothing) {
  FakeTools fakes(AppShell::WithZsh);
  fakes.link("npm");
  Tools t;
  // The name must match a known tool exactly: "Claude" fails by its capital, and npm is refused
  // although it is linked.
  for (const char* tool : {"Claude", "npm", ""}) {
    auto r = t.bridge.call("run_install", {{"tool", tool}, {"platform", "linux"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("Unknown: ") + tool);
  }
  // A known tool can be refused as well, for its platform, with a text that tells the user what to
  // do instead.
  auto refused = t.bridge.call("run_install", {{"tool", "goose"}, {"platform", "Windows"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Goose ships a Unix installer only in this app. Use its Windows release or WSL.");
  EXPECT_TRUE(fakes.calls().empty());
}

}  // namespace
}  // namespace velkor::commands::cli_tools
