// The lock file: where it is, how it is read, and the view both commands answer with.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "bridge/json_strict.h"
#include "platform/files/files.h"
#include "text/text.h"
#include "tool_contract_probe/tool_contract_probe.h"

#ifndef VELKOR_SOURCE_DIR
#error "VELKOR_SOURCE_DIR must name the build's src folder"
#endif

namespace velkor::tool_contract_probe {

const std::string_view kRegenerateHint =
    "make tool-lock  (probes the installed agent CLIs and rewrites tools/tool-registry.lock.json)";

namespace {

// make_view uses this to mark rows for agents that have no entry in HEADLESS_CLAIMS.
bool is_known_agent(std::string_view agent) {
  for (const auto& claim : tool_registry::HEADLESS_CLAIMS) {
    if (claim.agent == agent) return true;
  }
  return false;
}

// Strict reading of one object's members: every required key present with its type.
class Fields {
 public:
  // Keeps a reference, so the object must outlive the reader. A failure is remembered and never
  // reset, which lets callers read all members first and test ok() once at the end.
  explicit Fields(const Json& obj) : obj_(obj) {}
  bool ok() const { return ok_; }

  void text(const char* key, std::string& out) {
    if (auto* v = required(key); v && v->is_string()) out = v->get<std::string>();
    else ok_ = false;
  }
  void flag(const char* key, bool& out) {
    if (auto* v = required(key); v && v->is_boolean()) out = v->get<bool>();
    else ok_ = false;
  }
  void count(const char* key, std::uint64_t& out) {
    // A negative number or one with a fraction, even 1.0, fails here.
    if (auto* v = required(key); v && v->is_number_unsigned()) out = v->get<std::uint64_t>();
    else ok_ = false;
  }
  // On a bad item, `out` keeps those read before it; policy_from and row_from drop the whole
  // record in that case.
  void texts(const char* key, std::vector<std::string>& out) {
    const Json* v = required(key);
    if (!v || !v->is_array()) {
      ok_ = false;
      return;
    }
    for (const auto& item : *v) {
      if (!item.is_string()) {
        ok_ = false;
        return;
      }
      out.push_back(item.get<std::string>());
    }
  }
  // An absent key and an explicit null both leave `out` untouched; only a value of another type is
  // a failure.
  void optional_text(const char* key, std::optional<std::string>& out) {
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return;
    if (it->is_string()) out = it->get<std::string>();
    else ok_ = false;
  }
  void optional_flag(const char* key, std::optional<bool>& out) {
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return;
    if (it->is_boolean()) out = it->get<bool>();
    else ok_ = false;
  }
  // Checks presence only, leaving the type to the caller. The pointer goes into the parsed
  // document and lives no longer than it.
  const Json* required(const char* key) {
    auto it = obj_.find(key);
    if (it == obj_.end()) {
      ok_ = false;
      return nullptr;
    }
    return &*it;
  }

