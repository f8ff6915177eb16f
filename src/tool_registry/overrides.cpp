// The user's corrections of the registry: their stored text, the three changes, and the dump.
// A change rebuilds the whole registry; it happens when the user edits, never per lookup.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/json_strict.h"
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

// Replaces the registry's content with one built from `next`, under the lock the caller holds.
std::string commit(Guarded<Registry, std::unique_lock<std::shared_mutex>>& reg, const Overrides& next) {
  std::string text = overrides_text(next);
  reg.value = build_registry(next);
  return text;
}

void forget_unknown(const std::function<bool(const std::pair<std::string, std::string>&)>& drop) {
  auto unknown = unknown_map();
  std::erase_if(unknown.value, [&](const auto& entry) { return drop(entry.first); });
}

// A name is stored in the setting and sent in every registry answer: one of any size would
// grow both without end.
Result<std::string> checked_name(std::string_view raw) {
  std::string name(text::trim(raw));
  if (name.empty()) return fail("Raw tool name is empty");
  if (name.size() > MAX_RAW_TOOL_NAME_BYTES) {
    return fail(fmt::format("Raw tool name is longer than {} bytes", MAX_RAW_TOOL_NAME_BYTES));
  }
  return name;
}

}  // namespace

Json overrides_to_json(const Overrides& o) {
  Json map = Json::object();
  for (const auto& [agent, names] : o.map) {
    Json inner = Json::object();
    for (const auto& [raw, canonical] : names) inner[raw] = canonical;
    map[agent] = std::move(inner);
  }
  Json global = Json::object();
  for (const auto& [raw, canonical] : o.global) global[raw] = canonical;
  Json rename = Json::object();
  for (const auto& [from, to] : o.rename) rename[from] = to;
  Json j = Json::object();
  j["map"] = std::move(map);
  j["global"] = std::move(global);
  j["rename"] = std::move(rename);
  j["ignored"] = o.ignored;
  return j;
}

std::string overrides_text(const Overrides& o) {
  // A name that is not UTF-8 would make the writer throw, and a failed write used to answer
  // "{}", which the caller then stored over every override. Replaced, the text always comes.
  return overrides_to_json(o).dump(2, ' ', false, Json::error_handler_t::replace);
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

void apply_overrides_json(const std::optional<std::string>& text) {
  Overrides o;
  if (text && !text::trim(*text).empty()) o = overrides_from_text(*text).value_or(Overrides{});
  auto reg = registry();
  reg.value = build_registry(o);
}

Result<std::string> upsert_override(const std::optional<std::string>& agent, std::string_view raw,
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

  std::string out;
  {
    auto reg = registry();
    Overrides next = reg.value.overrides;
    if (agent_key) next.map[*agent_key][name] = std::string(canonical);
    else next.global[name] = std::string(canonical);
    std::erase_if(next.ignored, [&](const std::string& n) { return text::equals_ascii_nocase(n, name); });
    out = commit(reg, next);
  }
  if (agent_key) {
    forget_unknown([&](const auto& key) { return key.first == *agent_key && key.second == name; });
  } else {
    forget_unknown([&](const auto& key) { return text::equals_ascii_nocase(key.second, name); });
  }
  return out;
}

std::string remove_override(const std::optional<std::string>& agent, std::string_view raw) {
  const std::string name(text::trim(raw));
  auto reg = registry();
  Overrides next = reg.value.overrides;
  if (agent && !text::trim(*agent).empty()) {
    const std::string agent_key = text::ascii_lower(text::trim(*agent));
    if (auto it = next.map.find(agent_key); it != next.map.end()) {
      it->second.erase(name);
      if (it->second.empty()) next.map.erase(it);
    }
  } else {
    next.global.erase(name);
  }
  return commit(reg, next);
}

Result<std::string> ignore_unknown(std::string_view raw) {
  auto checked = checked_name(raw);
  if (!checked) return fail(std::move(checked.error()));
  const std::string name = std::move(*checked);
  std::string out;
  {
    auto reg = registry();
    Overrides next = reg.value.overrides;
    if (std::none_of(next.ignored.begin(), next.ignored.end(),
                     [&](const std::string& n) { return text::equals_ascii_nocase(n, name); })) {
      next.ignored.push_back(name);
    }
    out = commit(reg, next);
  }
  forget_unknown([&](const auto& key) { return text::equals_ascii_nocase(key.second, name); });
  return out;
}

void clear_unknown() {
  auto unknown = unknown_map();
  unknown.value.clear();
}

std::vector<UnknownTool> unknown_tools() {
  std::vector<std::string> ignored;
  {
    auto reg = read_registry();
    ignored = reg.value.overrides.ignored;
  }
  std::vector<UnknownTool> list;
  {
    auto unknown = unknown_map();
    for (const auto& [key, count] : unknown.value) {
      bool is_ignored = std::any_of(ignored.begin(), ignored.end(),
                                    [&](const std::string& n) { return text::equals_ascii_nocase(n, key.second); });
      list.push_back(UnknownTool{key.first, key.second, count, is_ignored});
    }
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

void to_json(Json& j, const RegistryDump& d) {
  Json canonical = Json::array();
  for (const auto& t : CANONICAL_TOOLS) {
    canonical.push_back(Json{{"name", t.name}, {"group", t.group}, {"label", t.label}});
  }
  Json groups = Json::array();
  for (auto g : TOOL_GROUPS) groups.push_back(g);
  Json unknown = Json::array();
  for (const auto& u : d.unknown) {
    unknown.push_back(Json{{"agent", u.agent}, {"raw", u.raw}, {"count", u.count}, {"ignored", u.ignored}});
  }
  j = Json::object();
  j["canonical"] = std::move(canonical);
  j["groups"] = std::move(groups);
  j["overrides"] = overrides_to_json(d.overrides);
  j["unknown"] = std::move(unknown);
}

}  // namespace velkor::tool_registry
