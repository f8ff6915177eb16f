// Bounded runs, the login-shell runner and the version probe of the tools commands.
#include <cstdlib>
#include <system_error>

#include <filesystem>

#include "agents/catalog.h"
#include "commands/cli_tools_parts.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "text/text.h"

namespace velkor::commands::cli_tools {

// A run sees this mark only through the pointer it is given. The helpers default to its address,
// while the latest-version queries pass null and so run on whatever it holds.
std::atomic<bool> PROBE_CANCEL{false};

namespace {

using namespace std::chrono_literals;

// A version line is short; a tool that floods is cut, not held in memory.
constexpr std::size_t kProbeCap = std::size_t{1} << 20;

// The first line that is not empty, trimmed; blank when it holds only white space.
std::optional<std::string> first_line(std::string_view text) {
  // Lines with no characters, or only a carriage return, are passed over, but a line of spaces
  // ends the search with an empty string. Callers therefore test both that a value is there and
  // that it is not empty.
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) return std::string(text::trim(line));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

// Gives an empty string when HOME is unset or is not valid UTF-8.
std::string home_text() {
  const char* h = std::getenv("HOME");
  if (!h || !text::is_utf8(h)) return {};
  return h;
}

}  // namespace

// A line goes only when it has both the "bash: " lead and one of the two phrases. Something like
// "bash: foo: command not found" stays, so login_shell_output can still reject it by its "not
// found" test.
std::string without_job_control_notes(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
    text.remove_prefix(line.size());
    if (line.starts_with("bash: ") && (line.find("cannot set terminal process group") != std::string_view::npos ||
                                       line.find("no job control in this shell") != std::string_view::npos))
      continue;
    out.append(line);
  }
  return out;
}

std::pair<std::optional<RunOutput>, ProbeFlag> run_bounded_flagged(const std::string& program,
                                                                   const std::vector<std::string>& args,
                                                                   std::chrono::seconds bound,
                                                                   const std::atomic<bool>* cancel) {
  platform::process::Options o;
  o.timeout = bound;
  o.grace = 0ms;
  o.cancel = cancel;
  o.new_session = true;
  o.max_out = kProbeCap;
  o.max_err = kProbeCap;
  auto r = platform::process::run(program, args, o);
  // A run that gives no result answers with both marks clear, which keeps it apart from a
  // timed-out or cancelled one.
  if (!r) return {std::nullopt, {}};
  ProbeFlag flag{r->timed_out, r->cancelled};
  if (r->timed_out || r->cancelled) return {std::nullopt, flag};
  // A child ended by a signal gets -1, so callers that accept only status 0 turn it down.
  return {RunOutput{r->signal == 0 ? r->exit_code : -1, std::move(r->out), std::move(r->err)}, flag};
}

std::pair<std::optional<std::string>, ProbeFlag> login_shell_output(const std::string& script,
                                                                    std::chrono::seconds bound,
                                                                    const std::atomic<bool>* cancel) {
  // The bound applies to each form anew: at the default probe bound of 20 seconds, four hanging
  // forms take about 80 seconds for a single script.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> kForms{
      {"zsh", {"-l", "-i", "-c"}}, {"zsh", {"-l", "-c"}}, {"bash", {"-l", "-i", "-c"}}, {"bash", {"-l", "-c"}}};
  ProbeFlag flags;
  for (const auto& [shell, lead] : kForms) {
    // The shared table is copied because the script has to follow -c as the last argument.
    auto args = lead;
    args.push_back(script);
    auto [out, flag] = run_bounded_flagged(shell, args, bound, cancel);
    // Marks pile up over the forms and are returned with a success too, so a set time-out mark
    // does not mean that there is no answer.
    flags |= flag;
    if (!out || out->status != 0) continue;
    std::string answer(text::trim(platform::utf8_lossy(out->out)));
    // Standard error counts only when standard output is blank. Without the filter, bash's own
    // notes would pass for the tool's answer.
    if (answer.empty()) answer = text::trim(without_job_control_notes(platform::utf8_lossy(out->err)));
    if (!answer.empty() && answer.find("not found") == std::string::npos) return {answer, flags};
  }
  return {std::nullopt, flags};
}

