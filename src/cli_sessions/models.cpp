/*
 * Turns three kinds of source into lists of LocalCliModel: tables compiled in, a settings file
 * under the home directory, and text or JSON that the caller already holds. Each entry is built by
 * the one helper model, which leaves the last field empty; the Cline parser alone fills in
 * variants afterwards. The parsers do no I/O and keep no state, so their caller fetches the input
 * and decides when a fallback list takes its place. Claude is the exception: its function reads
 * the file itself and picks its own fallback.
 */
#include <array>

#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"
#include "cli_sessions/json_view.h"
#include "cli_sessions/models.h"
#include "cli_sessions/records.h"
#include "cli_sessions/transcript_lines.h"
#include "platform/files/files.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {

// Settings files are a few KiB; anything past this is not one.
constexpr std::size_t JSON_FILE_BYTES = 4 * 1024 * 1024;

// The struct is filled by position, so the arguments must follow its field order; id, name and
// provider share one type, and swapping two of them would still compile. A missing context_limit
// means that no limit is known, not that it is zero.
LocalCliModel model(std::string id, std::string name, std::string provider,
                    std::optional<std::uint64_t> context_limit = std::nullopt) {
  return LocalCliModel{std::move(id), std::move(name), std::move(provider), context_limit, {}};
}

}  // namespace

