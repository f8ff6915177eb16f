// Agent CLIs installed per user (npm prefixes, bun, opencode's installer) live in folders that a
// desktop session's PATH often lacks; agent processes started headless get them put first.
#include <cstdlib>

#include "bin_resolver/bin_resolver.h"
#include "platform/paths/paths.h"

namespace velkor::bin_resolver {

namespace fs = std::filesystem;

fs::path home_dir() { return platform::home_dir().value_or(fs::path("/")); }

std::string widened_path() {
  const fs::path home = home_dir();
  const fs::path folders[] = {
      home / ".opencode/bin",           home / ".local/bin", home / ".bun/bin", home / "bin",
      "/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin",
  };
  std::string out;
  for (const auto& f : folders) {
    if (!out.empty()) out += ':';
    out += platform::utf8_lossy(f.string());
  }
  if (auto path = env_text("PATH")) {
    out += ':';
    out += *path;
  }
  return out;
}

void with_user_path(ProcessCommand& cmd) { cmd.env["PATH"] = widened_path(); }

}  // namespace velkor::bin_resolver
