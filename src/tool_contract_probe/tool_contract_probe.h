#pragma once
// Whether the agent CLIs installed here still take the flags the application passes them: the
// stored lock file (what a developer's probe found, lock.cpp) and the live probe that makes it
// (probe.cpp). Both give the same view.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.h"
#include "tool_registry/tool_registry.h"

namespace velkor::tool_contract_probe {

struct PolicyClaim {
  std::vector<std::string> allow;  // at most one flag
  std::vector<std::string> deny;   // at most one flag
  std::string style;               // "csv", "repeated" or "none"
  bool operator==(const PolicyClaim&) const = default;
};

struct LockRow {
  std::string agent;
  std::string binaryName;
  std::string binary;
  std::string version;
  std::string probeDate;
  bool present = false;
  std::optional<std::string> eventPath;
  std::string schemaHash;
  std::string schemaSource;
  std::vector<std::string> observedKeys;
  std::optional<bool> envelopeOk;
  std::vector<std::string> enableArgs;
  std::string resumeFlag;
  PolicyClaim policy;
  bool helpChecked = false;
  bool helpOk = false;
  std::vector<std::string> missingFlags;
  bool probeRan = false;
  std::uint64_t steps = 0;
  bool stale = false;
  std::vector<std::string> staleReasons;
  bool operator==(const LockRow&) const = default;
};

struct RegistryLock {
  std::uint64_t schemaVersion = 1;
  std::string generatedAt;
  std::string platform;
  std::string regenerate;
  std::vector<LockRow> rows;
};

struct LockView {
  bool available = false;
  std::string source;
  std::string path;
  std::string generatedAt;
  std::string platform;
  std::string regenerate;
  std::uint64_t staleCount = 0;
  std::uint64_t skippedCount = 0;
  std::vector<LockRow> rows;
};

void to_json(Json& j, const PolicyClaim& p);
void to_json(Json& j, const LockRow& r);
void to_json(Json& j, const LockView& v);

// The one-line hint that names the developer command rewriting the lock file.
extern const std::string_view kRegenerateHint;
// The most of the lock file that is read; a bigger file is not a lock this program wrote.
inline constexpr std::size_t kMaxLockBytes = 16 * 1024 * 1024;

// $VELKOR_TOOL_REGISTRY_LOCK trimmed when it is set and not blank, else the lock beside the
// build's sources ("<src>/../tools/tool-registry.lock.json", kept as written).
std::string lock_path();
// Nothing when the text is not a lock: bad JSON, a key named twice, a required key missing, a
// value of the wrong type. Keys it does not know are passed over.
std::optional<RegistryLock> lock_from_text(std::string_view text);
// The lock as its file holds it, keys in the record's order.
Json lock_to_json(const RegistryLock& lock);
// The file at lock_path() as a view; any fault gives the unavailable view.
LockView read_lock();
LockView make_view(RegistryLock lock, std::string_view source);
// A view's lock as the file's text (pretty, two spaces), what `make tool-lock` writes.
std::string lock_text(const LockView& view);

// ---- Live probe -----------------------------------------------------------------------------

// How long one run of a CLI may take before it is stopped and counts as giving nothing.
inline constexpr std::chrono::milliseconds kDefaultRunBound{25'000};
void set_run_bound(std::chrono::milliseconds bound);
std::chrono::milliseconds run_bound();

struct Captured {
  std::string out;
  std::string err;
};
// The run's two outputs as UTF-8 (invalid bytes replaced); nothing when it could not be started
// or passed the bound.
std::optional<Captured> run_capture(const std::string& binary, const std::vector<std::string>& args);

std::optional<std::string> read_version(std::string_view text);
PolicyClaim policy_claim(std::string_view agent);
std::vector<std::string> claimed_flags(const LockRow& row);
bool help_mentions_flag(std::string_view help, std::string_view flag);
struct SchemaSummary {
  std::string hash;    // "fnv1a64:" and 16 lower-case hex digits
  std::string source;  // "observed" or "declared"
};
SchemaSummary schema_summary(const tool_registry::StreamSchema& schema, const std::set<std::string>& observed);
std::string join_path(std::string_view event_path, std::string_view key);
// "linux-x86_64" on the usual build: the system and processor this program was built for.
std::string_view build_platform();

LockRow probe_claim(const tool_registry::HeadlessClaim& claim, const std::string& probe_date);
LockView generate_lock();

}  // namespace velkor::tool_contract_probe
