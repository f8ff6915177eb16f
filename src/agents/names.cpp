// The agent a key names, and the binary a setting's or a terminal's name stands for.
#include <algorithm>

#include "agents/catalog.h"
#include "bin_resolver/bin_resolver.h"
#include "text/text.h"

namespace velkor::agents {

namespace {

bool has_blank(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

Agent agent_of(std::string_view key) {
  using enum AgentName;
  // An empty key must leave here: a row without a `program_name` holds an empty text there and
  // would otherwise match it.
  if (key.empty()) return {};
  // The first match wins, so row order decides between rows that share a name, and inside a row
  // the key comes before the other names.
  for (const auto& r : rows()) {
    if (r.key == key) return {r.kind, Own};
    if (r.program_name == key) return {r.kind, Program};
    if (listed(r.own_agents, key)) return {r.kind, OpencodeAgent};
    if (listed(r.row_agents, key)) return {r.kind, OpencodeRow};
  }
  return {};
}

std::optional<std::string> binary_name(std::string_view name) {
  auto trimmed = bin_resolver::trim(name);
  if (trimmed.empty()) return std::nullopt;
  // Only the given name is lower-cased and `listed` compares exactly, so an entry of
  // `binary_names` written with a capital would never match.
  const auto key = text::lower(trimmed);
  for (const auto& r : rows())
    if (listed(r.binary_names, key)) return std::string(r.binary);
  return std::string(trimmed);
}

bool is_known_binary(std::string_view command) {
  auto trimmed = bin_resolver::trim(command);
  // "/usr/bin/claude" and "claude --help" are refused here, while " Claude " is trimmed and
  // lower-cased to "claude" and goes on to the rows.
  if (trimmed.empty() || trimmed.find_first_of("/\\") != std::string_view::npos || has_blank(trimmed)) return false;
  const auto key = text::lower(trimmed);
  return std::any_of(rows().begin(), rows().end(),
                     [&](const AgentRow& r) { return r.key == key || r.binary == key || listed(r.binary_names, key); });
}

}  // namespace velkor::agents
