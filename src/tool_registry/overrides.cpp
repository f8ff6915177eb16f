// The user's corrections of the registry: their stored text and rows, the three changes, and the
// dump. A change touches its own name in the registry's maps (set_override, unset_override) and
// answers the names it changed, so its cost does not grow with the names already there; only
// reading the whole store builds anew.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/json_strict.h"
#include "bridge/json_text.h"
#include "text/text.h"
#include "tool_registry/tool_registry.h"

namespace velkor::tool_registry {

namespace {

bool read_names(const Json& v, std::map<std::string, std::string>& out) {
  if (!v.is_object()) return false;
  for (const auto& [k, name] : v.items()) {
    if (!name.is_string()) return false;
    out[k] = name.get<std::string>();
  }
  return true;
}

// A change that adds a name past the bound is refused before anything changes.
Result<void> room_for_one(const Overrides& o) {
  if (override_names(o) < MAX_OVERRIDE_NAMES) return {};
  return fail(fmt::format("The tool registry holds {} names, the most it keeps; unmap one first", MAX_OVERRIDE_NAMES));
}

bool is_ignored(const Registry& r, const std::string& name) {
  return r.ignored_lower.contains(text::ascii_lower(name));
}

void forget_unknown(const std::function<bool(const std::pair<std::string, std::string>&)>& drop) {
  auto unknown = unknown_map();
  std::erase_if(unknown.value, [&](const auto& entry) { return drop(entry.first); });
}

// A name is stored and sent in the registry's listing: one of any size would grow both without
// end.
Result<std::string> checked_name(std::string_view raw) {
  std::string name(text::trim(raw));
  if (name.empty()) return fail("Raw tool name is empty");
  if (name.size() > MAX_RAW_TOOL_NAME_BYTES) {
    return fail(fmt::format("Raw tool name is longer than {} bytes", MAX_RAW_TOOL_NAME_BYTES));
  }
  return name;
}

// The names of a map as an object, each appended: the maps' keys are unique already, and the
// ordered object's own insertion searches its members for each one (thousands of names made that
// most of the stored text's cost).
Json names_object(const std::map<std::string, std::string>& names) {
  Json j = Json::object();
  auto& members = j.get_ref<Json::object_t&>();
  members.reserve(names.size());
  for (const auto& [raw, canonical] : names) members.emplace_back(raw, canonical);
  return j;
}

}  // namespace

Json overrides_to_json(const Overrides& o) {
  Json map = Json::object();
  auto& agents = map.get_ref<Json::object_t&>();
  for (const auto& [agent, names] : o.map) agents.emplace_back(agent, names_object(names));
  Json j = Json::object();
  j["map"] = std::move(map);
  j["global"] = names_object(o.global);
  j["rename"] = names_object(o.rename);
  j["ignored"] = o.ignored;
  return j;
}

namespace {

// nlohmann's dump(2) of the overrides, byte for byte, written straight: through the value tree
// the text of thousands of names was most of what a change cost.
void append_names(std::string& out, const std::map<std::string, std::string>& names, std::string_view indent) {
  if (names.empty()) {
    out += "{}";
    return;
  }
  out += "{";
  for (auto it = names.begin(); it != names.end(); ++it) {
    out += it == names.begin() ? "\n" : ",\n";
    out += indent;
    out += "  ";
    bridge::append_json_string(out, it->first);
    out += ": ";
    bridge::append_json_string(out, it->second);
  }
  out += "\n";
  out += indent;
  out += "}";
}

}  // namespace

std::string overrides_text(const Overrides& o) {
  // A name that is not UTF-8 would make the writer throw, and a failed write used to answer
  // "{}", which the caller then stored over every override. Replaced, the text always comes.
  std::string out = "{\n  \"map\": ";
  if (o.map.empty()) {
    out += "{}";
  } else {
    out += "{";
    for (auto it = o.map.begin(); it != o.map.end(); ++it) {
      out += it == o.map.begin() ? "\n    " : ",\n    ";
      bridge::append_json_string(out, it->first);
      out += ": ";
      append_names(out, it->second, "    ");
    }
    out += "\n  }";
  }
  out += ",\n  \"global\": ";
  append_names(out, o.global, "  ");
  out += ",\n  \"rename\": ";
  append_names(out, o.rename, "  ");
  out += ",\n  \"ignored\": ";
  if (o.ignored.empty()) {
    out += "[]";
  } else {
    out += "[";
    for (std::size_t i = 0; i < o.ignored.size(); ++i) {
      out += i == 0 ? "\n    " : ",\n    ";
      bridge::append_json_string(out, o.ignored[i]);
    }
    out += "\n  ]";
  }
  out += "\n}";
  return out;
}

std::optional<Overrides> overrides_from_text(std::string_view text) {
  auto v = bridge::parse_json_strict(text);
  if (!v || !v->is_object()) return std::nullopt;
  Overrides o;
  if (auto it = v->find("map"); it != v->end()) {
    if (!it->is_object()) return std::nullopt;
    for (const auto& [agent, names] : it->items()) {
      if (!read_names(names, o.map[agent])) return std::nullopt;
    }
  }
  if (auto it = v->find("global"); it != v->end() && !read_names(*it, o.global)) return std::nullopt;
  if (auto it = v->find("rename"); it != v->end() && !read_names(*it, o.rename)) return std::nullopt;
  if (auto it = v->find("ignored"); it != v->end()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& name : *it) {
      if (!name.is_string()) return std::nullopt;
      o.ignored.push_back(name.get<std::string>());
    }
  }
  return o;
}

