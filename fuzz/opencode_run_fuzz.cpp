// The OpenCode family's output, whole and line by line: any bytes give steps of its kinds, and
// the two readings differ only where a call's result sits on a later line and in the echo of
// output nothing understood.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli_steps_check.h"

namespace cs = velkor::cli_sessions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto whole = cs::parse_opencode_run_json(text);
  velkor::fuzz::check_steps(whole, velkor::fuzz::kOpencodeKinds);

  // Line by line, without each call's echo of a line that gave nothing.
  std::vector<cs::CliContinueStep> by_line;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const auto nl = text.find('\n', pos);
    const auto line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    auto steps = cs::parse_opencode_run_json(line);
    const bool echo = steps.size() == 1 && steps[0].kind == "assistant" && steps[0].content == velkor::text::trim(line);
    if (!echo) by_line.insert(by_line.end(), steps.begin(), steps.end());
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // What the whole text makes of them: a result completes the newest call before it.
  std::vector<cs::CliContinueStep> merged;
  for (auto& s : by_line) {
    if (s.kind == "tool_result") {
      auto it = std::find_if(merged.rbegin(), merged.rend(), [](const auto& m) { return m.kind == "tool"; });
      if (it != merged.rend()) {
        if (s.output) it->output = s.output;
        it->success = s.success;
        continue;
      }
    }
    merged.push_back(std::move(s));
  }
  if (merged.empty()) {
    const auto trimmed = velkor::text::trim(text);
    if (!trimmed.empty()) merged.push_back(cs::CliContinueStep{.kind = "assistant", .content = std::string(trimmed)});
  }
  if (merged != whole) __builtin_trap();
  return 0;
}
