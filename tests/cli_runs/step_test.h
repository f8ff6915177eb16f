/*
 * Tests write steps as short brace lists, which become real steps and then the JSON text that is
 * compared.
 */
#pragma once
// Steps written and compared as the interface receives them.
#include <optional>
#include <string>
#include <vector>

#include "cli_sessions/cli_sessions.h"

namespace velkor::test {

using cli_sessions::CliContinueStep;

// Brace lists fill the fields by position, so their order must stay: {"assistant", "Hi"} sets kind
// and content and leaves the rest unset.
struct StepSpec {
  std::string kind;
  std::string content;
  std::optional<std::string> tool = std::nullopt;
  std::optional<bool> success = std::nullopt;
  std::optional<std::string> output = std::nullopt;
  std::optional<std::string> id = std::nullopt;
};

inline std::vector<CliContinueStep> steps_of(const std::vector<StepSpec>& specs) {
  std::vector<CliContinueStep> out;
  for (const auto& s : specs) out.push_back({s.kind, s.content, s.tool, s.success, s.output, s.id});
  return out;
}

inline std::string json_of(const std::vector<CliContinueStep>& steps) {
  return cli_sessions::to_json_text(cli_sessions::to_json(steps));
}

}  // namespace velkor::test
