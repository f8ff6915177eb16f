// OpenCode's model catalogue: what its CLI lists, with context limits from its model cache and
// Ollama's configuration, else the user's OpenCode configuration.
#include <cstdlib>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"
#include "cli_sessions/models.h"
#include "cli_sessions/records.h"
#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

// Builds the list of models OpenCode can offer, trying one source after another until one yields a
// model. The path runs from a verbose CLI listing to a plain one and then to `opencode.json`, so a
// later source is read only when the earlier ones came back empty. Verbose and config entries
// bring their own context limits through `context_of`, while plain lines hold nothing but ids and
// have limits merged in afterwards. JSON is read through small lookups that return null for a
// missing key or a wrong type, so malformed input shrinks the result instead of raising an error.
const json* member_of(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// The pointer aims into `obj` and is valid only while `obj` lives unchanged. A value that is not a
// string counts as missing, but an empty string counts as present.
const std::string* text_of(const json& obj, const char* key) {
  const auto* v = member_of(obj, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// A positive count of tokens; 0, a negative or a fraction is no limit.
std::optional<std::uint64_t> positive(const json* v) {
  if (!v) return std::nullopt;
  std::uint64_t n = 0;
  // The parser stores a non-negative integer as unsigned, so 200000 is taken here. The signed
  // branch then serves values built in code and turns -5 away, and 2e5 is a float that leaves `n`
  // at 0.
  if (v->is_number_unsigned()) n = v->get<std::uint64_t>();
  else if (v->is_number_integer() && v->get<std::int64_t>() > 0) n = static_cast<std::uint64_t>(v->get<std::int64_t>());
  if (n == 0) return std::nullopt;
  return n;
}

std::optional<std::uint64_t> context_of(const json& model) {
  const auto* limit = member_of(model, "limit");
  return limit ? positive(member_of(*limit, "context")) : std::nullopt;
}

// Only the keys matter; the settings under each variant are dropped. A model without a `variants`
// object gets an empty list.
std::vector<std::string> variants_of(const json& model) {
  std::vector<std::string> out;
  const auto* v = member_of(model, "variants");
  if (!v || !v->is_object()) return out;
  for (auto it = v->begin(); it != v->end(); ++it) out.push_back(it.key());
  sort_variants(out);
  return out;
}

// Pairs with `before_first_slash`: "router/team/model-x" gives the name part "model-x" and the
// provider "router", leaving out the middle. An id without a slash is returned whole by both.
std::string_view after_last_slash(std::string_view id) {
  const auto at = id.rfind('/');
  return at == std::string_view::npos ? id : id.substr(at + 1);
}
std::string_view before_first_slash(std::string_view id) { return id.substr(0, id.find('/')); }

LocalCliModel verbose_model(const std::string& id, const json& obj) {
  LocalCliModel m;
  m.id = id;
  const auto* name = text_of(obj, "name");
  m.name = name ? *name : std::string(after_last_slash(id));
  if (const auto* cost = member_of(obj, "cost")) {
    // Only an explicit input price of zero marks a model as free; a missing price does not.
    // "Qwen3" becomes "Qwen3 Free", while a name that already contains "free" in either case is
    // left alone.
    const auto* input = member_of(*cost, "input");
    if (input && input->is_number() && input->get<double>() == 0 &&
        text::lower(m.name).find("free") == std::string::npos)
      m.name += " Free";
  }
  const auto* provider = text_of(obj, "providerID");
  m.provider = provider ? *provider : std::string(before_first_slash(id));
  m.context_limit = context_of(obj);
  m.variants = variants_of(obj);
  return m;
}

// The result is a change in depth, not a depth: `{"a": {` gives 2 and `},` gives -1. The verbose
// parser sums these to find the line that closes an object.
long brace_balance(std::string_view line) {
  long n = 0;
  for (char c : line) n += c == '{' ? 1 : c == '}' ? -1 : 0;
  return n;
}

// The last line is passed on even without a newline, and a trailing newline adds no empty line
// after it. The views point into `text`, and a carriage return stays in them, which is why the
// callers trim.
template <class F>
void each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    f(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

// An unset variable and an empty one look the same, so an empty XDG variable falls back to the
// path under `HOME`.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// A file that cannot be read comes back as empty text, which the two functions applying limits
// take as nothing to do.
std::string read_text(const fs::path& p) {
  auto t = platform::read_regular_file(p, std::size_t{16} << 20);
  return t ? platform::utf8_lossy(*t) : std::string();
}

fs::path model_cache_path() {
  const std::string xdg = env_or_empty("XDG_CACHE_HOME");
  const fs::path base = xdg.empty() ? fs::path(env_or_empty("HOME") + "/.cache") : fs::path(xdg);
  return base / "opencode" / "models.json";
}

fs::path ollama_config_path() {
  const std::string xdg = env_or_empty("XDG_CONFIG_HOME");
  const fs::path base = xdg.empty() ? fs::path(env_or_empty("HOME") + "/.config") : fs::path(xdg);
  const auto p = base / "ollama" / "config.json";
  // With the error code, a failed lookup does not throw and counts as a missing file, which leads
  // to the path under `HOME`.
  std::error_code ec;
  if (fs::exists(p, ec)) return p;
  return fs::path(env_or_empty("HOME") + "/.ollama/config.json");
}

// A direct `num_ctx` wins over the one under `options`, but only if it is a positive count: with 0
// outside and 8192 inside, the result is 8192.
std::optional<std::uint64_t> num_ctx_of(const json& obj) {
  if (auto n = positive(member_of(obj, "num_ctx"))) return n;
  if (const auto* o = member_of(obj, "options")) return positive(member_of(*o, "num_ctx"));
  return std::nullopt;
}

// One bounded run of the CLI: a hung `opencode models` must not hold a worker, and a run past
// its bound counts as no output at all.
std::optional<std::string> run_models(const fs::path& bin, std::vector<std::string> args,
                                      const OpencodeModelSource& source) {
  platform::process::Options o;
  o.timeout = source.timeout;
  o.max_out = std::size_t{16} << 20;
  auto run = platform::process::run(bin.string(), args, o);
  // The exit code is not looked at here. A run that failed with no usable lines parses to an empty
  // list, which sends the caller on to its next source.
  if (!run || run->timed_out) return std::nullopt;
  return platform::utf8_lossy(run->out);
}

}  // namespace

std::vector<LocalCliModel> parse_opencode_models_plain(std::string_view text) {
  std::vector<LocalCliModel> out;
  each_line(text, [&](std::string_view raw) {
    const auto line = text::trim(raw);
    // A model line must hold a slash, so blank lines and headings drop out. "opencode/gpt-5-nano"
    // gives the provider "opencode" and the name "GPT 5 Nano"; limits and variants stay unset.
    if (line.find('/') == std::string_view::npos) return;
    LocalCliModel m;
    m.id = std::string(line);
    m.provider = std::string(before_first_slash(line));
    m.name = pretty_model_id(after_last_slash(line));
    out.push_back(std::move(m));
  });
  return out;
}

// Reads pairs of an id line and the JSON object after it. `pending` holds the id awaiting its
// object, `buffer` the object being gathered and `depth` its open braces. An object still open
// when the text ends is dropped.
std::vector<LocalCliModel> parse_opencode_models_verbose(std::string_view text) {
  std::vector<LocalCliModel> out;
  std::optional<std::string> pending;
  std::optional<std::string> buffer;
  long depth = 0;
  each_line(text, [&](std::string_view raw) {
    const auto line = text::trim(raw);
    // While an object is open, each line belongs to it. This test must come first, or a line
    // inside it holding a URL would be taken for a model id.
    if (buffer) {
      *buffer += '\n';
      *buffer += raw;
      depth += brace_balance(line);
      if (depth > 0) return;
      // Taking the id out of `pending` ties it to one object, even when that object fails to
      // parse, so it cannot pass to the next one.
      const auto id = std::exchange(pending, std::nullopt);
      const auto v = json::parse(*buffer, nullptr, /*allow_exceptions=*/false);
      buffer.reset();
      if (id && !v.is_discarded()) out.push_back(verbose_model(*id, v));
      return;
    }
    if (line.starts_with('{')) {
      if (!pending) return;
      depth = brace_balance(line);
      // The object closed on its own first line, so it is parsed at once; waiting would swallow
      // the next id line into it.
      if (depth < 1) {
        const auto v = json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (!v.is_discarded()) out.push_back(verbose_model(*pending, v));
        pending.reset();
        return;
      }
      buffer = std::string(line);
      return;
    }
    // A later id replaces one that was never followed by an object, so ids without details yield
    // no model.
    if (line.find('/') != std::string_view::npos) pending = std::string(line);
  });
  return out;
}

std::vector<LocalCliModel> parse_opencode_config(const Json& config_value) {
  std::vector<LocalCliModel> out;
  // Going through text gives the JSON type the lookups here expect. A discarded result is not an
  // object, so it ends in an empty list.
  const json config = json::parse(config_value.dump(), nullptr, /*allow_exceptions=*/false);
  const auto* providers = member_of(config, "provider");
  if (!providers || !providers->is_object()) return out;
  for (auto p = providers->begin(); p != providers->end(); ++p) {
    const auto* models = member_of(p.value(), "models");
    if (!models || !models->is_object()) continue;
    for (auto m = models->begin(); m != models->end(); ++m) {
      const std::string& key = m.key();
      LocalCliModel model;
      const auto* name = text_of(m.value(), "name");
      model.name = name ? *name : key;
      // The longer prefix must be tested first: "opencode-go-glm" becomes "opencode-go/glm",
      // whereas the shorter test would make it "opencode/go-glm". The 12 and 9 are the lengths of
      // the two prefixes.
      if (key.find('/') != std::string::npos) model.id = key;
      else if (key.starts_with("opencode-go-")) model.id = "opencode-go/" + key.substr(12);
      else if (key.starts_with("opencode-")) model.id = "opencode/" + key.substr(9);
      else model.id = p.key() + "/" + key;
      // The provider follows the finished id for these three prefixes, whatever block the model
      // was listed under. Another id keeps the block's key, even if it starts with a different
      // name.
      if (model.id.starts_with("opencode-go/")) model.provider = "opencode-go";
      else if (model.id.starts_with("opencode/")) model.provider = "opencode";
      else if (model.id.starts_with("clinepass/")) model.provider = "clinepass";
      else model.provider = p.key();
      model.context_limit = context_of(m.value());
      model.variants = variants_of(m.value());
      out.push_back(std::move(model));
    }
  }
  return out;
}

void apply_opencode_context_limits(std::vector<LocalCliModel>& models, std::string_view cache_text) {
  if (text::trim(cache_text).empty()) return;
  const auto cache = json::parse(cache_text, nullptr, /*allow_exceptions=*/false);
  if (!cache.is_object()) return;
  // Limits are keyed as "provider/model" to match the ids the CLI prints. Models without a
  // positive limit are left out.
  std::map<std::string, std::uint64_t, std::less<>> limits;
  for (auto p = cache.begin(); p != cache.end(); ++p) {
    const auto* ms = member_of(p.value(), "models");
    if (!ms || !ms->is_object()) continue;
    for (auto m = ms->begin(); m != ms->end(); ++m)
      if (auto c = context_of(m.value())) limits[p.key() + "/" + m.key()] = *c;
  }
  for (auto& m : models) {
    if (m.context_limit) continue;
    if (const auto it = limits.find(m.id); it != limits.end()) m.context_limit = it->second;
  }
}

void apply_ollama_context_limits(std::vector<LocalCliModel>& models, std::string_view config_text) {
  if (text::trim(config_text).empty()) return;
  const auto config = json::parse(config_text, nullptr, /*allow_exceptions=*/false);
  if (config.is_discarded()) return;
  const auto fallback = num_ctx_of(config);
  const auto* table = member_of(config, "models");
  // A `models` value of the wrong type is dropped, so the top-level `num_ctx` can still apply.
  if (table && !table->is_object()) table = nullptr;
  for (auto& m : models) {
    if (m.context_limit || !text::equals_ascii_nocase(m.provider, "ollama")) continue;
    std::string key = m.id;
    // The key is the part between the first and second slash: "ollama/qwen3:8b" gives "qwen3:8b",
    // and "ollama/a/b" gives "a".
    if (const auto slash = m.id.find('/'); slash != std::string::npos) {
      const auto next = m.id.find('/', slash + 1);
      key = m.id.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
    }
    std::optional<std::uint64_t> limit;
    if (table) {
      // The short key is tried before the full id, and the first entry found ends the search even
      // when it has no usable `num_ctx`; the fallback then fills in.
      for (const std::string& k : {key, m.id}) {
        if (const auto* e = member_of(*table, k.c_str())) {
          limit = num_ctx_of(*e);
          break;
        }
      }
    }
    if (!limit) limit = fallback;
    m.context_limit = limit;
  }
}

std::string pretty_model_id(std::string_view id) {
  static constexpr std::pair<std::string_view, std::string_view> NAMES[] = {
      {"glm", "GLM"},     {"gpt", "GPT"},       {"llm", "LLM"},       {"mimo", "MiMo"},         {"opus", "Opus"},
      {"haiku", "Haiku"}, {"openai", "OpenAI"}, {"sonnet", "Sonnet"}, {"deepseek", "DeepSeek"},
  };
  std::string out;
  std::size_t pos = 0;
  // An id that ends in a separator brings `pos` to `id.size()`, where one empty piece is skipped.
  // Runs of separators also give empty pieces, so no double spaces arise.
  while (pos <= id.size()) {
    auto end = id.find_first_of("-_", pos);
    if (end == std::string_view::npos) end = id.size();
    const auto piece = id.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty()) continue;
    if (!out.empty()) out += ' ';
    const std::string lower = text::lower(piece);
    bool named = false;
    for (const auto& [from, to] : NAMES)
      if (lower == from) {
        out += to;
        named = true;
        break;
      }
    if (named) continue;
    std::string p(piece);
    // Only an ASCII lowercase first letter is raised, so digits and other bytes pass unchanged:
    // "deepseek-v3_1" becomes "DeepSeek V3 1".
    if (p[0] >= 'a' && p[0] <= 'z') p[0] = static_cast<char>(p[0] - 'a' + 'A');
    out += p;
  }
  return out;
}

std::vector<LocalCliModel> opencode_local_models(const OpencodeModelSource& source) {
  if (source.resolve) {
    if (auto bin = source.resolve("opencode")) {
      if (auto verbose = run_models(*bin, {"models", "--verbose"}, source)) {
        auto models = parse_opencode_models_verbose(*verbose);
        // A verbose result is returned without consulting the cache or Ollama's file, so a model
        // listed without a limit stays without one.
        if (!models.empty()) return models;
      }
      if (auto plain = run_models(*bin, {"models"}, source)) {
        auto models = parse_opencode_models_plain(*plain);
        if (!models.empty()) {
          // The cache goes first because both steps fill only empty limits; Ollama's configuration
          // therefore never overrides a cached value.
          apply_opencode_context_limits(models, read_text(model_cache_path()));
          apply_ollama_context_limits(models, read_text(ollama_config_path()));
          return models;
        }
      }
    }
  }
  const auto config = read_json_file(bin_resolver::home_dir() / ".config" / "opencode" / "opencode.json");
  if (!config) return {};
  return parse_opencode_config(*config);
}

}  // namespace velkor::cli_sessions
