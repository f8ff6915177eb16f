// The models an agent offers on an SSH host: its CLI's listings, caches and configuration read
// through ssh_exec, and the context lengths the host's Ollama server reports.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli_sessions/models.h"
#include "cli_sessions/records.h"
#include "cli_sessions/remote.h"
#include "cli_sessions/ssh_scripts.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {

// The agents' usual install folders come first: a non-interactive shell has a bare PATH.
constexpr std::string_view REMOTE_PATH =
    R"(export PATH="$HOME/.opencode/bin:$HOME/.local/bin:$HOME/.bun/bin:$HOME/bin:$PATH"; )";

// Prefixes the PATH so that the agents' programs are found, and passes on ssh_exec's failure as it
// is.
Result<std::string> remote(sftp::SftpState& state, const RemoteTarget& t, std::string_view command) {
  return ssh_exec(state, t, std::string(REMOTE_PATH) + std::string(command));
}
// For sources that may be absent: a failed run reads as empty text, which the callers treat as
// nothing found.
std::string remote_or_empty(sftp::SftpState& state, const RemoteTarget& t, std::string_view command) {
  auto r = remote(state, t, command);
  return r ? std::move(*r) : std::string();
}
// The host's file at `path` (in double quotes there), when it is a regular file: a FIFO in its
// place would hold the read, and the account's session, until the time-out.
std::string host_file(std::string_view path) {
  // A missing file gives no output and no complaint. Errors of cat are silenced because ssh_exec
  // turns blank output with text on standard error into a failure. The double quotes let $HOME
  // expand on the host, so the callers pass fixed paths.
  return fmt::format(R"(f="{}"; [ ! -f "$f" ] || cat "$f" 2>/dev/null)", path);
}

// Each name's context length from the host's Ollama server, "name@@SEP@@length" a line (the length
// empty when the server gave none).
constexpr ssh_scripts::Script OLLAMA_PROBE_SCRIPT = R"(
for m in {names}; do
  v=$(curl -s -m 4 -X POST http://127.0.0.1:{port}/api/show -d '{"name":"'"$m"'"}' 2>/dev/null | tr ',' '\n' |
    grep -o '"[^"]*\.context_length":[0-9]*' | tail -1 | grep -o '[0-9]*$');
  printf '%s@@SEP@@%s\n' "$m" "$v";
done
)";

// Compares without regard to ASCII case: "Ollama" matches, "ollama2" does not. The sizes are
// compared first because std::equal reads as many characters from the provider as OLLAMA has.
bool is_ollama(const LocalCliModel& m) {
  constexpr std::string_view OLLAMA = "ollama";
  return m.provider.size() == OLLAMA.size() &&
         std::equal(OLLAMA.begin(), OLLAMA.end(), m.provider.begin(),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b); });
}

// Tries the verbose listing, then the plain one, then the configuration file, each only when the
// one before gave no models. Context limits are filled in afterwards, from files first and from
// the running server last.
Result<std::vector<LocalCliModel>> opencode_models_ssh(sftp::SftpState& state, const RemoteTarget& t,
                                                       OllamaContextCache& cache) {
  auto verbose = remote(state, t, "opencode models --verbose 2>/dev/null");
  if (!verbose) return fail(std::move(verbose.error()));
  auto models = parse_opencode_models_verbose(*verbose);
  if (models.empty()) {
    auto plain = remote(state, t, "opencode models 2>/dev/null");
    if (!plain) return fail(std::move(plain.error()));
    models = parse_opencode_models_plain(*plain);
  }
  if (models.empty()) {
    auto config = remote(state, t, host_file("$HOME/.config/opencode/opencode.json"));
    // Unlike the two listings, a configuration that can't be read or parsed is no error: the list
    // just stays empty.
    if (config) {
      auto j = Json::parse(*config, nullptr, false);
      if (!j.is_discarded()) models = parse_opencode_config(j);
    }
  }
  apply_opencode_context_limits(models, remote_or_empty(state, t, host_file("$HOME/.cache/opencode/models.json")));
  // Asked anew at each step below, so a limit found in a file spares the model the later, slower
  // lookups.
  const auto unsized_ollama = [](const LocalCliModel& m) { return !m.context_limit && is_ollama(m); };
  if (std::any_of(models.begin(), models.end(), unsized_ollama))
    apply_ollama_context_limits(models, remote_or_empty(state, t, host_file("$HOME/.ollama/config.json")));
  std::vector<std::string> names;
  for (const auto& m : models)
    if (unsized_ollama(m))
      if (auto n = ollama_name(m)) names.emplace_back(*n);
  if (!names.empty()) {
    const auto lengths = cache.fetch(state, t, names);
    for (auto& m : models) {
      // The check is repeated so that the server's answer fills only gaps and doesn't replace a
      // limit read from a file.
      if (!unsized_ollama(m)) continue;
      if (auto n = ollama_name(m))
        if (auto it = lengths.find(std::string(*n)); it != lengths.end()) m.context_limit = it->second;
    }
  }
  return models;
}

}  // namespace