std::vector<StoredName> stored_names(const Overrides& o) {
  std::vector<StoredName> out;
  out.reserve(override_names(o));
  for (const auto& [agent, names] : o.map) {
    for (const auto& [raw, canonical] : names)
      out.push_back(StoredName{std::string(kMappedKind), agent, raw, canonical});
  }
  const auto add = [&](std::string_view kind, const std::map<std::string, std::string>& names) {
    for (const auto& [raw, canonical] : names) out.push_back(StoredName{std::string(kind), "", raw, canonical});
  };
  add(kGlobalKind, o.global);
  add(kRenamedKind, o.rename);
  for (const auto& name : o.ignored) out.push_back(StoredName{std::string(kIgnoredKind), "", name, ""});
  return out;
}

Overrides overrides_from_names(const std::vector<StoredName>& names) {
  Overrides o;
  for (const auto& n : names) {
    if (n.kind == kMappedKind) o.map[n.agent][n.raw] = n.canonical;
    else if (n.kind == kGlobalKind) o.global[n.raw] = n.canonical;
    else if (n.kind == kRenamedKind) o.rename[n.raw] = n.canonical;
    else if (n.kind == kIgnoredKind) o.ignored.push_back(n.raw);
  }
  return o;
}

Json change_to_json(const OverridesChange& c) {
  const auto list = [](const std::vector<StoredName>& names) {
    Json a = Json::array();
    for (const auto& n : names) {
      a.push_back(Json{{"kind", n.kind}, {"agent", n.agent}, {"raw", n.raw}, {"canonical", n.canonical}});
    }
    return a;
  };
  Json j = Json::object();
  j["removed"] = list(c.removed);
  j["put"] = list(c.put);
  return j;
}

void apply_overrides(Overrides overrides) {
  Registry next = build_registry(overrides);
  auto reg = registry();
  reg.value = std::move(next);
}

void apply_overrides_json(const std::optional<std::string>& text) {
  Overrides o;
  if (text && !text::trim(*text).empty()) o = overrides_from_text(*text).value_or(Overrides{});
  apply_overrides(std::move(o));
}

Result<OverridesChange> upsert_override(const std::optional<std::string>& agent, std::string_view raw,
                                        std::string_view canonical) {
  if (!is_canonical(canonical)) return fail(fmt::format("Unknown canonical tool: {}", canonical));
  auto checked = checked_name(raw);
  if (!checked) return fail(std::move(checked.error()));
  const std::string name = std::move(*checked);
  std::optional<std::string> agent_key;
  if (agent && !text::trim(*agent).empty()) agent_key = text::ascii_lower(text::trim(*agent));
  if (agent_key && agent_key->size() > MAX_RAW_TOOL_NAME_BYTES) {
    return fail(fmt::format("Agent key is longer than {} bytes", MAX_RAW_TOOL_NAME_BYTES));
  }

  OverridesChange change;
  {
    auto reg = registry();
    Overrides& o = reg.value.overrides;
    const auto* names = agent_key ? [&]() -> const std::map<std::string, std::string>* {
      auto it = o.map.find(*agent_key);
      return it == o.map.end() ? nullptr : &it->second;
    }()
        : &o.global;
    const bool ignored = is_ignored(reg.value, name);
    // Taking a name off the ignored list makes room for it.
    if (!ignored && !(names && names->contains(name))) {
      if (auto room = room_for_one(o); !room) return fail(std::move(room.error()));
    }
    set_override(reg.value, agent_key, name, canonical);
    if (ignored) {
      std::erase_if(o.ignored, [&](const std::string& n) {
        if (!text::equals_ascii_nocase(n, name)) return false;
        change.removed.push_back(StoredName{std::string(kIgnoredKind), "", n, ""});
        return true;
      });
      reg.value.ignored_lower.erase(text::ascii_lower(name));
    }
    change.put.push_back(StoredName{std::string(agent_key ? kMappedKind : kGlobalKind), agent_key.value_or(""), name,
                                    std::string(canonical)});
  }
  if (agent_key) {
    forget_unknown([&](const auto& key) { return key.first == *agent_key && key.second == name; });
  } else {
    forget_unknown([&](const auto& key) { return text::equals_ascii_nocase(key.second, name); });
  }
  return change;
}