// An unreadable file, bytes that are not UTF-8 and broken JSON all give the same empty answer, so
// a caller cannot tell them apart. A file holding just `null` does parse and comes back as a JSON
// null, which means callers must still check the type.
std::optional<Json> read_json_file(const std::filesystem::path& path) {
  auto text = platform::read_regular_file(path, JSON_FILE_BYTES);
  if (!text || !text::is_utf8(*text)) return std::nullopt;
  // With exceptions off, a syntax error yields a discarded value instead of a throw, so it has to
  // be tested before the value is handed on.
  Json v = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// The order of KEYS sets both the order of the result and which label survives when two variables
// name the same model. With ANTHROPIC_MODEL and ANTHROPIC_DEFAULT_OPUS_MODEL both set to "x", the
// single entry is "x (Current)", because "Current" is looked up first.
std::vector<LocalCliModel> parse_claude_settings(const Json& settings) {
  static constexpr std::array<std::pair<const char*, std::string_view>, 6> KEYS = {{
      {"ANTHROPIC_MODEL", "Current"},
      {"ANTHROPIC_DEFAULT_OPUS_MODEL", "Opus"},
      {"ANTHROPIC_DEFAULT_SONNET_MODEL", "Sonnet"},
      {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "Haiku"},
      {"ANTHROPIC_DEFAULT_FABLE_MODEL", "Fable"},
      {"CLAUDE_CODE_SUBAGENT_MODEL", "Subagent"},
  }};
  std::vector<LocalCliModel> out;
  const Json* env = object_member(&settings, "env");
  // An empty list is a normal answer here, and claude_local_models takes it as the sign to use its
  // built-in models.
  if (!env) return out;
  for (const auto& [key, label] : KEYS) {
    const auto* value = text_member(env, key);
    if (!value || value->empty()) continue;
    bool seen = false;
    for (const auto& m : out) seen = seen || m.id == *value;
    if (seen) continue;
    out.push_back(model(*value, *value + " (" + std::string(label) + ")", "anthropic"));
  }
  return out;
}

std::vector<LocalCliModel> claude_local_models() {
  if (auto settings = read_json_file(bin_resolver::home_dir() / ".claude" / "settings.json")) {
    auto models = parse_claude_settings(*settings);
    // Settings replace the built-in models and are not merged with them: one variable set gives a
    // list of one.
    if (!models.empty()) return models;
  }
  return {model("claude-3-7-sonnet-20250219", "Claude 3.7 Sonnet", "anthropic"),
          model("claude-3-5-sonnet-20241022", "Claude 3.5 Sonnet", "anthropic"),
          model("claude-3-5-haiku-20241022", "Claude 3.5 Haiku", "anthropic")};
}

std::vector<LocalCliModel> copilot_local_models() {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> LIST = {{
      {"gpt-4o", "GPT-4o"},
      {"gpt-4.1", "GPT-4.1"},
      {"gpt-4.1-mini", "GPT-4.1 mini"},
      {"o3-mini", "o3-mini"},
      {"claude-3.5-sonnet", "Claude 3.5 Sonnet"},
      {"claude-3.7-sonnet", "Claude 3.7 Sonnet"},
      {"gemini-2.0-flash", "Gemini 2.0 Flash"},
  }};
  std::vector<LocalCliModel> out;
  for (const auto& [id, name] : LIST) out.push_back(model(std::string(id), std::string(name), "github-copilot"));
  return out;
}

// Each line is split once into id and name; a line without a tab or two adjacent blanks is
// skipped, which drops plain prose. "some-id  Some Name (High)" gives the id "some-id" and the
// name "Some Name (High)", since single blanks do not split.
std::vector<LocalCliModel> parse_agy_models(std::string_view text) {
  // Braille frames of the CLI's spinner, left in its output when it is not a terminal.
  static constexpr std::array<std::string_view, 5> SPINNER = {"\u280B", "\u2819", "\u2839", "\u2838", "\u283C"};
  std::vector<LocalCliModel> out;
  for_each_line(text, [&](std::string_view raw) {
    // Trimming comes before the search for a separator, otherwise the indentation of a line would
    // be taken for the two blanks and leave an empty id.
    const auto line = text::trim(raw);
    if (line.empty()) return;
    for (auto frame : SPINNER)
      if (line.starts_with(frame)) return;
    std::string_view id_part, name_part;
    // A tab wins over blanks, so "a\tB  C" keeps "B  C" whole as the name.
    if (const auto tab = line.find('\t'); tab != std::string_view::npos) {
      id_part = line.substr(0, tab);
      name_part = line.substr(tab + 1);
    } else if (const auto blanks = line.find("  "); blanks != std::string_view::npos) {
      id_part = line.substr(0, blanks);
      // The name part still starts with the separating blanks; the trim below removes them,
      // however wide the column gap is.
      name_part = line.substr(blanks);
    } else {
      return;
    }
    const auto id = text::trim(id_part);
    const auto name = text::trim(name_part);
    // A heading whose first column title has two words is no model.
    if (id.empty() || id.find(' ') != std::string_view::npos) return;
    out.push_back(model(std::string(id), std::string(name.empty() ? id : name), "antigravity"));
  });
  return out;
}

std::vector<LocalCliModel> fallback_agy_models() {
  return {model("gemini-3.8-flash-high", "Gemini 3.8 Flash (High)", "antigravity", 1'048'576),
          model("gemini-3.8-flash-medium", "Gemini 3.8 Flash (Medium)", "antigravity", 1'048'576),
          model("gemini-3.8-flash-low", "Gemini 3.8 Flash (Low)", "antigravity", 1'048'576),
          model("claude-sonnet-4-6", "Claude Sonnet 4.6 (Thinking)", "antigravity", 200'000),
          model("claude-opus-4-6-thinking", "Claude Opus 4.6 (Thinking)", "antigravity", 200'000),
          model("gpt-oss-120b-medium", "GPT-OSS 120B (Medium)", "antigravity", 128'000)};
}

// Groups are read in the order written here, not in the order of the reply, and an absent group is
// skipped. A malformed entry fails the whole reply instead of being passed over, so a caller gets
// either the full list or an error.
Result<std::vector<LocalCliModel>> parse_cline_models(std::string_view body) {
  static constexpr std::string_view DECODE = "error decoding response body: ";
  const Json doc = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail(std::string(DECODE) + "not JSON");
  if (!doc.is_object()) return fail(std::string(DECODE) + "invalid type, expected struct Resp");
  std::vector<LocalCliModel> out;
  for (const char* group : {"recommended", "clinePass", "free", "clineCloud"}) {
    const auto it = doc.find(group);
    if (it == doc.end()) continue;
    // A group that is present but null is not an array either, so it is an error, unlike a group
    // left out.
    if (!it->is_array()) return fail(std::string(DECODE) + "invalid type for `" + group + "`, expected a sequence");
    for (const Json& entry : *it) {
      if (!entry.is_object()) return fail(std::string(DECODE) + "invalid type, expected struct Entry");
      const auto id = entry.find("id");
      if (id == entry.end()) return fail(std::string(DECODE) + "missing field `id`");
      if (!id->is_string()) return fail(std::string(DECODE) + "invalid type for `id`, expected a string");
      std::string name;
      // An absent name and a null one both mean "no name"; another non-string type is an error.
      // This check runs before the search for duplicates, so a repeated id with a bad name still
      // fails the reply.
      if (const auto n = entry.find("name"); n != entry.end() && !n->is_null()) {
        if (!n->is_string()) return fail(std::string(DECODE) + "invalid type for `name`, expected a string");
        name = n->get<std::string>();
      }
      const std::string& id_text = id->get_ref<const std::string&>();
      bool seen = false;
      // The first entry with an id wins: a model in both "recommended" and "free" keeps its place
      // and name from "recommended".
      for (const auto& m : out) seen = seen || m.id == id_text;
      if (seen) continue;
      // A name of blanks gives way to the id, while a name with other text is kept as it came,
      // outer blanks included.
      auto m = model(id_text, text::trim(name).empty() ? id_text : name, "cline");
      m.variants = {"none", "low", "medium", "high", "xhigh"};
      out.push_back(std::move(m));
    }
  }
  // Reached with an object such as {} or one whose groups are all empty: well formed, yet an error
  // to the caller.
  if (out.empty()) return fail("No Cline models returned");
  return out;
}

std::vector<LocalCliModel> fallback_cline_models() {
  // Cline 3.0.65's own list, which it shows when its service cannot be asked.
  static constexpr std::string_view BUILT_IN = R"({
    "recommended": [
      {"id": "spacexai/grok-4.7", "name": "grok-4.7"},
      {"id": "openai/gpt-6-astra", "name": "gpt-6-astra"},
      {"id": "moonshotai/kimi-k3", "name": "kimi-k3"},
      {"id": "anthropic/claude-opus-5", "name": "claude-opus-5"}
    ],
    "clinePass": [
      {"id": "cline-pass/mimo-v2.6-flash"},
      {"id": "cline-pass/mimo-v2.6-pro"},
      {"id": "cline-pass/glm-5.3"},
      {"id": "cline-pass/deepseek-v4-pro"},
      {"id": "cline-pass/qwen3.8-max"},
      {"id": "cline-pass/deepseek-v4.1-flash"},
      {"id": "cline-pass/muse-spark-1.3-contributor"},
      {"id": "cline-pass/kimi-k3"},
      {"id": "cline-pass/glm-5.3-flash"},
      {"id": "cline-pass/minimax-m3"},
      {"id": "cline-pass/qwen3.7-max"},
      {"id": "cline-pass/qwen3.7-plus"},
      {"id": "cline-pass/mimo-v2.5-pro"},
      {"id": "cline-pass/mimo-v2.5"}
    ],
    "free": [
      {"id": "stealth/space-bunny-alpha", "name": "space-bunny-alpha"},
      {"id": "cline-free/mimo-v2.6-flash", "name": "Mimo V2.6 Flash"},
      {"id": "cline-free/deepseek-v4.1-flash", "name": "Deepseek-v4.1-Flash"},
      {"id": "cline-free/muse-spark-1.3-contributor", "name": "Muse Spark 1.3 Contributor"}
    ]
  })";
  // Going through the parser gives these entries the same variants and naming rule as a live
  // reply; the "clinePass" entries carry no name and so show their id. An edit that breaks the
  // literal shows up as an empty list, not as an error.
  auto models = parse_cline_models(BUILT_IN);
  return models ? std::move(*models) : std::vector<LocalCliModel>{};
}

}  // namespace velkor::cli_sessions