 private:
  const Json& obj_;
  bool ok_ = true;
};

std::optional<PolicyClaim> policy_from(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  PolicyClaim p;
  Fields f(v);
  f.texts("allow", p.allow);
  f.texts("deny", p.deny);
  f.text("style", p.style);
  if (!f.ok()) return std::nullopt;
  return p;
}

std::optional<LockRow> row_from(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  LockRow r;
  Fields f(v);
  f.text("agent", r.agent);
  f.text("binaryName", r.binaryName);
  f.text("binary", r.binary);
  f.text("version", r.version);
  f.text("probeDate", r.probeDate);
  f.flag("present", r.present);
  f.optional_text("eventPath", r.eventPath);
  f.text("schemaHash", r.schemaHash);
  f.text("schemaSource", r.schemaSource);
  f.texts("observedKeys", r.observedKeys);
  f.optional_flag("envelopeOk", r.envelopeOk);
  f.texts("enableArgs", r.enableArgs);
  f.text("resumeFlag", r.resumeFlag);
  // The nested object has its own reader, so its failure must be passed on by hand. A missing key
  // needs nothing here: required() has already recorded it for the final ok() test.
  if (const Json* p = f.required("policy")) {
    auto policy = policy_from(*p);
    if (!policy) return std::nullopt;
    r.policy = std::move(*policy);
  }
  f.flag("helpChecked", r.helpChecked);
  f.flag("helpOk", r.helpOk);
  f.texts("missingFlags", r.missingFlags);
  f.flag("probeRan", r.probeRan);
  f.count("steps", r.steps);
  f.flag("stale", r.stale);
  f.texts("staleReasons", r.staleReasons);
  if (!f.ok()) return std::nullopt;
  return r;
}

LockView unavailable_view() {
  LockView v;
  v.available = false;
  v.source = "lock-file";
  v.path = lock_path();
  // With no lock to quote, the hint comes from this build; make_view passes on the lock's own text
  // instead.
  v.regenerate = std::string(kRegenerateHint);
  return v;
}

}  // namespace

// The JSON library calls these overloads when a struct is assigned to a Json value, as with
// "policy" and "rows" below. The keys must stay the same as those policy_from requires.
void to_json(Json& j, const PolicyClaim& p) {
  j = Json::object();
  j["allow"] = p.allow;
  j["deny"] = p.deny;
  j["style"] = p.style;
}

// Any key renamed or dropped here must change in row_from too, or a written lock no longer reads
// back.
void to_json(Json& j, const LockRow& r) {
  j = Json::object();
  j["agent"] = r.agent;
  j["binaryName"] = r.binaryName;
  j["binary"] = r.binary;
  j["version"] = r.version;
  j["probeDate"] = r.probeDate;
  j["present"] = r.present;
  // Unset is written as null, which optional_text reads back as unset.
  j["eventPath"] = r.eventPath ? Json(*r.eventPath) : Json(nullptr);
  j["schemaHash"] = r.schemaHash;
  j["schemaSource"] = r.schemaSource;
  j["observedKeys"] = r.observedKeys;
  j["envelopeOk"] = r.envelopeOk ? Json(*r.envelopeOk) : Json(nullptr);
  j["enableArgs"] = r.enableArgs;
  j["resumeFlag"] = r.resumeFlag;
  j["policy"] = r.policy;
  j["helpChecked"] = r.helpChecked;
  j["helpOk"] = r.helpOk;
  j["missingFlags"] = r.missingFlags;
  j["probeRan"] = r.probeRan;
  j["steps"] = r.steps;
  j["stale"] = r.stale;
  j["staleReasons"] = r.staleReasons;
}

void to_json(Json& j, const LockView& v) {
  j = Json::object();
  j["available"] = v.available;
  j["source"] = v.source;
  j["path"] = v.path;
  j["generatedAt"] = v.generatedAt;
  j["platform"] = v.platform;
  j["regenerate"] = v.regenerate;
  j["staleCount"] = v.staleCount;
  j["skippedCount"] = v.skippedCount;
  j["rows"] = v.rows;
}

std::string lock_path() {
  // The override counts only if it is valid UTF-8 and not blank once trimmed; otherwise the
  // default path is used. The null test must come first, because is_utf8 builds a view from the
  // pointer.
  if (const char* env = std::getenv("VELKOR_TOOL_REGISTRY_LOCK"); env && text::is_utf8(env)) {
    auto trimmed = text::trim(env);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  // Joined by the compiler as adjacent literals, so the macro must expand to a quoted string.
  return VELKOR_SOURCE_DIR "/../tools/tool-registry.lock.json";
}

// All or nothing: one bad row rejects the whole lock. The schema version is read but not judged
// here; read_lock does that.
std::optional<RegistryLock> lock_from_text(std::string_view text) {
  auto v = bridge::parse_json_strict(text);
  if (!v || !v->is_object()) return std::nullopt;
  RegistryLock lock;
  Fields f(*v);
  f.count("schemaVersion", lock.schemaVersion);
  f.text("generatedAt", lock.generatedAt);
  f.text("platform", lock.platform);
  f.text("regenerate", lock.regenerate);
  const Json* rows = f.required("rows");
  // ok() has to be tested first, since `rows` is null when its key is missing.
  if (!f.ok() || !rows->is_array()) return std::nullopt;
  for (const auto& item : *rows) {
    auto row = row_from(item);
    if (!row) return std::nullopt;
    lock.rows.push_back(std::move(*row));
  }
  return lock;
}

Json lock_to_json(const RegistryLock& lock) {
  Json j = Json::object();
  j["schemaVersion"] = lock.schemaVersion;
  j["generatedAt"] = lock.generatedAt;
  j["platform"] = lock.platform;
  j["regenerate"] = lock.regenerate;
  j["rows"] = lock.rows;
  return j;
}

// A failed read, bytes that are not UTF-8, malformed content and a schema version other than 1 all
// end in the same unavailable view, so callers cannot tell them apart.
LockView read_lock() {
  auto bytes = platform::read_regular_file(lock_path(), kMaxLockBytes);
  if (!bytes || !text::is_utf8(*bytes)) return unavailable_view();
  auto lock = lock_from_text(*bytes);
  if (!lock || lock->schemaVersion != 1) return unavailable_view();
  return make_view(std::move(*lock), "lock-file");
}

// Takes the lock by value so that it can mark rows and then move them into the view. A row both
// stale and not present adds to both counts.
LockView make_view(RegistryLock lock, std::string_view source) {
  LockView v;
  for (auto& row : lock.rows) {
    // A row of an agent the probe does not know was not judged against this build's contract.
    if (!is_known_agent(row.agent) && !row.stale) {
      // Set before the counting below, so the row is included in staleCount. Rows already stale
      // keep their reasons, and reading back a written lock does not add this one twice.
      row.stale = true;
      row.staleReasons.push_back("unknown-agent");
    }
    if (row.stale) ++v.staleCount;
    if (!row.present) ++v.skippedCount;
  }
  v.available = true;
  v.source = std::string(source);
  // The path is the same whatever `source` says.
  v.path = lock_path();
  v.generatedAt = std::move(lock.generatedAt);
  v.platform = std::move(lock.platform);
  v.regenerate = std::move(lock.regenerate);
  v.rows = std::move(lock.rows);
  return v;
}

// Writes only the lock's own fields; counts, source and path are worked out anew by make_view.
// Stale marks set there are saved with the rows. The 1 is the schema version read_lock accepts, so
// both must change together.
std::string lock_text(const LockView& view) {
  RegistryLock lock{1, view.generatedAt, view.platform, view.regenerate, view.rows};
  // The replace handler writes U+FFFD for invalid UTF-8 in a string, where the default would
  // throw.
  return lock_to_json(lock).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace velkor::tool_contract_probe
