// Each agent's recorded stream (tests/fixtures/agent-streams/<agent>[-variant].jsonl) parsed line
// by line as a local run reads it and whole as a run over SSH does, against its golden file.
// VELKOR_WRITE_GOLDENS=1 writes the goldens instead, for review before they are committed.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_runs/step_test.h"
#include "support/temp_dir.h"
#include "text/text.h"
#include "tool_registry/tool_registry.h"

using namespace velkor::cli_sessions;
namespace fs = std::filesystem;

namespace {

const fs::path kStreams = VELKOR_AGENT_STREAMS;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// What a local run and an SSH run make of one recorded stream.
nlohmann::json reading_of(const std::string& agent, const std::string& text) {
  std::optional<std::string> session;
  std::optional<std::string> status;
  std::vector<CliContinueStep> by_line;
  for (const auto& l : lines_of(text)) {
    if (velkor::text::trim(l).empty()) continue;
    if (!session) session = extract_session_id(l);
    if (agent == "antigravity") {
      if (auto s = antigravity_turn_status(l)) status = s;
    }
    auto steps = parse_cli_line(agent, l);
    by_line.insert(by_line.end(), steps.begin(), steps.end());
  }
  nlohmann::json out;
  out["session"] = session ? nlohmann::json(*session) : nlohmann::json(nullptr);
  out["lines"] = nlohmann::json::parse(velkor::test::json_of(by_line));
  out["output"] = nlohmann::json::parse(velkor::test::json_of(parse_cli_output(agent, text)));
  if (agent == "antigravity") {
    const auto outcome = antigravity_outcome_step(status);
    out["outcome"] = outcome ? nlohmann::json::parse(velkor::test::json_of({*outcome})) : nlohmann::json::array();
  }
  return out;
}

TEST(AgentStreams, Goldens) {
  // Tool names as a fresh install has them.
  velkor::tool_registry::apply_overrides_json(std::nullopt);
  const bool write = std::getenv("VELKOR_WRITE_GOLDENS") != nullptr;
  std::size_t seen = 0;
  for (const auto& e : fs::directory_iterator(kStreams)) {
    if (e.path().extension() != ".jsonl") continue;
    const std::string stem = e.path().stem().string();
    const std::string agent = stem.substr(0, stem.find('-'));
    const auto got = reading_of(agent, velkor::test::read_file(e.path()));
    const auto golden = kStreams / (stem + ".golden.json");
    ++seen;
    if (write) {
      std::ofstream(golden) << got.dump(2) << "\n";
      continue;
    }
    const auto want = nlohmann::json::parse(velkor::test::read_file(golden), nullptr, false);
    ASSERT_FALSE(want.is_discarded()) << golden;
    EXPECT_EQ(got.dump(2), want.dump(2)) << stem;
  }
  EXPECT_EQ(seen, 17u);
}

// The recorded Claude turn: what the chat view gets of it, spelled out.
TEST(AgentStreams, ClaudeTurnKeepsItsToolResult) {
  velkor::tool_registry::apply_overrides_json(std::nullopt);
  const auto text = velkor::test::read_file(kStreams / "claude.jsonl");
  std::vector<CliContinueStep> steps;
  for (const auto& l : lines_of(text)) {
    auto s = parse_cli_line("claude", l);
    steps.insert(steps.end(), s.begin(), s.end());
  }
  std::vector<std::string> kinds;
  for (const auto& s : steps) {
    kinds.push_back(s.kind);
    EXPECT_NE(s.content.rfind("{\"type\"", 0), 0u) << "raw JSON in a step: " << s.content;
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"assistant", "tool", "tool_result", "assistant", "usage"}));
  EXPECT_EQ(steps[1].id, "toolu_01A");
  EXPECT_EQ(steps[1].tool, "run_command");
  EXPECT_EQ(steps[2].id, "toolu_01A");
  EXPECT_EQ(steps[2].output, "notes.txt");
  EXPECT_EQ(steps[2].success, true);
  EXPECT_NE(steps[4].content.find("\"cost\":0.01056"), std::string::npos) << steps[4].content;
}

}  // namespace