std::vector<std::string> binary_names(std::string_view tool) {
  if (const auto* row = agents::row_of_key(tool); row && !row->version_binaries.empty())
    return {row->version_binaries.begin(), row->version_binaries.end()};
  return {std::string(tool)};
}

// The order is the preference, since the probe stops at the first place that answers. `tool`
// matters only in the ninth path; the others use the binary's name `b`. With `p` as /opt/npm and
// `b` as mongosh, the fifth is /opt/npm/bin/mongosh.
std::vector<std::string> candidate_paths(std::string_view tool, std::string_view b, std::string_view h,
                                         std::string_view p) {
  auto s = [](auto... parts) { return (std::string() + ... + std::string(parts)); };
  return {s(h, "/.cargo/bin/", b),
          s("/opt/homebrew/bin/", b),
          s(h, "/.local/bin/", b),
          s(h, "/.npm-global/bin/", b),
          s(p, "/bin/", b),
          s("/usr/local/bin/", b),
          s("/usr/bin/", b),
          s(h, "/.opencode/bin/", b),
          s(h, "/.local/share/", tool, "/bin/", b),
          s(h, "/.cursor/bin/", b),
          s(h, "/.cursor-agent/bin/", b)};
}

std::pair<std::optional<std::string>, ProbeFlag> NpmPrefix::get(std::chrono::seconds bound,
                                                                const std::atomic<bool>* cancel) {
  // The lock is held through the query itself, which is what makes other askers wait instead of
  // starting their own. A failed or cancelled answer is kept as well, for as long as this object
  // lives.
  std::lock_guard lock(mu_);
  if (!answer_) answer_ = login_shell_output("npm config get prefix", bound, cancel);
  return *answer_;
}

std::pair<std::optional<std::string>, ProbeFlag> get_version_probe(std::string_view tool,
                                                                   std::span<const std::string_view> flags,
                                                                   const std::atomic<bool>* cancel,
                                                                   NpmPrefix* shared_prefix) {
  const auto bound = limits().probe;
  ProbeFlag marks;
  const auto binaries = binary_names(tool);
  for (const auto& b : binaries) {
    for (auto flag : flags) {
      // The redirect covers the tool alone, so a version printed on standard error is read, while
      // the shell's own notes stay out of the answer.
      auto [answer, m] = login_shell_output(b + " " + std::string(flag) + " 2>&1", bound, cancel);
      marks |= m;
      if (!answer) continue;
      if (auto line = first_line(*answer); line && !line->empty()) return {*line, marks};
    }
  }

  const std::string home = home_text();
  std::vector<std::string> candidates;
  for (const auto& b : binaries) {
    auto [prefix, m] =
        shared_prefix ? shared_prefix->get(bound, cancel) : login_shell_output("npm config get prefix", bound, cancel);
    marks |= m;
    auto paths = candidate_paths(tool, b, home, prefix.value_or(""));
    candidates.insert(candidates.end(), paths.begin(), paths.end());
  }
  for (const auto& path : candidates) {
    std::error_code ec;
    // The overload with an error code makes a place that cannot be examined count as absent
    // instead of throwing.
    if (!std::filesystem::exists(path, ec)) continue;
    for (auto flag : flags) {
      auto [out, m] = run_bounded_flagged(path, {std::string(flag)}, bound, cancel);
      marks |= m;
      if (!out || out->status != 0) continue;
      auto text = platform::utf8_lossy(out->out);
      // Trimming the whole text first matters: a leading line of spaces would otherwise make
      // first_line stop there with an empty string.
      if (auto line = first_line(text::trim(text)); line && !line->empty()) return {*line, marks};
    }
  }
  return {std::nullopt, marks};
}

}  // namespace velkor::commands::cli_tools
