// Probes the agent CLIs installed on this machine and writes what it found as the lock file the
// application reads: `velkor-tool-lock <file>`.
#include <cstdio>
#include <string>

#include "platform/files/files.h"
#include "tool_contract_probe/tool_contract_probe.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velkor-tool-lock <lock file>\n");
    return 2;
  }
  namespace probe = velkor::tool_contract_probe;
  const auto view = probe::generate_lock();
  const std::string text = probe::lock_text(view);
  auto written =
      velkor::platform::replace_file(argv[1], {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 0644);
  if (!written) {
    std::fprintf(stderr, "Fatal: cannot write %s: %s\n", argv[1], written.error().c_str());
    return 1;
  }
  std::printf("%s: %zu agents, %llu stale, %llu not installed\n", argv[1], view.rows.size(),
              static_cast<unsigned long long>(view.staleCount), static_cast<unsigned long long>(view.skippedCount));
  return 0;
}
