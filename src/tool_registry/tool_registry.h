#pragma once
// What the application knows of the agent CLIs' tools, fixed and as the user corrected it:
//   - the tool-name registry: every agent's raw tool name mapped to one of 22 canonical tools,
//     with the user's overrides and the counts of names that matched nothing (registry.cpp,
//     overrides.cpp), the overrides stored one row per name in the application database
//     (store.cpp);
//   - the headless contract: each agent's tool-policy flags, which agents answer their own
//     questions, and the one streamed envelope schema (contract.cpp);
//   - the probe rows that say how each agent's binary is found and asked (tables.cpp, beside
//     every other table).
// The registry and the unknown counts are two process-wide objects, each behind a mutex of its
// own; no operation holds both.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bridge/json.h"
#include "bridge/result.h"

namespace velkor::db {
class Connection;
}

namespace velkor::tool_registry {

// ---- Tables ---------------------------------------------------------------------------------

struct CanonicalTool {
  std::string_view name;
  std::string_view group;
  std::string_view label;
};

struct GlobalAlias {
  std::string_view alias;
  std::string_view canonical;
};

struct AgentAlias {
  std::string_view agent;
  std::string_view raw;
  std::string_view canonical;
};

struct KeywordRule {
  std::string_view keyword;
  std::string_view canonical;
};

extern const std::array<CanonicalTool, 22> CANONICAL_TOOLS;
extern const std::array<std::string_view, 7> TOOL_GROUPS;
extern const std::array<GlobalAlias, 124> GLOBAL_ALIASES;
extern const std::array<AgentAlias, 13> AGENT_ALIASES;
// Scanned in order: the first keyword found inside a name's key wins.
extern const std::array<KeywordRule, 69> KEYWORD_RULES;

inline constexpr std::size_t MAX_UNKNOWN_ENTRIES = 500;
// The longest raw tool name (and agent key) a change takes, trimmed, in bytes: far above any
// agent's tool names ("mcp__<server>__<tool>" among them).
inline constexpr std::size_t MAX_RAW_TOOL_NAME_BYTES = 1024;
// The most names the overrides hold (mapped for an agent, mapped for all, renamed and ignored
// together): each is stored and answered, so a change that adds one past it is refused.
inline constexpr std::size_t MAX_OVERRIDE_NAMES = 10000;

// How a policy flag takes its tool names: once with all of them joined by ",", or once per tool.
enum class FlagStyle : std::uint8_t { Csv = 0, Repeated = 1 };

struct ToolPolicySupport {
  std::string_view agent;
  std::string_view allow_flag;  // empty: none
  std::string_view deny_flag;   // empty: none
  FlagStyle style;
};

extern const std::array<ToolPolicySupport, 15> TOOL_POLICY_TABLE;

struct StreamKind {
  std::string_view value;
  std::string_view emitAs;
  std::string_view textPath;
  std::string_view fallbackTextPath;  // may be empty
  std::string_view prefix;            // may be empty
  std::string_view terminalPath;      // may be empty
  std::span<const std::string_view> suppress;
};

struct StreamSchema {
  std::string_view agent;
  std::string_view eventPath;  // empty: the envelope is the whole line
  std::string_view discriminator;
  std::span<const std::string_view> envelopeKeys;
  std::span<const std::uint64_t> schemaVersions;
  std::span<const StreamKind> kinds;
};

extern const StreamSchema MUSE_STREAM_SCHEMA;

// How the contract probe finds an agent's binary and asks it.
struct HeadlessClaim {
  std::string_view agent;
  std::string_view binaryName;
  std::span<const std::string_view> altBinaries;
  std::span<const std::string_view> versionArgs;
  std::span<const std::span<const std::string_view>> helpInvocations;
  std::span<const std::string_view> enableArgs;
  std::string_view resumeFlag;                 // empty: none
  std::span<const std::string_view> liveArgs;  // empty: no live run
};

extern const std::array<HeadlessClaim, 15> HEADLESS_CLAIMS;

// ---- Tool-name registry ---------------------------------------------------------------------

enum class MatchKind { Canonical, Alias, Normalized, Heuristic, Unknown };

struct ToolMatch {
  std::string raw;        // trimmed
  std::string canonical;  // for Unknown: the name's key
  std::string group;      // "unknown" for Unknown
  MatchKind kind = MatchKind::Unknown;
  bool operator==(const ToolMatch&) const = default;
};

// The user's corrections. Maps are kept sorted so that the stored text is the same for the same
// overrides.
struct Overrides {
  std::map<std::string, std::map<std::string, std::string>> map;  // agent key -> raw -> canonical
  std::map<std::string, std::string> global;
  std::map<std::string, std::string> rename;  // kept and shown, never used for matching
  std::vector<std::string> ignored;           // compared ignoring ASCII case
  bool operator==(const Overrides&) const = default;
};

// Exact-text keys with lookups by string_view, so a lookup allocates nothing. Not noexcept on
// purpose: libstdc++ then keeps each key's hash in its node, so copying the built-in maps for a
// change rehashes nothing and a lookup compares hashes before texts.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
// Values are indexes into CANONICAL_TOOLS.
using NameMap = std::unordered_map<std::string, std::uint8_t, TextHash, std::equal_to<>>;
using AgentNameMap = std::unordered_map<std::string, NameMap, TextHash, std::equal_to<>>;

// The override names behind each normalized key, with their canonical tools: where two names share
// a key, the greatest name's tool is the key's (the order the maps are built in).
using KeyNames = std::map<std::string, std::map<std::string, std::uint8_t>, std::less<>>;

struct Registry {
  Overrides overrides;
  NameMap global_exact;
  NameMap global_normalized;
  AgentNameMap agent_exact;
  AgentNameMap agent_normalized;
  // What lets a change touch its own names only: the overrides by normalized key, globally and by
  // agent, and the ignored names in ASCII lower case.
  KeyNames global_keys;
  std::unordered_map<std::string, KeyNames, TextHash, std::equal_to<>> agent_keys;
  std::unordered_set<std::string, TextHash, std::equal_to<>> ignored_lower;
};

// (agent key, trimmed raw name) -> times seen; at most MAX_UNKNOWN_ENTRIES keys.
using UnknownMap = std::map<std::pair<std::string, std::string>, std::uint64_t>;

template <class T, class Lock = std::unique_lock<std::mutex>>
struct Guarded {
  Lock lock;
  T& value;
};

// The process-wide registry, built on first use from the stored overrides when a loader was
// given (set_overrides_loader), else from empty ones. One reader-writer lock: lookups share it,
// so threads reading agents' output do not queue behind each other; a change holds it alone and
// is seen whole or not at all.
Guarded<Registry, std::unique_lock<std::shared_mutex>> registry();
Guarded<const Registry, std::shared_lock<std::shared_mutex>> read_registry();
Guarded<UnknownMap> unknown_map();

// Where the stored overrides come from: the start-up hands over a reader of the store
// (read_app_store), so the first change of a process starts from what was stored. Given after
// the registry was built, the stored overrides are installed at once.
void set_overrides_loader(std::function<Overrides()> loader);

std::string normalize_key(std::string_view text);
bool is_canonical(std::string_view name);
Registry build_registry(const Overrides& overrides);
// A change of one name in place, under the lock the caller holds, costing what that name costs:
// the registry then reads as build_registry of its changed overrides would. An agent key is given
// lower-cased; an unknown canonical name changes nothing. unset_override tells whether there was
// such an override.
void set_override(Registry& r, const std::optional<std::string>& agent, const std::string& raw,
                  std::string_view canonical);
bool unset_override(Registry& r, const std::optional<std::string>& agent, const std::string& raw);
// The names the overrides hold, for MAX_OVERRIDE_NAMES.
std::size_t override_names(const Overrides& o);
ToolMatch make_match(std::string_view raw, std::string_view canonical, MatchKind kind);
ToolMatch canonicalize(std::string_view agent, std::string_view raw);

// ---- Overrides and dump ---------------------------------------------------------------------

struct UnknownTool {
  std::string agent;
  std::string raw;
  std::uint64_t count = 0;
  bool ignored = false;
  bool operator==(const UnknownTool&) const = default;
};

struct RegistryDump {
  Overrides overrides;
  std::vector<UnknownTool> unknown;
};
void to_json(Json& j, const RegistryDump& d);
// The unresolved names as the dump lists them: [{"agent", "raw", "count", "ignored"}].
Json unknown_json(const std::vector<UnknownTool>& list);

// The overrides as their JSON object, keys "map", "global", "rename", "ignored".
Json overrides_to_json(const Overrides& o);
// The stored text: pretty, two spaces, no final line break. Invalid UTF-8 is replaced, so the
// text is always written.
std::string overrides_text(const Overrides& o);
// Nothing when the text is not the overrides' JSON: not JSON, a key named twice, a value of the
// wrong type.
std::optional<Overrides> overrides_from_text(std::string_view text);

// One name of the overrides as it is stored: a row of the store's table. `kind` is the overrides'
// member it belongs to ("map" for one agent, "global", "rename", "ignored"); `agent` is empty
// but for "map", `canonical` empty for "ignored".
struct StoredName {
  std::string kind;
  std::string agent;
  std::string raw;
  std::string canonical;
  bool operator==(const StoredName&) const = default;
};
inline constexpr std::string_view kMappedKind = "map";
inline constexpr std::string_view kGlobalKind = "global";
inline constexpr std::string_view kRenamedKind = "rename";
inline constexpr std::string_view kIgnoredKind = "ignored";

// What one change did to the overrides: the names it took away, then the names it wrote (added
// or replaced), applied in that order. Its size is that of the change, never that of the
// overrides.
struct OverridesChange {
  std::vector<StoredName> removed;
  std::vector<StoredName> put;
  bool operator==(const OverridesChange&) const = default;
};
// {"removed": [...], "put": [...]}, each name {"kind", "agent", "raw", "canonical"}.
Json change_to_json(const OverridesChange& c);
// The overrides as their stored rows, and back.
std::vector<StoredName> stored_names(const Overrides& o);
Overrides overrides_from_names(const std::vector<StoredName>& names);

void apply_overrides_json(const std::optional<std::string>& text);
// The overrides installed whole (what a store read gives), counts kept.
void apply_overrides(Overrides overrides);
Result<OverridesChange> upsert_override(const std::optional<std::string>& agent, std::string_view raw,
                                        std::string_view canonical);
OverridesChange remove_override(const std::optional<std::string>& agent, std::string_view raw);
Result<OverridesChange> ignore_unknown(std::string_view raw);
void clear_unknown();
RegistryDump dump();
std::vector<UnknownTool> unknown_tools();

// ---- The store ------------------------------------------------------------------------------
// The overrides live in the application database one row per name, in the table
// `tool_registry_names` (kind, agent, raw, canonical), which db/schema.cpp makes: a change writes
// its own rows. The setting "agentToolRegistry", the whole overrides' text that older versions
// wrote at every change, is read into the rows when the table is new and again whenever
// something writes the setting (an older version after a downgrade): a trigger on the settings
// marks it in `tool_registry_state`. The setting itself is never written here, so an older
// version still finds it as it last was.

// What the store holds, the setting read into the rows first when it is marked.
Result<Overrides> read_store(db::Connection& conn);
// The same only when the setting is marked: nothing when the rows are what was last read.
Result<std::optional<Overrides>> read_store_if_marked(db::Connection& conn);
// One change's rows, in one transaction.
Result<void> write_change(db::Connection& conn, const OverridesChange& change);
// The store of the process's application database (db::database_folder()), on a connection of
// its own: the start-up's loader reads it whole; before each turn the registry takes the setting
// when it is marked (what another writer stored), else keeps what it holds. A failed read is
// said on standard error and changes nothing.
Result<Overrides> read_app_store();
void refresh_from_app_store();

// ---- Headless contract ----------------------------------------------------------------------

// The row of exactly this agent name (no trimming, no case folding).
const ToolPolicySupport* headless_contract(std::string_view agent);
bool ask_is_auto_answered(std::string_view agent);

struct EnvelopeMessage {
  std::string text;
  std::string_view kind;  // the kind's emitAs
  bool operator==(const EnvelopeMessage&) const = default;
};
// The message one output line of a streamed run gives, when it is a recognised envelope.
std::optional<EnvelopeMessage> check_envelope(std::string_view agent, std::string_view line);
// The member at a dotted path; null when a step is missing or not an object. An empty path is
// the value itself.
const Json* value_by_path(const Json& value, std::string_view path);
// A non-empty trimmed string at the path.
std::optional<std::string> text_by_path(const Json& value, std::string_view path);

}  // namespace velkor::tool_registry
