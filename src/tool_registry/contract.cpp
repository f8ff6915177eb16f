// The headless contract: which flags restrict an agent's tools, who answers its own questions,
// and which lines of a streamed run are envelopes of the declared schema.
#include <nlohmann/json.hpp>

#include "text/text.h"
#include "tool_registry/tool_registry.h"

namespace velkor::tool_registry {

// The match is exact, case included, and the result points into the table itself, so callers must
// not free it. Null means the agent has no policy row.
const ToolPolicySupport* headless_contract(std::string_view agent) {
  for (const auto& row : TOOL_POLICY_TABLE) {
    if (row.agent == agent) return &row;
  }
  return nullptr;
}

bool ask_is_auto_answered(std::string_view agent) { return text::ascii_lower(text::trim(agent)) == "cline"; }

// Walks objects only: "a.b" takes member "a", then "b" inside it, and an array or plain value on
// the way gives null. An empty path gives the value itself. The pointer looks into the caller's
// JSON and lives no longer than it.
const Json* value_by_path(const Json& value, std::string_view path) {
  const Json* at = &value;
  if (path.empty()) return at;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    const std::string_view part =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!at->is_object()) return nullptr;
    auto it = at->find(part);
    if (it == at->end()) return nullptr;
    at = &*it;
    if (dot == std::string_view::npos) return at;
    start = dot + 1;
  }
}

std::optional<std::string> text_by_path(const Json& value, std::string_view path) {
  // Unlike value_by_path, an empty path gives nothing here, so a kind without a fallback path
  // simply has no fallback.
  if (path.empty()) return std::nullopt;
  const Json* v = value_by_path(value, path);
  if (!v || !v->is_string()) return std::nullopt;
  auto trimmed = text::trim(v->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Each test turns the line away by returning nothing, so a caller cannot tell a malformed line
// from a suppressed one.
std::optional<EnvelopeMessage> check_envelope(std::string_view agent, std::string_view line) {
  const StreamSchema& schema = MUSE_STREAM_SCHEMA;
  if (agent != schema.agent) return std::nullopt;
  const auto trimmed = text::trim(line);
  Json v = Json::parse(trimmed.begin(), trimmed.end(), nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;

  // Only an unsigned JSON integer counts: "1", -1 and 1.0 are other things.
  auto version = v.find("schema_version");
  if (version == v.end() || !version->is_number_unsigned()) return std::nullopt;
  const auto number = version->get<std::uint64_t>();
  if (std::find(schema.schemaVersions.begin(), schema.schemaVersions.end(), number) == schema.schemaVersions.end()) {
    return std::nullopt;
  }
  for (auto key : schema.envelopeKeys) {
    if (!v.contains(key)) return std::nullopt;
  }
  auto type = v.find(schema.discriminator);
  if (type == v.end() || !type->is_string()) return std::nullopt;
  const StreamKind* kind = nullptr;
  for (const auto& k : schema.kinds) {
    if (k.value == type->get_ref<const std::string&>()) {
      kind = &k;
      break;
    }
  }
  if (!kind) return std::nullopt;
  // A kind with a terminal path must carry a string status there; a missing status rejects the
  // line just as a suppressed one does.
  if (!kind->terminalPath.empty()) {
    const Json* status = value_by_path(v, kind->terminalPath);
    if (!status || !status->is_string()) return std::nullopt;
    const auto& s = status->get_ref<const std::string&>();
    for (auto suppressed : kind->suppress) {
      if (s == suppressed) return std::nullopt;
    }
  }
  auto text = text_by_path(v, kind->textPath);
  // The fallback serves when the main text is absent, not a string or blank. With neither, there
  // is no message to show.
  if (!text) text = text_by_path(v, kind->fallbackTextPath);
  if (!text) return std::nullopt;
  return EnvelopeMessage{std::string(kind->prefix) + *text, kind->emitAs};
}

}  // namespace velkor::tool_registry
