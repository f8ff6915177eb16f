// The live probe: find each agent's binary, ask its version and help, and run the one agent with
// a declared stream once, then judge the row. Runs go one after another, each bounded.
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "text/text.h"
#include "tool_contract_probe/tool_contract_probe.h"

namespace velkor::tool_contract_probe {

namespace {

namespace fs = std::filesystem;
using tool_registry::HeadlessClaim;
using tool_registry::StreamSchema;

// Probe prompt of the live run.
constexpr std::string_view kProbePrompt = "velkor probe";

// Held as a plain millisecond count in an atomic, so the bound can be changed from one thread
// while another starts a run, without a lock.
std::atomic<std::int64_t> g_run_bound_ms{kDefaultRunBound.count()};

std::vector<std::string> to_strings(std::span<const std::string_view> list) { return {list.begin(), list.end()}; }

// PATH in order (an empty entry is the working folder), then the user's tool folders, then the
// system's. Not de-duplicated: the first hit wins anyway.
std::vector<fs::path> search_folders() {
  std::vector<fs::path> folders;
  if (const char* path = std::getenv("PATH")) {
    // A PATH of "/a::/b" gives "/a", an empty folder and "/b". A PATH that is set but empty still
    // gives one empty entry, because the folder is added before the test for the last colon.
    std::string_view rest(path);
    while (true) {
      auto colon = rest.find(':');
      folders.emplace_back(std::string(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (const char* home = std::getenv("HOME")) {
    for (const char* sub :
         {".cargo/bin", "bin", ".local/bin", ".npm-global/bin", ".opencode/bin", ".cursor/bin", ".cursor-agent/bin"}) {
      folders.push_back(fs::path(home) / sub);
    }
  }
  for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) folders.emplace_back(fixed);
  return folders;
}

// stat follows symbolic links, so a link to a program passes while a folder, which also has
// execute bits, does not. Any one of the owner, group or other execute bits is enough.
bool is_executable_file(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Names are the outer loop and folders the inner one, so the main name found in the last folder
// still beats an alternative name found in the first. An alternative equal to a name already
// listed is dropped to spare a second search.
std::optional<std::string> find_binary(const HeadlessClaim& claim) {
  std::vector<std::string_view> names{claim.binaryName};
  for (auto alt : claim.altBinaries) {
    if (std::find(names.begin(), names.end(), alt) == names.end()) names.push_back(alt);
  }
  const auto folders = search_folders();
  for (auto name : names) {
    for (const auto& folder : folders) {
      fs::path candidate = folder / std::string(name);
      if (is_executable_file(candidate)) return candidate.string();
    }
  }
  return std::nullopt;
}

// Expects bytes that utf8_step has already accepted as one character of this length. The shift
// leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. C3 A9
// gives 3, then 3 * 64 + 0x29 = 0xE9.
std::uint32_t decode(const unsigned char* p, std::size_t len) {
  if (len == 1) return p[0];
  std::uint32_t cp = p[0] & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  return cp;
}

// The code point that ends just before `at`; nothing at the start of the text. Bytes that are not
// UTF-8 stand for U+FFFD, which bounds nothing.
std::optional<std::uint32_t> code_point_before(std::string_view s, std::size_t at) {
  if (at == 0) return std::nullopt;
  // Steps back over continuation bytes to a possible lead byte, at most four bytes in all, the
  // longest UTF-8 character. The check below also requires the character to end exactly at `at`,
  // so stray continuation bytes after a complete character are not taken for part of it.
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t len = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + start;
  if (text::utf8_step(p, at - start, len) != text::Utf8Step::Char || start + len != at) return 0xFFFD;
  return decode(p, len);
}

// The code point that starts at `at`; nothing at the end of the text.
std::optional<std::uint32_t> code_point_at(std::string_view s, std::size_t at) {
  if (at >= s.size()) return std::nullopt;
  std::size_t len = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
  if (text::utf8_step(p, s.size() - at, len) != text::Utf8Step::Char) return 0xFFFD;
  return decode(p, len);
}

// Both ends of a flag are judged by this one set, and the start or end of the text counts as a
// boundary. Letters, digits and hyphens do not, which keeps a flag from matching inside a longer
// one.
bool is_flag_boundary(std::optional<std::uint32_t> cp) {
  if (!cp) return true;
  switch (*cp) {
    case '\'':
    case '(':
    case ',':
    case ':':
    case '=':
    case '[':
    case '|': return true;
    default: return text::is_white_space(*cp);
  }
}

struct ProbeTime {
  std::string date;      // 2026-12-16
  std::string datetime;  // 2026-12-16T08:42:07Z
};

// Both strings come from one reading of the clock, so the date always agrees with the datetime. A
// clock set before 1970 is clamped to the epoch.
ProbeTime utc_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  auto date = fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  auto datetime = fmt::format("{}T{:02}:{:02}:{:02}Z", date, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return ProbeTime{std::move(date), std::move(datetime)};
}

// The live run's output read as envelopes: every key seen, and how many lines passed the check.
void judge_live_output(std::string_view agent, const StreamSchema& schema, std::string_view out, LockRow& row,
                       std::set<std::string>& observed) {
  // Starts as a failure, so output with no acceptable envelope at all ends as a mismatch and not
  // as "not judged".
  row.envelopeOk = false;
  row.steps = 0;
  std::size_t start = 0;
  // The bound is inclusive and the last line moves start to size + 1, so text without a final
  // newline is still read and the loop ends after it.
  while (start <= out.size()) {
    auto nl = out.find('\n', start);
    std::string_view line = out.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? out.size() + 1 : nl + 1;

    line = text::trim(line);
    // Banners, logs and blank lines are passed over; only a line that opens like a JSON object is
    // held to the contract.
    if (line.empty() || line.front() != '{') continue;
    Json parsed = Json::parse(line.begin(), line.end(), nullptr, false);
    // One broken object line fails the whole run, even after good envelopes. Steps counted so far
    // stay in the row.
    if (parsed.is_discarded()) {
      row.envelopeOk = false;
      return;
    }
    const Json* envelope = &parsed;
    if (!schema.eventPath.empty()) envelope = tool_registry::value_by_path(parsed, schema.eventPath);
    if (!envelope || !envelope->is_object()) {
      row.envelopeOk = false;
      return;
    }
    // Keys are gathered before the version test, so objects of an undeclared version also add to
    // what was observed and thereby to the schema hash.
    for (const auto& [key, value] : envelope->items()) observed.insert(key);
    auto version = envelope->find("schema_version");
    // A missing or undeclared version skips the line without failing the run; a declared version
    // with a required key missing, below, fails it at once.
    if (version == envelope->end() || !version->is_number_unsigned()) continue;
    const auto number = version->get<std::uint64_t>();
    if (std::find(schema.schemaVersions.begin(), schema.schemaVersions.end(), number) == schema.schemaVersions.end()) {
      continue;
    }
    for (auto key : schema.envelopeKeys) {
      if (!envelope->contains(key)) {
        row.envelopeOk = false;
        return;
      }
    }
    // check_envelope also wants a known kind with text to show, so a valid envelope of another
    // kind is neither counted nor held against the run. One accepted line is enough for
    // envelopeOk.
    if (tool_registry::check_envelope(agent, line)) {
      ++row.steps;
      row.envelopeOk = true;
    }
  }
}

}  // namespace

void set_run_bound(std::chrono::milliseconds bound) { g_run_bound_ms = bound.count(); }
std::chrono::milliseconds run_bound() { return std::chrono::milliseconds(g_run_bound_ms.load()); }

std::optional<Captured> run_capture(const std::string& binary, const std::vector<std::string>& args) {
  platform::process::Options options;
  options.timeout = run_bound();
  // A bare name is a file in the working folder (an empty PATH entry found it there), not a
  // name to look up on PATH again.
  const std::string program = binary.find('/') == std::string::npos ? "./" + binary : binary;
  auto outcome = platform::process::run(program, args, options);
  // A run stopped at the bound is dropped whole, with whatever it had printed, so callers never
  // judge cut-off output.
  if (!outcome || outcome->timed_out) return std::nullopt;
  return Captured{platform::utf8_lossy(outcome->out), platform::utf8_lossy(outcome->err)};
}

// Gives the first line that is not blank, trimmed: "\n  tool 1.2 \n" reads as "tool 1.2". No
// version number is looked for, so a banner printed first would be taken as the version.
std::optional<std::string> read_version(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    auto line = text::trim(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (!line.empty()) return std::string(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

// An agent without a policy row gets style "none" and no flags. Empty flags are left out of the
// lists, so claimed_flags does not pass them on to the help search.
PolicyClaim policy_claim(std::string_view agent) {
  const auto* row = tool_registry::headless_contract(agent);
  if (!row) return PolicyClaim{{}, {}, "none"};
  PolicyClaim p;
  if (!row->allow_flag.empty()) p.allow.emplace_back(row->allow_flag);
  if (!row->deny_flag.empty()) p.deny.emplace_back(row->deny_flag);
  p.style = row->style == tool_registry::FlagStyle::Repeated ? "repeated" : "csv";
  return p;
}

// The order here (enable, allow, deny, resume) becomes the order of missingFlags and of the stale
// reasons made from them. Every enable argument is included, so each must appear in the help text.
std::vector<std::string> claimed_flags(const LockRow& row) {
  std::vector<std::string> flags = row.enableArgs;
  flags.insert(flags.end(), row.policy.allow.begin(), row.policy.allow.end());
  flags.insert(flags.end(), row.policy.deny.begin(), row.policy.deny.end());
  if (!row.resumeFlag.empty()) flags.push_back(row.resumeFlag);
  return flags;
}

// A hit inside a longer word does not end the search. For "--allow" in "--allowed, --allow=X", the
// hit at 0 is followed by "e" and fails; the one at 11 stands between a space and "=" and counts.
bool help_mentions_flag(std::string_view help, std::string_view flag) {
  for (auto at = help.find(flag); at != std::string_view::npos; at = help.find(flag, at + 1)) {
    if (is_flag_boundary(code_point_before(help, at)) && is_flag_boundary(code_point_at(help, at + flag.size()))) {
      return true;
    }
  }
  return false;
}

std::string join_path(std::string_view event_path, std::string_view key) {
  if (event_path.empty()) return std::string(key);
  if (key.empty()) return std::string(event_path);
  return fmt::format("{}.{}", event_path, key);
}

SchemaSummary schema_summary(const StreamSchema& schema, const std::set<std::string>& observed) {
  // A set sorts the lines and drops repeats, so reordering kinds or keys in the schema leaves the
  // hash alone, while changing a path, kind, suppressed value or observed key alters its input.
  std::set<std::string> lines;
  const auto path = [&](std::string_view key) { return join_path(schema.eventPath, key); };
  lines.insert(fmt::format("eventPath={}", schema.eventPath));
  lines.insert(fmt::format("discriminator={}", path(schema.discriminator)));
  for (auto key : schema.envelopeKeys) lines.insert(path(key));
  for (const auto& kind : schema.kinds) {
    lines.insert(fmt::format("{}={}", path(schema.discriminator), kind.value));
    lines.insert(fmt::format("kind:{}:{}", kind.value, kind.emitAs));
    for (auto p : {kind.textPath, kind.fallbackTextPath, kind.terminalPath}) {
      if (!p.empty()) lines.insert(path(p));
    }
    for (auto value : kind.suppress) lines.insert(fmt::format("suppress:{}={}", path(kind.terminalPath), value));
  }
  // The prefix keeps a key seen in a run apart from the same key declared by the schema; without
  // it the two would merge in the set.
  for (const auto& key : observed) lines.insert("observed:" + key);

  // 64-bit FNV-1a: xor the byte in, then multiply, with unsigned overflow wrapping by design.
  // Stored hashes compare only while these constants, the line formats and the newline between
  // lines stay as they are.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  bool first = true;
  const auto feed = [&](std::string_view bytes) {
    for (unsigned char c : bytes) {
      hash ^= c;
      hash *= 0x100000001b3ull;
    }
  };
  for (const auto& line : lines) {
    if (!first) feed("\n");
    first = false;
    feed(line);
  }
  return SchemaSummary{fmt::format("fnv1a64:{:016x}", hash), observed.empty() ? "declared" : "observed"};
}

std::string_view build_platform() {
#if defined(__linux__)
#define VELKOR_OS "linux"
#elif defined(__APPLE__)
#define VELKOR_OS "macos"
#else
#define VELKOR_OS "unknown"
#endif
#if defined(__x86_64__)
#define VELKOR_ARCH "x86_64"
#elif defined(__aarch64__)
#define VELKOR_ARCH "aarch64"
#else
#define VELKOR_ARCH "unknown"
#endif
  // Adjacent literals are joined at compile time, so the view points to static storage and stays
  // valid for the whole program.
  return VELKOR_OS "-" VELKOR_ARCH;
}

LockRow probe_claim(const HeadlessClaim& claim, const std::string& probe_date) {
  LockRow row;
  row.agent = std::string(claim.agent);
  row.binaryName = std::string(claim.binaryName);
  row.enableArgs = to_strings(claim.enableArgs);
  row.resumeFlag = std::string(claim.resumeFlag);
  row.probeDate = probe_date;
  row.policy = policy_claim(claim.agent);
  // Only the agent named by the one declared stream schema gets a live run and schema fields; for
  // the others envelopeOk stays unset.
  const StreamSchema* schema =
      claim.agent == tool_registry::MUSE_STREAM_SCHEMA.agent ? &tool_registry::MUSE_STREAM_SCHEMA : nullptr;
  std::set<std::string> observed;

  auto binary = find_binary(claim);
  row.present = binary.has_value();
  if (binary) {
    row.binary = *binary;
    for (auto arg : claim.versionArgs) {
      auto cap = run_capture(*binary, {std::string(arg)});
      if (!cap) continue;
      // Standard error is read only when standard output is blank, for tools that print their
      // version there. An argument that yields nothing lets the next one be tried.
      auto version = read_version(text::trim(cap->out).empty() ? cap->err : cap->out);
      if (version) {
        row.version = std::move(*version);
        break;
      }
    }

    if (schema && !claim.liveArgs.empty()) {
      auto args = to_strings(claim.liveArgs);
      args.emplace_back(kProbePrompt);
      // Set before the run, so a run that could not start or timed out still counts as made and is
      // recorded as an envelope mismatch.
      row.probeRan = true;
      auto cap = run_capture(*binary, args);
      if (cap) {
        judge_live_output(claim.agent, *schema, cap->out, row, observed);
      } else {
        row.envelopeOk = false;
        row.steps = 0;
      }
    }

    std::string help;
    for (auto invocation : claim.helpInvocations) {
      auto cap = run_capture(*binary, to_strings(invocation));
      if (!cap) continue;
      if (!text::trim(cap->out).empty() || !text::trim(cap->err).empty()) row.helpOk = true;
      help += cap->out;
      // The newline keeps the last word of one output from running into the first of the next,
      // which would spoil the boundary test around a flag.
      help += '\n';
      help += cap->err;
      help += '\n';
    }
    row.helpChecked = !claim.helpInvocations.empty();
    // With no help text the flags are not judged, so the row gets the single reason
    // "help-unavailable" and not one missing flag after another.
    if (row.helpChecked && row.helpOk) {
      for (const auto& flag : claimed_flags(row)) {
        if (!help_mentions_flag(help, flag)) row.missingFlags.push_back(flag);
      }
    }
  }

  // Done for an absent binary too: the row then carries the hash of the declared schema alone,
  // with source "declared".
  if (schema) {
    row.eventPath = std::string(schema->eventPath);
    auto summary = schema_summary(*schema, row.probeRan ? observed : std::set<std::string>{});
    row.schemaHash = std::move(summary.hash);
    row.schemaSource = std::move(summary.source);
  }
  row.observedKeys.assign(observed.begin(), observed.end());

  // A tool that is not installed is never stale; its empty version and help say nothing about the
  // contract.
  if (row.present) {
    if (!(row.helpChecked && row.helpOk)) row.staleReasons.push_back("help-unavailable");
    for (const auto& flag : row.missingFlags) row.staleReasons.push_back("missing-flag:" + flag);
    // envelopeOk is optional and an unset value does not equal false, so agents without a live run
    // pass this test.
    if (row.envelopeOk == false) row.staleReasons.push_back("envelope-mismatch");
    if (row.version.empty()) row.staleReasons.push_back("version-unreadable");
  }
  row.stale = !row.staleReasons.empty();
  return row;
}

LockView generate_lock() {
  RegistryLock lock;
  lock.schemaVersion = 1;
  // Read once before the probes, so all rows share one date even when the runs cross midnight.
  const ProbeTime now = utc_now();
  lock.generatedAt = now.datetime;
  lock.platform = std::string(build_platform());
  lock.regenerate = std::string(kRegenerateHint);
  for (const auto& claim : tool_registry::HEADLESS_CLAIMS) lock.rows.push_back(probe_claim(claim, now.date));
  return make_view(std::move(lock), "live-probe");
}

}  // namespace velkor::tool_contract_probe
