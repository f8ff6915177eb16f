// Which store generation the installed OpenCode writes, from the major number of its version.
#include "cli_sessions/runs.h"
#include "platform/process/process.h"

namespace velkor::cli_sessions {

namespace {

OpencodeGen probe_once(const OpencodeProbe& probe) {
  if (!probe.resolve) return OpencodeGen::First;
  const auto program = probe.resolve("opencode");
  if (!program) return OpencodeGen::First;
  platform::process::Options options;
  options.timeout = probe.timeout;
  options.grace = std::chrono::milliseconds(0);
  options.max_out = 64 * 1024;
  options.max_err = 64 * 1024;
  const auto outcome = platform::process::run(program->string(), {"--version"}, options);
  if (!outcome || outcome->timed_out || !outcome->success()) return OpencodeGen::First;
  const auto major = leading_number(outcome->out);
  return major && *major > 1 ? OpencodeGen::Second : OpencodeGen::First;
}

}  // namespace

OpencodeGen OpencodeGenCache::detect(const OpencodeProbe& probe) {
  {
    std::lock_guard lock(mu_);
    if (last_ && std::chrono::duration_cast<std::chrono::seconds>(probe.now() - last_->second).count() < 60) {
      return last_->first;
    }
  }
  // Not under the lock: two turns may probe at once, the later answer staying.
  const auto gen = probe_once(probe);
  std::lock_guard lock(mu_);
  last_ = std::make_pair(gen, probe.now());
  return gen;
}

OpencodeGen detect_opencode_gen(const OpencodeProbe& probe) {
  static OpencodeGenCache cache;
  return cache.detect(probe);
}

}  // namespace velkor::cli_sessions
