// The session a text agent's turn on an SSH host made, from the host's store once the turn has
// ended: Gemini CLI's chat file for the folder that holds the turn's prompt, found by one host
// script and read here as a chat on this machine is.
#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "cli_sessions/records.h"
#include "cli_sessions/remote.h"
#include "cli_sessions/ssh_scripts.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {

// The host's time at the turn's start is now less the time the turn took as measured here, which
// is at least the host's. Each section of the output begins with a line behind a \036 (a byte
// JSON never writes unescaped): the start ("since"), the folder as its working directory resolves
// it ("root"), ~/.gemini/projects.json ("projects"), then of each chat changed since the start
// that holds the prompt's text in a user message line ("chat" and the project folder's name
// under ~/.gemini/tmp) its first line and those lines. The prompt is looked for as the fixed
// text Gemini CLI writes (JSON-escaped), never as a pattern; what the lines hold is judged here.
constexpr ssh_scripts::Script GEMINI_TURN_SCRIPT = R"sh(
g="$HOME/.gemini";
[ -f "$g/projects.json" ] || exit 0;
now=$(date +%s);
case $now in ''|*[!0-9]*) exit 0;; esac;
since=$((now - {elapsed}));
printf '\036since %s\n' "$since";
printf '\036root %s\n' "$(cd {folder} 2>/dev/null && pwd -P)";
printf '\036projects\n';
head -c 1048576 "$g/projects.json";
printf '\n';
n=0;
for f in "$g"/tmp/*/chats/session-*.jsonl; do
  [ -f "$f" ] || continue;
  mt=$(stat -c %Y "$f" 2>/dev/null || stat -f %m "$f" 2>/dev/null);
  [ "$mt" -ge "$since" ] 2>/dev/null || continue;
  n=$((n + 1));
  [ "$n" -le 200 ] || break;
  grep -q -F -e {needle} "$f" 2>/dev/null || continue;
  p=${f#"$g"/tmp/};
  printf '\036chat %s\n' "${p%%/chats/*}";
  head -n 1 "$f" | head -c 65536;
  printf '\n';
  grep -F -e {needle} "$f" | grep -F -e '"type":"user"' | head -c 4194304;
  printf '\n';
done | head -c 16777216
)sh";

// The prompt as it stands inside a JSON string Gemini CLI writes: trimmed, escaped, unquoted.
std::string gemini_prompt_needle(std::string_view prompt) {
  const std::string quoted = Json(std::string(text::trim(prompt))).dump(-1, ' ', false, Json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::string ssh_gemini_session_script(std::string_view path, std::string_view prompt, std::int64_t elapsed) {
  return ssh_scripts::fill(GEMINI_TURN_SCRIPT, {{"elapsed", std::to_string(std::max<std::int64_t>(elapsed, 0))},
                                                {"folder", path.empty() ? std::string("\"$HOME\"") : shell_quote(path)},
                                                {"needle", shell_quote(gemini_prompt_needle(prompt))}});
}

std::optional<std::string> gemini_session_of_host_output(std::string_view output, std::string_view path,
                                                         std::string_view prompt) {
  std::optional<double> since;
  std::string root;
  std::string projects;
  std::vector<std::pair<std::string, std::string>> chats;
  std::string* body = nullptr;
  while (!output.empty()) {
    const auto nl = output.find('\n');
    const std::string_view line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    if (!line.starts_with('\036')) {
      if (body) body->append(line).push_back('\n');
      continue;
    }
    const std::string_view head = line.substr(1);
    body = nullptr;
    if (head.starts_with("since ")) {
      const auto digits = head.substr(6);
      std::int64_t n = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (ec == std::errc() && end == digits.data() + digits.size()) since = static_cast<double>(n);
    } else if (head.starts_with("root ")) {
      root = std::string(head.substr(5));
    } else if (head == "projects") {
      body = &projects;
    } else if (head.starts_with("chat ")) {
      body = &chats.emplace_back(std::string(head.substr(5)), std::string()).second;
    }
  }
  if (!since) return std::nullopt;
  const auto name = gemini_project_name(projects, path, root);
  if (!name) return std::nullopt;
  std::optional<std::string> best;
  double best_at = 0;
  for (const auto& [chat_name, chat] : chats) {
    if (chat_name != *name) continue;
    const auto found = gemini_chat_prompt(chat, prompt, *since);
    if (!found || (best && found->second <= best_at)) continue;
    best = found->first;
    best_at = found->second;
  }
  return best;
}

std::optional<std::string> find_gemini_session_ssh(sftp::SftpState& state, const RemoteTarget& target,
                                                   std::string_view path, std::string_view prompt,
                                                   std::int64_t elapsed) {
  if (text::trim(prompt).empty()) return std::nullopt;
  auto out = ssh_exec(state, target, ssh_gemini_session_script(path, prompt, elapsed));
  if (!out) return std::nullopt;
  return gemini_session_of_host_output(*out, path, prompt);
}

}  // namespace velkor::cli_sessions