// Takes the part between the first and second slash: "ollama/llama3:8b" gives "llama3:8b",
// "ollama/a/b" gives "a", and "ollama/" or an id without a slash gives nothing. The view points
// into m.id, so it must not outlive the model.
std::optional<std::string_view> ollama_name(const LocalCliModel& m) {
  const auto slash = m.id.find('/');
  if (slash == std::string::npos) return std::nullopt;
  // The view is made before substr: a substr of the string itself would be a temporary, and the
  // result would dangle.
  std::string_view rest = std::string_view(m.id).substr(slash + 1);
  rest = rest.substr(0, rest.find('/'));
  if (rest.empty()) return std::nullopt;
  return rest;
}

// Each name becomes one single-quoted shell word, and quotes inside it are dropped because they
// would end the word early: a and b'c give 'a' 'bc'.
std::string ollama_probe_command(const std::vector<std::string>& names, std::uint16_t port) {
  std::string joined;
  for (const auto& n : names) {
    if (!joined.empty()) joined += ' ';
    joined += '\'';
    for (char c : n)
      if (c != '\'') joined += c;
    joined += '\'';
  }
  return ssh_scripts::fill(OLLAMA_PROBE_SCRIPT, {{"names", joined}, {"port", std::to_string(port)}});
}

// A line "llama3@@SEP@@8192" becomes llama3 with 8192. A name without a usable length is left out
// rather than stored as 0, so the caller's lookup misses and the limit stays unset.
std::map<std::string, std::uint64_t> parse_ollama_probe(std::string_view output) {
  std::map<std::string, std::uint64_t> out;
  while (!output.empty()) {
    const auto nl = output.find('\n');
    const auto line = text::trim(output.substr(0, nl));
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    const auto sep = line.find("@@SEP@@");
    if (sep == std::string_view::npos) continue;
    // 7 is the length of "@@SEP@@".
    auto value = text::trim(line.substr(sep + 7));
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Catches a number too large for 64 bits, which passes the digit check, and a length of 0.
    if (ec != std::errc() || ptr != value.data() + value.size() || n == 0) continue;
    out[std::string(text::trim(line.substr(0, sep)))] = n;
  }
  return out;
}

// Answers from the host's entry while it is under 600 seconds old, otherwise probes the host and
// stores the result. The key is made of user, host and port; the names are not part of it.
std::map<std::string, std::uint64_t> OllamaContextCache::fetch(sftp::SftpState& state, const RemoteTarget& t,
                                                               const std::vector<std::string>& names) {
  const std::string key = fmt::format("{}@{}:{}", t.username, t.host, t.port);
  Clock clock;
  std::uint16_t port;
  {
    std::lock_guard lock(mu_);
    // The clock and port are copied under the lock because both are used after it is released.
    clock = now;
    port = ollama_port;
    if (auto it = entries_.find(key); it != entries_.end() && clock() - it->second.first < std::chrono::seconds(600))
      return it->second.second;
  }
  if (names.empty()) return {};
  // The lock is not held while the host works: other hosts' lookups go on meanwhile.
  auto lengths = parse_ollama_probe(remote_or_empty(state, t, ollama_probe_command(names, port)));
  std::lock_guard lock(mu_);
  // A failed probe is stored too, as an empty map, so a host without Ollama isn't asked again on
  // every call. Two callers may probe at once; the later one's result stays.
  entries_[key] = {clock(), lengths};
  return lengths;
}

// One cache for the whole process, built on first use; C++ makes that initialisation thread-safe.
OllamaContextCache& ollama_context_cache() {
  static OllamaContextCache cache;
  return cache;
}

std::map<std::string, std::uint64_t> fetch_ollama_context_lengths(sftp::SftpState& state, const RemoteTarget& target,
                                                                  const std::vector<std::string>& names) {
  return ollama_context_cache().fetch(state, target, names);
}

// Only the OpenCode branch passes an SSH failure on. Antigravity falls back to a built-in list,
// Claude to an empty one, and Copilot's branch runs nothing on the host.
Result<std::vector<LocalCliModel>> list_models_ssh(sftp::SftpState& state, const RemoteTarget& target,
                                                   std::string_view agent) {
  const Agent who = agent_of(agent);
  if (who.is(AgentKind::Copilot)) return copilot_local_models();
  if (who.kind == AgentKind::Antigravity) {
    auto models = parse_agy_models(remote_or_empty(state, target, "agy models 2>/dev/null"));
    if (models.empty()) return fallback_agy_models();
    return models;
  }
  if (who.is(AgentKind::Claude)) {
    auto settings =
        Json::parse(remote_or_empty(state, target, host_file("$HOME/.claude/settings.json")), nullptr, false);
    // Empty text, from a missing file or a failed run, is not valid JSON and ends here as well.
    if (settings.is_discarded()) return std::vector<LocalCliModel>();
    return parse_claude_settings(settings);
  }
  if (who.kind == AgentKind::OpenCode) return opencode_models_ssh(state, target, ollama_context_cache());
  return std::vector<LocalCliModel>();
}

}  // namespace velkor::cli_sessions
