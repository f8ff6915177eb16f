// Headless turns through the dispatcher, with the stand-in agent linked under each program name
// in a HOME of the test's own: what the turn answers, the events it streams, how it fails, and
// its stop.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <sys/wait.h>

#include <fstream>
#include <future>
#include <thread>

#include "bridge/bridge_fixture.h"
#include "commands/cli_sessions.h"
#include "support/agent_home.h"
#include "support/poll_until.h"
#include "support/proc.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;
namespace cmd = commands::cli_sessions;
namespace engine = velkor::cli_sessions;
using test::AgentHome;
using test::ScopedEnv;

// The argument vectors the stand-in logged: program name, folder, then the arguments.
struct Call {
  std::string name;
  std::string cwd;
  std::vector<std::string> args;
};

std::vector<Call> read_calls(const std::filesystem::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < all.size();) {
    auto nul = all.find('\0', at);
    if (nul == std::string::npos) break;
    fields.push_back(all.substr(at, nul - at));
    at = nul + 1;
  }
  std::vector<Call> calls;
  for (std::size_t i = 0; i + 3 <= fields.size();) {
    Call c{fields[i], fields[i + 1], {}};
    const auto n = static_cast<std::size_t>(std::stoul(fields[i + 2]));
    for (std::size_t k = 0; k < n && i + 3 + k < fields.size(); ++k) c.args.push_back(fields[i + 3 + k]);
    i += 3 + n;
    calls.push_back(std::move(c));
  }
  return calls;
}

class Turns : public ::testing::Test {
 protected:
  Turns() {
    cmd::register_commands(bridge.table);
    std::filesystem::create_directories(bin);
    for (const char* name : {"claude", "codex", "opencode", "cline", "copilot", "muse", "agy", "gemini", "kilo",
                             "amp", "agent", "mimo"}) {
      std::filesystem::create_symlink(VELKOR_FAKE_AGENT, bin / name);
    }
    std::filesystem::create_directories(work);
  }
  ~Turns() override { cmd::set_limits({}); }

  // The stand-in's scenario for the next turns.
  void scenario(const std::string& text) { test::write_file(scenario_file, text); }
  Result<Json> turn(Json args) {
    if (!args.contains("path")) args["path"] = work.string();
    if (!args.contains("message")) args["message"] = "hi";
    return bridge.call("cli_continue_session", std::move(args));
  }
  // The turn's events, each as op, partId, kind and the values that are not null.
  std::vector<std::string> events(std::string_view request_id) const {
    std::vector<std::string> out;
    for (const auto& r : bridge.sink->events("cli-continue-step")) {
      const auto& p = r.payload;
      if (p["requestId"] != request_id) continue;
      std::string s = p["op"].get<std::string>();
      s += " " + (p["partId"].is_null() ? std::string("-") : p["partId"].get<std::string>());
      if (!p["kind"].get<std::string>().empty()) s += " " + p["kind"].get<std::string>();
      for (const char* key : {"delta", "tool", "success", "output", "sessionId"}) {
        if (!p[key].is_null()) s += std::string(" ") + key + "=" + p[key].dump();
      }
      out.push_back(s);
    }
    return out;
  }

  AgentHome home;
  test::TempDir tmp;
  std::filesystem::path bin = home.home() / ".local/bin";
  std::filesystem::path work = home.home() / "work";
  std::filesystem::path log = tmp.path() / "fake.log";
  std::filesystem::path scenario_file = tmp.path() / "scenario";
  ScopedEnv fake_log{"FAKE_LOG", log.c_str()};
  ScopedEnv fake_scenario{"FAKE_SCENARIO", scenario_file.c_str()};
  ScopedEnv no_agy_override{"TARNIX_AGY_BIN", nullptr};
  ScopedEnv path{"PATH", "/usr/bin:/bin"};
  test::BridgeFixture bridge;
};

TEST_F(Turns, TextAgentLinesStayOneStepEach) {
  scenario("  hello  \n\nworld\n");
  auto r = turn({{"requestId", "r1"}, {"agent", "Codex"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json::parse(R"([{"kind":"assistant","content":"  hello  ","tool":null,"success":null},
                                 {"kind":"assistant","content":"world","tool":null,"success":null}])"))
      << r->dump();
  auto calls = read_calls(log);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "codex");
  EXPECT_EQ(calls[0].cwd, std::filesystem::canonical(work).string());
  for (auto& e : events("r1")) std::cerr << e << "\n";
}

}  // namespace
}  // namespace velkor
