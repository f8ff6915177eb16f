// Install lines of the checked tools, and running one through the user's login shell.
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "commands/cli_tools_parts.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "text/text.h"

namespace velkor::commands::cli_tools {

namespace {

using namespace std::chrono_literals;

std::string refused_unix_only(std::string_view tool) {
  return fmt::format("{} has no verified Windows installer. Use WSL or the vendor's Windows instructions.", tool);
}

// The archive is fetched into a folder of its own: a fixed name under the shared /tmp could be
// planted by another user and swapped before it is unpacked into the user's PATH.
std::string goose_line(std::string_view platform) {
  std::string_view target = platform == "linux" ? "unknown-linux-gnu" : "apple-darwin";
  return fmt::format(
      "d=$(mktemp -d) && curl --proto '=https' -fsSL "
      "https://github.com/block/goose/releases/download/stable/goose-$(uname -m | sed 's/arm64/aarch64/')-{}.tar.bz2 "
      "-o \"$d/goose.tar.bz2\" && mkdir -p \"$HOME/.local/bin\" && tar -xjf \"$d/goose.tar.bz2\" -C "
      "\"$HOME/.local/bin\" && chmod +x \"$HOME/.local/bin/goose\" && rm -rf \"$d\"",
      target);
}

// "zsh" when this process's PATH has one, else "bash".
std::string install_shell() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/zsh").c_str(), X_OK) == 0) return "zsh";
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return "bash";
}

}  // namespace

Result<std::string> get_install_command(std::string tool, std::string platform) {
  const bool windows = text::ascii_lower(platform) == "windows";
  auto unknown = [&] { return fail(fmt::format("Unknown: {}", tool)); };
  // Scripts piped into a shell must not be fetched over plain HTTP after a redirect.
  if (tool == "aider")
    return windows ? "python -m pip install -U aider-chat"
                   : "curl --proto '=https' -LsSf https://aider.chat/install.sh | sh";
  if (tool == "amp")
    return windows ? "npm install -g @sourcegraph/amp"
                   : "curl --proto '=https' -fsSL https://ampcode.com/install.sh | bash";
  if (tool == "antigravity") return std::string("See https://antigravity.google/docs/cli/reference");
  if (tool == "claude")
    return windows ? "npm install -g @anthropic-ai/claude-code"
                   : "claude update || npm install -g @anthropic-ai/claude-code";
  if (tool == "cline") return std::string("npm install -g cline");
  if (tool == "codex") return windows ? "npm install -g @openai/codex" : "codex update || npm install -g @openai/codex";
  if (tool == "copilot") return std::string("npm install -g @github/copilot");
  if (tool == "crush") return std::string("npm install -g @charmland/crush");
  if (tool == "cursor") {
    if (windows) return fail("Cursor Agent's installer is Unix-only. Install the Cursor desktop app on Windows.");
    return std::string("curl --proto '=https' https://cursor.com/install -fsS | bash");
  }
  if (tool == "gemini") return std::string("npm install -g @google/gemini-cli");
  if (tool == "goose") {
    if (windows) return fail("Goose ships a Unix installer only in this app. Use its Windows release or WSL.");
    return goose_line(platform);
  }
  if (tool == "kilo") return std::string("npm install -g @kilocode/cli");
  if (tool == "mimo") {
    if (windows) return fail(refused_unix_only(tool));
    return std::string("mimo update || npm install -g @mimo/code");
  }
  if (tool == "mongosh") {
    if (windows)
      return std::string(
          "winget install --id MongoDB.Shell --silent --accept-package-agreements --accept-source-agreements");
    if (platform == "linux") return std::string("npm install -g mongosh");
    if (platform == "darwin") return std::string("brew install mongosh");
    return unknown();
  }
  if (tool == "muse") {
    if (windows) return fail(refused_unix_only(tool));
    return std::string("muse update || npm install -g @muse/code");
  }
  if (tool == "opencode")
    return windows ? "npm install -g opencode-ai" : "curl --proto '=https' -fsSL https://opencode.ai/install | bash";
  if (tool == "pi") return std::string("npm install -g --ignore-scripts @earendil-works/pi-coding-agent");
  if (tool == "sshpass") {
    if (windows)
      return std::string(
          "winget install --id xhcoding.sshpass-win32 --silent --accept-package-agreements --accept-source-agreements");
    if (platform == "linux") return std::string("sudo apt install sshpass");
    if (platform == "darwin") return std::string("brew install sshpass");
    return unknown();
  }
  return unknown();
}

Result<RunOutcome> run_with_timeout(const std::string& program, const std::string& script,
                                    std::chrono::seconds timeout) {
  platform::process::Options o;
  o.timeout = timeout;
  o.new_session = true;
  o.merge_output = true;
  auto r = platform::process::run(program, {"-l", "-i", "-c", script}, o);
  if (!r) return fail(fmt::format("spawn {}: {}", program, r.error()));
  return RunOutcome{without_job_control_notes(r->out), r->signal == 0 ? r->exit_code : -1, r->timed_out};
}

Result<InstallResult> run_install(std::string tool, std::string platform) {
  auto line = get_install_command(tool, platform);
  if (!line) return fail(line.error());
  const auto bound = limits().install;
  const std::string shell = install_shell();
  auto install = run_with_timeout(shell, "set -o pipefail; " + *line, bound);
  if (!install) return fail(install.error());

  // Only table keys reach this line, so the name needs no quoting.
  auto which = run_with_timeout(shell, "set -o pipefail; which -a " + tool + " 2>/dev/null | tr '\\n' ' '", bound);
  std::string binaries = which ? std::string(text::trim(platform::utf8_lossy(which->output))) : std::string();
  // zsh's own which answers "<name> not found" on standard output.
  if (binaries.find("not found") != std::string::npos) binaries.clear();

  InstallResult result;
  if (!binaries.empty()) result.output = fmt::format("[resolved binaries] {}\n", binaries);
  if (install->timed_out)
    result.output += fmt::format("~ ~ ~ [timed out after {}s \u2014 process was killed] ~ ~ ~\n", bound.count());
  result.output += platform::utf8_lossy(install->output);
  result.success = install->status == 0 && !install->timed_out;

  if (!install->timed_out && install->status != 0 && result.output.find("EEXIST") != std::string::npos &&
      line->starts_with("npm install -g")) {
    auto forced = run_with_timeout(shell, "set -o pipefail; " + *line + " --force", bound);
    result.success = forced && forced->status == 0 && !forced->timed_out;
    if (forced) result.output += platform::utf8_lossy(forced->output);
  }

  if (result.success) {
    std::lock_guard lock(PROBE_CACHE.mu);
    PROBE_CACHE.entry.reset();
  }
  return result;
}

}  // namespace velkor::commands::cli_tools
