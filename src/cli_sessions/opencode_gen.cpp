// Which store generation the installed OpenCode writes, from the major number of its version.
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli_sessions/runs.h"
#include "platform/files/files.h"
#include "platform/process/process.h"

namespace velkor::cli_sessions {

namespace {

// Only a major number above 1 selects the second generation: 2.0.1 gives Second, 1.18.0 gives
// First, and so does text without a readable number.
OpencodeGen gen_of(std::string_view version) {
  const auto major = leading_number(version);
  return major && *major > 1 ? OpencodeGen::Second : OpencodeGen::First;
}

// A program that cannot start, fails or runs past the timeout counts as First, so detection always
// has an answer.
OpencodeGen probe_once(const std::filesystem::path& program, const OpencodeProbe& probe) {
  platform::process::Options options;
  options.timeout = probe.timeout;
  options.grace = std::chrono::milliseconds(0);
  options.max_out = 64 * 1024;
  options.max_err = 64 * 1024;
  const auto outcome = platform::process::run(program.string(), {"--version"}, options);
  if (!outcome || outcome->timed_out || !outcome->success()) return OpencodeGen::First;
  return gen_of(outcome->out);
}

}  // namespace

std::optional<std::string> opencode_package_version(const std::filesystem::path& program) {
  std::error_code ec;
  // Links are resolved first because the path found is often a link in a shared bin directory.
  // From pkg/bin/opencode, two parents up lead to pkg/package.json.
  const auto real = std::filesystem::canonical(program, ec);
  if (ec) return std::nullopt;
  auto manifest = platform::read_regular_file(real.parent_path().parent_path() / "package.json", 1 << 20);
  if (!manifest) return std::nullopt;
  const auto v = nlohmann::json::parse(*manifest, nullptr, false);
  if (!v.is_object()) return std::nullopt;
  const auto name = v.find("name");
  const auto version = v.find("version");
  // The name check keeps the manifest of some other package at that place from lending its
  // version.
  if (name == v.end() || !name->is_string() || !name->get_ref<const std::string&>().starts_with("opencode"))
    return std::nullopt;
  if (version == v.end() || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

OpencodeGen OpencodeGenCache::detect(const OpencodeProbe& probe) {
  if (!probe.resolve) return OpencodeGen::First;
  const auto program = probe.resolve("opencode");
  if (!program) return OpencodeGen::First;
  // An install of the npm package says its version in its own files: nothing to start.
  if (const auto version = opencode_package_version(*program)) return gen_of(*version);
  {
    std::lock_guard lock(mu_);
    // The count is in whole seconds, so an answer serves for just under 60 of them, including a
    // First that came from a failed probe.
    if (last_ && std::chrono::duration_cast<std::chrono::seconds>(probe.now() - last_->second).count() < 60) {
      return last_->first;
    }
  }
  // Not under the lock: two turns may probe at once, the later answer staying.
  const auto gen = probe_once(*program, probe);
  std::lock_guard lock(mu_);
  last_ = std::make_pair(gen, probe.now());
  return gen;
}

// One cache serves the whole process, made on the first call.
OpencodeGen detect_opencode_gen(const OpencodeProbe& probe) {
  static OpencodeGenCache cache;
  return cache.detect(probe);
}

}  // namespace velkor::cli_sessions