OverridesChange remove_override(const std::optional<std::string>& agent, std::string_view raw) {
  const std::string name(text::trim(raw));
  std::optional<std::string> agent_key;
  if (agent && !text::trim(*agent).empty()) agent_key = text::ascii_lower(text::trim(*agent));
  auto reg = registry();
  OverridesChange change;
  if (unset_override(reg.value, agent_key, name)) {
    change.removed.push_back(
        StoredName{std::string(agent_key ? kMappedKind : kGlobalKind), agent_key.value_or(""), name, ""});
  }
  return change;
}

Result<OverridesChange> ignore_unknown(std::string_view raw) {
  auto checked = checked_name(raw);
  if (!checked) return fail(std::move(checked.error()));
  const std::string name = std::move(*checked);
  OverridesChange change;
  {
    auto reg = registry();
    if (!is_ignored(reg.value, name)) {
      if (auto room = room_for_one(reg.value.overrides); !room) return fail(std::move(room.error()));
      reg.value.overrides.ignored.push_back(name);
      reg.value.ignored_lower.insert(text::ascii_lower(name));
      change.put.push_back(StoredName{std::string(kIgnoredKind), "", name, ""});
    }
  }
  forget_unknown([&](const auto& key) { return text::equals_ascii_nocase(key.second, name); });
  return change;
}

void clear_unknown() {
  auto unknown = unknown_map();
  unknown.value.clear();
}

std::vector<UnknownTool> unknown_tools() {
  std::vector<UnknownTool> list;
  {
    auto unknown = unknown_map();
    for (const auto& [key, count] : unknown.value) list.push_back(UnknownTool{key.first, key.second, count, false});
  }
  {
    // The two locks are never held together: the counts first, then the ignored names.
    auto reg = read_registry();
    for (auto& u : list) u.ignored = is_ignored(reg.value, u.raw);
  }
  // Equal counts and names keep the map's order, by agent; (agent, raw) is unique, so naming the
  // agent as the last key is that same order.
  std::sort(list.begin(), list.end(), [](const UnknownTool& a, const UnknownTool& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.raw != b.raw) return a.raw < b.raw;
    return a.agent < b.agent;
  });
  return list;
}

RegistryDump dump() {
  RegistryDump d;
  {
    auto reg = read_registry();
    d.overrides = reg.value.overrides;
  }
  d.unknown = unknown_tools();
  return d;
}

Json unknown_json(const std::vector<UnknownTool>& list) {
  Json unknown = Json::array();
  for (const auto& u : list) {
    unknown.push_back(Json{{"agent", u.agent}, {"raw", u.raw}, {"count", u.count}, {"ignored", u.ignored}});
  }
  return unknown;
}

void to_json(Json& j, const RegistryDump& d) {
  Json canonical = Json::array();
  for (const auto& t : CANONICAL_TOOLS) {
    canonical.push_back(Json{{"name", t.name}, {"group", t.group}, {"label", t.label}});
  }
  Json groups = Json::array();
  for (auto g : TOOL_GROUPS) groups.push_back(g);
  j = Json::object();
  j["canonical"] = std::move(canonical);
  j["groups"] = std::move(groups);
  j["overrides"] = overrides_to_json(d.overrides);
  j["unknown"] = unknown_json(d.unknown);
}

}  // namespace velkor::tool_registry
