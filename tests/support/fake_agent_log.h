#pragma once
// What the stand-in agent (tests/fixtures/agents/bin/fake-agent) wrote to $FAKE_LOG: one record
// per call, each field ended by a NUL.
#include <filesystem>
#include <string>
#include <vector>

namespace velkor::test {

struct FakeAgentCall {
  std::string name;  // the program name it was called by
  std::string cwd;   // its working folder, links resolved
  std::vector<std::string> args;
};

// Every call in the log, in order; a record cut short by a crash ends the list.
std::vector<FakeAgentCall> read_fake_agent_calls(const std::filesystem::path& log);

}  // namespace velkor::test
