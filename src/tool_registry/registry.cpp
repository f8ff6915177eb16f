// The process-wide registry and its lookup. A lookup runs once per tool step of every streamed
// line: the built-in rows are turned into maps once, and the keyword rules are tried by their
// first byte rather than one search of the name per rule.
#include <algorithm>
#include <array>
#include <vector>

#include <unicode/uchar.h>

#include "text/text.h"
#include "tool_registry/tool_registry.h"

namespace velkor::tool_registry {

namespace {

constexpr std::string_view kUnknownGroup = "unknown";

struct RegistryHolder {
  std::shared_mutex mutex;
  std::optional<Registry> registry;
  std::function<Overrides()> loader;
};

RegistryHolder& holder() {
  static RegistryHolder h;
  return h;
}

struct UnknownHolder {
  std::mutex mutex;
  UnknownMap map;
};

UnknownHolder& unknown_holder() {
  static UnknownHolder h;
  return h;
}

Overrides load_overrides(const std::function<Overrides()>& loader) { return loader ? loader() : Overrides{}; }

std::optional<std::uint8_t> canonical_index(std::string_view name) {
  for (std::size_t i = 0; i < CANONICAL_TOOLS.size(); ++i) {
    if (CANONICAL_TOOLS[i].name == name) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

// The keys of the 22 canonical names, computed once.
const std::array<std::string, CANONICAL_TOOLS.size()>& canonical_keys() {
  static const auto keys = [] {
    std::array<std::string, CANONICAL_TOOLS.size()> k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = normalize_key(CANONICAL_TOOLS[i].name);
    return k;
  }();
  return keys;
}

void put(NameMap& m, std::string key, std::uint8_t value) { m.insert_or_assign(std::move(key), value); }

void put(AgentNameMap& m, std::string_view agent, std::string key, std::uint8_t value) {
  auto it = m.find(agent);
  if (it == m.end()) it = m.emplace(std::string(agent), NameMap{}).first;
  it->second.insert_or_assign(std::move(key), value);
}

const std::uint8_t* find(const NameMap& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

const std::uint8_t* find(const AgentNameMap& m, std::string_view agent, std::string_view key) {
  auto it = m.find(agent);
  return it == m.end() ? nullptr : find(it->second, key);
}

ToolMatch indexed_match(std::string_view raw, std::uint8_t index, MatchKind kind) {
  const auto& tool = CANONICAL_TOOLS[index];
  return ToolMatch{std::string(raw), std::string(tool.name), std::string(tool.group), kind};
}

// The first rule, in table order, whose keyword occurs in `key`. Each place of the key is tried
// only against the keywords that begin with its byte, instead of searching the key once per
// rule: names that reach the keywords are the slow ones of a lookup.
std::optional<std::size_t> first_keyword_rule(std::string_view key) {
  static const auto by_first_byte = [] {
    std::array<std::vector<std::uint8_t>, 256> buckets;
    for (std::size_t i = 0; i < KEYWORD_RULES.size(); ++i) {
      if (!is_canonical(KEYWORD_RULES[i].canonical)) continue;
      buckets[static_cast<unsigned char>(KEYWORD_RULES[i].keyword.front())].push_back(static_cast<std::uint8_t>(i));
    }
    return buckets;
  }();
  std::size_t best = KEYWORD_RULES.size();
  for (std::size_t at = 0; at < key.size(); ++at) {
    const std::string_view rest = key.substr(at);
    // Buckets hold rules in table order: past the best so far nothing can win.
    for (std::uint8_t rule : by_first_byte[static_cast<unsigned char>(key[at])]) {
      if (rule >= best) break;
      const std::string_view word = KEYWORD_RULES[rule].keyword;
      if (rest.size() >= word.size() && (word.size() < 2 || rest[1] == word[1]) && rest.starts_with(word)) best = rule;
    }
  }
  if (best == KEYWORD_RULES.size()) return std::nullopt;
  return best;
}

ToolMatch lookup(const Registry& reg, std::string_view agent, std::string_view raw) {
  const std::string key = normalize_key(raw);
  const auto& keys = canonical_keys();
  for (std::size_t i = 0; i < CANONICAL_TOOLS.size(); ++i) {
    if (raw == CANONICAL_TOOLS[i].name || key == keys[i]) {
      return indexed_match(raw, static_cast<std::uint8_t>(i), MatchKind::Canonical);
    }
  }
  if (auto* v = find(reg.agent_exact, agent, raw)) return indexed_match(raw, *v, MatchKind::Alias);
  if (auto* v = find(reg.global_exact, raw)) return indexed_match(raw, *v, MatchKind::Alias);
  if (auto* v = find(reg.agent_normalized, agent, key)) return indexed_match(raw, *v, MatchKind::Normalized);
  if (auto* v = find(reg.global_normalized, key)) return indexed_match(raw, *v, MatchKind::Normalized);

  // A namespaced name ("server__read_file") is tried by its last part, unless it names an MCP
  // tool, which stays an MCP call whatever its last part says.
  const bool mcp_named = raw.size() >= 3 && text::equals_ascii_nocase(raw.substr(0, 3), "mcp");
  if (auto at = raw.rfind("__"); !mcp_named && at != std::string_view::npos && at + 2 < raw.size()) {
    const std::string_view tail = raw.substr(at + 2);
    const std::string tail_key = normalize_key(tail);
    if (auto* v = find(reg.agent_normalized, agent, tail_key)) return indexed_match(raw, *v, MatchKind::Normalized);
    if (auto* v = find(reg.global_normalized, tail_key)) return indexed_match(raw, *v, MatchKind::Normalized);
    if (auto* v = find(reg.agent_exact, agent, tail)) return indexed_match(raw, *v, MatchKind::Normalized);
    if (auto* v = find(reg.global_exact, tail)) return indexed_match(raw, *v, MatchKind::Normalized);
  }

  if (key.find("mcp") != std::string::npos) return make_match(raw, "mcp", MatchKind::Heuristic);
  if (auto rule = first_keyword_rule(key)) return make_match(raw, KEYWORD_RULES[*rule].canonical, MatchKind::Heuristic);
  return ToolMatch{std::string(raw), key, std::string(kUnknownGroup), MatchKind::Unknown};
}

void count_unknown(std::string agent, std::string raw) {
  {
    // Looked up, not copied: a list of thousands of ignored names was copied at every unknown name.
    auto reg = read_registry();
    if (reg.value.ignored_lower.contains(text::ascii_lower(raw))) return;
  }
  auto unknown = unknown_map();
  auto key = std::make_pair(std::move(agent), std::move(raw));
  if (auto it = unknown.value.find(key); it != unknown.value.end()) {
    ++it->second;
  } else if (unknown.value.size() < MAX_UNKNOWN_ENTRIES) {
    unknown.value.emplace(std::move(key), 1);
  }
}

}  // namespace

Guarded<Registry, std::unique_lock<std::shared_mutex>> registry() {
  auto& h = holder();
  std::unique_lock lock(h.mutex);
  // The stored overrides are read on the first build, under the lock, so that nothing can
  // change the registry before they are in.
  if (!h.registry) h.registry = build_registry(load_overrides(h.loader));
  return {std::move(lock), *h.registry};
}

Guarded<const Registry, std::shared_lock<std::shared_mutex>> read_registry() {
  auto& h = holder();
  std::shared_lock lock(h.mutex);
  if (!h.registry) {
    // Built once, never taken away: after the first build a shared lock always finds it.
    lock.unlock();
    registry();
    lock.lock();
  }
  return {std::move(lock), *h.registry};
}

Guarded<UnknownMap> unknown_map() {
  auto& h = unknown_holder();
  return Guarded<UnknownMap>{std::unique_lock(h.mutex), h.map};
}

void set_overrides_loader(std::function<Overrides()> loader) {
  auto& h = holder();
  std::unique_lock lock(h.mutex);
  h.loader = std::move(loader);
  if (h.registry) h.registry = build_registry(load_overrides(h.loader));
}

std::string normalize_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    if (text::utf8_step(p + i, text.size() - i, len) != text::Utf8Step::Char) {
      // Not a character at all: nothing to keep.
      i += std::max<std::size_t>(len, 1);
      if (len == 0) break;
      continue;
    }
    UChar32 cp = 0;
    U8_GET_UNSAFE(p + i, 0, cp);
    const auto type = u_charType(cp);
    const bool numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (numeric || u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

bool is_canonical(std::string_view name) { return canonical_index(name).has_value(); }

namespace {

// The built-in rows give the same maps every time: built once, copied for each full build.
const Registry& built_in() {
  static const Registry r = [] {
    Registry b;
    for (const auto& row : GLOBAL_ALIASES) {
      auto idx = canonical_index(row.canonical);
      if (!idx) continue;
      put(b.global_exact, std::string(row.alias), *idx);
      put(b.global_normalized, normalize_key(row.alias), *idx);
    }
    for (const auto& row : AGENT_ALIASES) {
      auto idx = canonical_index(row.canonical);
      if (!idx) continue;
      const std::string agent = text::ascii_lower(row.agent);
      put(b.agent_exact, agent, std::string(row.raw), *idx);
      put(b.agent_normalized, agent, normalize_key(row.raw), *idx);
    }
    return b;
  }();
  return r;
}

// The maps of one scope: the global ones, or one agent's (made when missing).
struct Scope {
  NameMap& exact;
  NameMap& normalized;
  KeyNames& keys;
  const NameMap* built_exact;
  const NameMap* built_normalized;
};

Scope scope_of(Registry& r, const std::optional<std::string>& agent) {
  const Registry& b = built_in();
  if (!agent) return {r.global_exact, r.global_normalized, r.global_keys, &b.global_exact, &b.global_normalized};
  const auto built = [&](const AgentNameMap& m) -> const NameMap* {
    auto it = m.find(*agent);
    return it == m.end() ? nullptr : &it->second;
  };
  return {r.agent_exact[*agent], r.agent_normalized[*agent], r.agent_keys[*agent], built(b.agent_exact),
          built(b.agent_normalized)};
}

void index_name(Scope s, const std::string& raw, std::uint8_t tool) {
  put(s.exact, raw, tool);
  auto& names = s.keys[normalize_key(raw)];
  names.insert_or_assign(raw, tool);
  // The greatest name of the key wins, as in a build, which adds them in order.
  put(s.normalized, normalize_key(raw), names.rbegin()->second);
}

// `key`'s value as the built-in rows give it, or none.
void restore(NameMap& m, const NameMap* built, const std::string& key) {
  if (const std::uint8_t* v = built ? find(*built, key) : nullptr) put(m, key, *v);
  else m.erase(key);
}

}  // namespace

Registry build_registry(const Overrides& overrides) {
  Registry r = built_in();
  for (const auto& [raw, canonical] : overrides.global) {
    if (auto idx = canonical_index(canonical)) index_name(scope_of(r, std::nullopt), raw, *idx);
  }
  for (const auto& [agent_key, names] : overrides.map) {
    const std::string agent = text::ascii_lower(agent_key);
    for (const auto& [raw, canonical] : names) {
      if (auto idx = canonical_index(canonical)) index_name(scope_of(r, agent), raw, *idx);
    }
  }
  for (const auto& name : overrides.ignored) r.ignored_lower.insert(text::ascii_lower(name));
  r.overrides = overrides;
  return r;
}

void set_override(Registry& r, const std::optional<std::string>& agent, const std::string& raw,
                  std::string_view canonical) {
  auto idx = canonical_index(canonical);
  if (!idx) return;
  if (agent) r.overrides.map[*agent][raw] = std::string(canonical);
  else r.overrides.global[raw] = std::string(canonical);
  index_name(scope_of(r, agent), raw, *idx);
}

bool unset_override(Registry& r, const std::optional<std::string>& agent, const std::string& raw) {
  if (agent) {
    auto it = r.overrides.map.find(*agent);
    if (it == r.overrides.map.end() || it->second.erase(raw) == 0) return false;
    if (it->second.empty()) r.overrides.map.erase(it);
  } else if (r.overrides.global.erase(raw) == 0) {
    return false;
  }
  Scope s = scope_of(r, agent);
  restore(s.exact, s.built_exact, raw);
  const std::string key = normalize_key(raw);
  auto names = s.keys.find(key);
  if (names != s.keys.end()) {
    names->second.erase(raw);
    if (names->second.empty()) s.keys.erase(names);
  }
  if (names = s.keys.find(key); names != s.keys.end()) put(s.normalized, key, names->second.rbegin()->second);
  else restore(s.normalized, s.built_normalized, key);
  return true;
}

std::size_t override_names(const Overrides& o) {
  std::size_t n = o.global.size() + o.rename.size() + o.ignored.size();
  for (const auto& [agent, names] : o.map) n += names.size();
  return n;
}

ToolMatch make_match(std::string_view raw, std::string_view canonical, MatchKind kind) {
  auto idx = canonical_index(canonical);
  return ToolMatch{std::string(raw), std::string(canonical),
                   std::string(idx ? CANONICAL_TOOLS[*idx].group : kUnknownGroup), kind};
}

ToolMatch canonicalize(std::string_view agent, std::string_view raw) {
  const std::string_view name = text::trim(raw);
  if (name.empty()) return ToolMatch{"", "", std::string(kUnknownGroup), MatchKind::Unknown};
  std::string agent_key = text::ascii_lower(text::trim(agent));
  ToolMatch match;
  {
    auto reg = read_registry();
    match = lookup(reg.value, agent_key, name);
  }
  if (match.kind == MatchKind::Unknown) count_unknown(std::move(agent_key), match.raw);
  return match;
}

}  // namespace velkor::tool_registry
