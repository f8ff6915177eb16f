// Install lines of the checked tools (the agents' from the catalogue), and running one through the
// user's login shell.
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "agents/catalog.h"
#include "commands/cli_tools_parts.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "text/text.h"

namespace velkor::commands::cli_tools {

namespace {

using namespace std::chrono_literals;

// `text` with every `name` replaced by `value`.
std::string filled(std::string_view text, std::string_view name, std::string_view value) {
  // Each round copies the text before the match, adds the value and cuts both off the view: "get
  // {key} now" with "abc" gives "get abc", then " now" is added at the end. Inserted values are
  // not searched again. `name` must not be empty, as an empty one would match forever.
  std::string out;
  for (auto at = text.find(name); at != std::string_view::npos; at = text.find(name)) {
    out.append(text.substr(0, at)).append(value);
    text.remove_prefix(at + name.size());
  }
  return out.append(text);
}

// The install line of an agent of the catalogue.
Result<std::string> agent_line(const agents::AgentRow& row, bool windows, std::string_view platform) {
  // On Windows a refusal comes before a line of its own; with neither, the common line is used. A
  // line without the placeholder comes back unchanged.
  const auto& install = row.install;
  if (windows && !install.windows_refusal.empty()) return fail(filled(install.windows_refusal, "{key}", row.key));
  if (windows && !install.windows_line.empty()) return std::string(install.windows_line);
  return filled(install.line, "{target}", platform == "linux" ? "unknown-linux-gnu" : "apple-darwin");
}

// "zsh" when this process's PATH has one, else "bash".
std::string install_shell() {
  // An unset PATH is read as an empty one: the loop runs once, finds nothing and the answer is
  // "bash".
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // Empty entries are skipped, since they would turn into "/zsh" at the root: "/a::/b" tries
    // /a/zsh and /b/zsh.
    if (!dir.empty() && ::access((dir + "/zsh").c_str(), X_OK) == 0) return "zsh";
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return "bash";
}

}  // namespace

// The catalogue is asked first, then the two tools that are not agents. "windows" is matched in
// any case, "linux" and "darwin" exactly as written.
Result<std::string> get_install_command(std::string tool, std::string platform) {
  const bool windows = text::ascii_lower(platform) == "windows";
  auto unknown = [&] { return fail(fmt::format("Unknown: {}", tool)); };
  if (const auto* row = agents::row_of_key(tool)) return agent_line(*row, windows, platform);
  if (tool == "mongosh") {
    if (windows)
      return std::string(
          "winget install --id MongoDB.Shell --silent --accept-package-agreements --accept-source-agreements");
    if (platform == "linux") return std::string("npm install -g mongosh");
    if (platform == "darwin") return std::string("brew install mongosh");
    return unknown();
  }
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
  // The shell is interactive, so it reads the user's start-up files; a session of its own keeps it
  // off the application's terminal.
  o.new_session = true;
  o.merge_output = true;
  auto r = platform::process::run(program, {"-l", "-i", "-c", script}, o);
  if (!r) return fail(fmt::format("spawn {}: {}", program, r.error()));
  // A shell ended by a signal has no exit code of its own, so it gets -1 and cannot pass for
  // success.
  return RunOutcome{without_job_control_notes(r->out), r->signal == 0 ? r->exit_code : -1, r->timed_out};
}

Result<InstallResult> run_install(std::string tool, std::string platform) {
  auto line = get_install_command(tool, platform);
  if (!line) return fail(line.error());
  // The bound holds for each run, not for the command: install, look-up and forced retry may take
  // three times as long together.
  const auto bound = limits().install;
  const std::string shell = install_shell();
  // With pipefail a line such as "curl ... | bash" fails when the download does, although the
  // shell behind the pipe, given no input, would end with 0.
  auto install = run_with_timeout(shell, "set -o pipefail; " + *line, bound);
  if (!install) return fail(install.error());

  // Only table keys reach this line, so the name needs no quoting.
  auto which = run_with_timeout(shell, "set -o pipefail; which -a " + tool + " 2>/dev/null | tr '\\n' ' '", bound);
  // The look-up only informs: if it cannot start, the list stays empty and the install's result
  // stands. "/a/x" and "/b/x" on two lines become "/a/x /b/x".
  std::string binaries = which ? std::string(text::trim(platform::utf8_lossy(which->output))) : std::string();
  // zsh's own which answers "<name> not found" on standard output.
  if (binaries.find("not found") != std::string::npos) binaries.clear();

  InstallResult result;
  if (!binaries.empty()) result.output = fmt::format("[resolved binaries] {}\n", binaries);
  if (install->timed_out)
    result.output += fmt::format("~ ~ ~ [timed out after {}s \u2014 process was killed] ~ ~ ~\n", bound.count());
  result.output += platform::utf8_lossy(install->output);
  result.success = install->status == 0 && !install->timed_out;

  // npm reports EEXIST when a file it wants to write is already there; --force lets it overwrite.
  // Other install lines, and runs that timed out, are not retried.
  if (!install->timed_out && install->status != 0 && result.output.find("EEXIST") != std::string::npos &&
      line->starts_with("npm install -g")) {
    auto forced = run_with_timeout(shell, "set -o pipefail; " + *line + " --force", bound);
    // The retry alone now decides success, while its output is added below that of the first run.
    result.success = forced && forced->status == 0 && !forced->timed_out;
    if (forced) result.output += platform::utf8_lossy(forced->output);
  }

  // A changed tool makes the stored probe stale, so the entry is dropped under its lock. After a
  // failed install it stays.
  if (result.success) {
    std::lock_guard lock(PROBE_CACHE.mu);
    PROBE_CACHE.entry.reset();
  }
  return result;
}

}  // namespace velkor::commands::cli_tools
