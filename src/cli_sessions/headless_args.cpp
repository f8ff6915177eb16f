// The argument list of one headless turn and the tool-policy flags appended to it.
#include <algorithm>
#include <array>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli_sessions/history.h"
#include "cli_sessions/runs.h"
#include "text/text.h"
#include "tool_registry/tool_registry.h"

namespace velkor::cli_sessions {

namespace {

using Args = std::vector<std::string>;

bool blank(const std::optional<std::string>& v) { return !v || text::trim(*v).empty(); }

// Names for the same ability under different agents. effective_deny_list adds the whole list,
// whichever agent runs, when the policy forbids subagents; kAskTools works likewise for questions.
constexpr std::array<std::string_view, 5> kSubagentTools = {"task", "subagent", "agent", "spawn_agent", "team"};
constexpr std::array<std::string_view, 5> kAskTools = {"ask", "question", "ask_user", "askuser", "AskUserQuestion"};
// The values passed on to Muse. Any other variant is dropped without an error, and the turn runs
// with no effort option.
constexpr std::array<std::string_view, 8> kMuseEfforts = {"none", "minimal", "low", "medium",
                                                          "high", "xhigh",   "max", "ultra"};

// OpenCode names a model by provider; a bare id is one of ours.
std::string opencode_model(std::string_view model) {
  // With surrounding blanks removed, " small " becomes "pandrel/small", while "acme/small" already
  // has a provider and stays as it is.
  const auto m = text::trim(model);
  if (m.find('/') != std::string_view::npos) return std::string(m);
  return "pandrel/" + std::string(m);
}

// An agent's list in two parts: its options, and the words that carry the prompt at the end. The
// tool-policy flags go between the two.
struct AgentArgs {
  Args options;
  // Stays empty where the message is joined to an option, and for the OpenCode runs, which get it
  // on standard input.
  Args prompt;
};

// A prompt is the user's text and may begin with "-": it must never reach an agent as one of its
// options. Where the agent reads it as an operand, "--" ends the options before it; where it is
// an option's value, it is joined to the option with "=", the form every parser reads as that
// option's value whatever follows.
Args after_options(std::string M) { return {"--", std::move(M)}; }
// Yields one word of the argument list: "--text" and "-x" give "--text=-x", so a leading dash in
// the message can't start a word.
std::string joined_value(std::string_view option, std::string_view M) {
  return std::string(option) + "=" + std::string(M);
}

// Builds the list for one agent without any tool policy. S, m, v, D and P are the session, model,
// variant, folder and project from build_headless_args. A branch uses only the ones its agent
// gets, so Amp, for example, ignores them all. An agent that no branch knows gives none.
std::optional<AgentArgs> agent_args(std::string_view agent, std::string_view message,
                                    const std::optional<std::string>& S, const std::optional<std::string>& m,
                                    const std::optional<std::string>& v, std::string_view D, OpencodeGen gen,
                                    bool auto_approve, const std::optional<std::string>& P,
                                    const ProjectLookup& lookup) {
  const Agent who = agent_of(agent);
  const std::string M(message);
  AgentArgs out;
  Args& a = out.options;
  // Copies each view into an owned string before the call ends, which is why temporaries such as
  // the result of joined_value can be passed directly.
  auto add = [&](std::initializer_list<std::string_view> items) {
    for (auto i : items) a.emplace_back(i);
  };
  if (who.is(AgentKind::Pi)) {
    add({"-p", "--mode", "text"});
    if (m) add({"--model", *m});
    if (S) add({"--session-id", *S});
    out.prompt = after_options(M);
  } else if (who.is(AgentKind::Amp)) {
    add({"--stream-json", "--stream-json-thinking", joined_value("--execute", M)});
  } else if (who.is(AgentKind::Kilo)) {
    add({"run", "--format", "json"});
    if (S) add({"--session", *S});
    if (m) add({"-m", *m});
    if (!blank(v)) add({"--variant", *v});
    out.prompt = after_options(M);
  } else if (who.is(AgentKind::MiMo)) {
    add({"run", "--format", "json", "--thinking"});
    if (S) add({"--session", *S});
    if (!D.empty()) add({"--dir", D});
    if (m) add({"-m", *m});
    out.prompt = after_options(M);
  } else if (who.is(AgentKind::Muse)) {
    add({"exec", "--json"});
    if (S) add({"--session-id", *S});
    if (m) add({"--model", *m});
    if (v) {
      const auto level = text::trim(*v);
      if (std::find(kMuseEfforts.begin(), kMuseEfforts.end(), level) != kMuseEfforts.end()) {
        add({"--reasoning-effort", level});
      }
    }
    out.prompt = after_options(M);
  } else if (who.is(AgentKind::Cline)) {
    add({"--json", "--auto-approve", "true"});
    if (m) add({"--model", *m});
    if (!blank(v)) add({"--thinking", *v});
    // The message reaches Cline with one trailing space, so its last word differs from the
    // caller's text: "status" arrives as "status ".
    out.prompt = after_options(M + " ");
  } else if (who.is(AgentKind::Goose)) {
    add({"run", "--no-session", joined_value("--text", M)});
  } else if (who.is(AgentKind::Aider)) {
    add({joined_value("--message", M), "--yes-always", "--no-pretty"});
    if (m) add({"--model", *m});
  } else if (who.is(AgentKind::Crush)) {
    add({"--yolo", "run", "--quiet"});
    if (m) add({"-m", *m});
    if (S) add({"--session", *S});
    out.prompt = after_options(M);
  } else if (who.is(AgentKind::Codex)) {
    add({"exec"});
    // resume is a subcommand of exec and takes the id right after it, so this pair comes before
    // the other options.
    if (S) add({"resume", *S});
    add({"--skip-git-repo-check"});
    if (m) add({"-m", *m});
    out.prompt = after_options(M);
  } else if (who.is(AgentKind::Claude)) {
    add({"-p", "--output-format", "stream-json", "--verbose"});
    // A resumed session keeps the model it was started with.
    if (S) {
      add({"--resume", *S});
    } else if (m) {
      add({"--model", *m});
    }
    out.prompt = after_options(M);
  } else if (who.is(AgentKind::Cursor)) {
    add({"-p", "--force", "--output-format", "text"});
    if (m) add({"--model", *m});
    if (S) add({"--resume", *S});
    out.prompt = after_options(M);
  } else if (who.is(AgentKind::Gemini)) {
    add({joined_value("--prompt", M), "--approval-mode", "yolo", "--output-format", "text"});
    if (m) add({"-m", *m});
    if (S) add({"--resume", *S});
  } else if (who.is(AgentKind::Copilot)) {
    // `-p` takes the message as its own value, given in its long form joined with "=": Copilot
    // 1.0.102 refuses "-p M" when M begins with "-".
    add({joined_value("--prompt", M), "--allow-all-tools", "--no-color", "--output-format", "json"});
    // As with Claude, a given session wins and the model is left out.
    if (S) {
      add({"--resume", *S});
    } else if (m) {
      add({"--model", *m});
    }
  } else if (who.opencode_run()) {
    add({"run"});
    if (S) add({"--session", *S});
    add({"--format", "json", "--thinking"});
    // The second store generation takes the folder from the working directory only.
    if (!D.empty() && gen == OpencodeGen::First) add({"--dir", D});
    // A blank model adds no option at all; otherwise opencode_model would turn it into a provider
    // with no model name.
    if (!blank(m)) add({"-m", opencode_model(*m)});
    if (!blank(v)) add({"--variant", *v});
    // The prompt goes on standard input (`headless_input`).
  } else if (who.is(AgentKind::Antigravity)) {
    add({joined_value("--print", M), "--output-format", "stream-json", "--print-timeout", "0s"});
    if (!blank(S)) add({"--conversation", *S});
    if (!blank(m)) add({"--model", *m});
    if (!blank(v)) add({"--effort", *v});
    if (!D.empty()) add({"--add-dir", D});
    if (auto_approve) add({"--dangerously-skip-permissions"});
    std::optional<std::string> project;
    // A project id given by the caller is used as is. An absent or blank one, and the word "auto",
    // are looked up from the folder, provided there is a folder and a lookup function; if neither
    // way finds a project, the option is left out.
    if (!blank(P) && *P != "auto") {
      project = *P;
    } else if (!D.empty() && lookup) {
      project = lookup(D);
    }
    if (project) add({"--project", *project});
  } else {
    return std::nullopt;
  }
  return out;
}

// For names a and b the Repeated style gives flag a flag b, and otherwise the result is flag a,b.
// The joined form would add an empty value for an empty list, so callers check that there are
// names first.
void append_flag(Args& a, std::string_view flag, const std::vector<std::string>& names,
                 tool_registry::FlagStyle style) {
  if (style == tool_registry::FlagStyle::Repeated) {
    for (const auto& n : names) {
      a.emplace_back(flag);
      a.push_back(n);
    }
    return;
  }
  a.emplace_back(flag);
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) joined += ',';
    joined += names[i];
  }
  a.push_back(std::move(joined));
}

// Formats names for the warning text: an empty list is [], and quotes and backslashes inside a
// name get a backslash, so that the end of each name stays visible.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : names[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace

// The policy's own names come first and keep their spelling. Built-in names are added only if not
// present in any letter case: denying "Task" with subagents off gives Task, subagent, agent,
// spawn_agent, team.
std::vector<std::string> effective_deny_list(const ToolPolicy& policy) {
  std::vector<std::string> out = policy.deny_tools;
  auto add = [&](std::string_view name) {
    const auto key = text::ascii_lower(name);
    for (const auto& have : out) {
      if (text::ascii_lower(have) == key) return;
    }
    out.emplace_back(name);
  };
  if (!policy.subagent) {
    for (auto n : kSubagentTools) add(n);
  }
  if (!policy.ask_question) {
    for (auto n : kAskTools) add(n);
  }
  return out;
}

// Empty when every list in use has a flag to carry it. An agent without a contract row has neither
// flag, but an empty list asks for nothing and so raises no warning. The deny list shown includes
// the names added for subagents and questions.
std::string tool_policy_warning(std::string_view agent, const ToolPolicy& policy) {
  const auto deny = effective_deny_list(policy);
  const auto* row = tool_registry::headless_contract(agent);
  const bool no_allow = !policy.allow_tools.empty() && (!row || row->allow_flag.empty());
  const bool no_deny = !deny.empty() && (!row || row->deny_flag.empty());
  if (!no_allow && !no_deny) return {};
  const std::string_view kinds = no_allow && no_deny ? "allow/deny" : no_allow ? "allow" : "deny";
  return fmt::format("[tool-policy] {} has no verified {} flag \u2014 policy NOT enforced (allow={} deny={})\n", agent,
                     kinds, quoted_list(policy.allow_tools), quoted_list(deny));
}

// Must name the same agents for which agent_args leaves the message out of the arguments; if the
// two disagreed, the message would be lost or sent twice. None means that there is nothing to
// write to standard input.
std::optional<std::string> headless_input(std::string_view agent, std::string_view message) {
  if (agent_of(agent).opencode_run()) return std::string(message);
  return std::nullopt;
}

// build_headless_args doesn't run this check itself, so it belongs before that call. Unlike the
// prompt, these ids have no "--" or "=" in front of them, and "-x" could be read as an option.
// Absent and empty values pass.
Result<void> check_headless_ids(const std::optional<std::string>& session, const std::optional<std::string>& model) {
  // Each goes to the agent as a word of its own after its option (Codex: after "resume").
  if (session && session->starts_with('-')) return fail(std::string("Invalid session id"));
  if (model && model->starts_with('-')) return fail(std::string("Invalid model id"));
  return {};
}

std::vector<std::pair<std::string, std::string>> headless_env(std::string_view agent) {
  if (agent_of(agent).is(AgentKind::Cline)) return {{"CLINE_SESSION_BACKEND_MODE", "local"}};
  return {};
}

// Puts the list together in a fixed order: the agent's options, the allow flag, the deny flag,
// then the prompt words. The prompt has to stay last, because after its "--" a policy flag would
// be read as an operand. An unknown agent gives none, before any warning is printed.
std::optional<std::vector<std::string>> build_headless_args(
    std::string_view agent, std::string_view message, const std::optional<std::string>& session,
    const std::optional<std::string>& model, const std::optional<std::string>& variant, std::string_view dir,
    const ToolPolicy& policy, OpencodeGen opencode_gen, bool auto_approve, const std::optional<std::string>& project,
    const ProjectLookup& project_lookup) {
  auto parts =
      agent_args(agent, message, session, model, variant, dir, opencode_gen, auto_approve, project, project_lookup);
  if (!parts) return std::nullopt;
  Args* a = &parts->options;
  // Moves the words out of parts, so it can run only once; each use is a return that ends the
  // function.
  auto whole = [&] {
    for (auto& w : parts->prompt) a->push_back(std::move(w));
    return std::move(*a);
  };
  // An unrestricted policy needs no flags and can't cause a warning, so the registry isn't
  // consulted and the agent's own approval options stay as they are.
  if (policy.subagent && policy.ask_question && policy.allow_tools.empty() && policy.deny_tools.empty()) return whole();

  const auto* row = tool_registry::headless_contract(agent);
  const auto deny = effective_deny_list(policy);
  if (row && !row->allow_flag.empty() && !policy.allow_tools.empty()) {
    if (agent_of(agent).is(AgentKind::Copilot)) {
      // An allow list means nothing beside a blanket allowance.
      if (auto it = std::find(a->begin(), a->end(), "--allow-all-tools"); it != a->end()) a->erase(it);
    }
    append_flag(*a, row->allow_flag, policy.allow_tools, row->style);
  }
  if (row && !row->deny_flag.empty() && !deny.empty()) append_flag(*a, row->deny_flag, deny, row->style);
  // Depends on the lists alone, not on whether the contract row has flags for them, so Gemini
  // leaves yolo mode under any restriction.
  if (agent_of(agent).is(AgentKind::Gemini) && (!policy.allow_tools.empty() || !deny.empty())) {
    // yolo would approve whatever the lists leave out.
    auto it = std::find(a->begin(), a->end(), "--approval-mode");
    // The mode is the word after the option, so the replacement first makes sure that such a word
    // exists.
    if (it != a->end() && it + 1 != a->end()) *(it + 1) = "default";
  }
  // The warning goes to standard error and doesn't stop the turn: the arguments are still
  // returned, without the flag that the agent lacks.
  if (const auto warning = tool_policy_warning(agent, policy); !warning.empty()) {
    std::fputs(warning.c_str(), stderr);
  }
  return whole();
}

// These are the agents for which agent_args asks for JSON or a JSON stream, so a change of output
// format there needs the same change here.
bool is_json_agent(std::string_view agent) {
  using enum AgentKind;
  const Agent a = agent_of(agent);
  if (a.opencode_run()) return true;
  for (AgentKind k : {Amp, Muse, Kilo, MiMo, Cline, Claude, Copilot, Antigravity})
    if (a.is(k)) return true;
  return false;
}

// Takes the first run of digits and ignores what surrounds it: "v12.5" gives 12 and "-7" gives 7.
// Text without digits gives none.
std::optional<std::uint64_t> leading_number(std::string_view raw) {
  const auto t = text::trim(raw);
  std::size_t i = 0;
  while (i < t.size() && (t[i] < '0' || t[i] > '9')) ++i;
  if (i == t.size()) return std::nullopt;
  std::uint64_t n = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    const std::uint64_t d = static_cast<std::uint64_t>(t[i] - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap silently. 18446744073709551615
    // still passes, since its first 19 digits equal the limit for a last digit of 5; a last digit
    // of 6 lowers the limit by one and gives none.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

void to_json(Json& j, const ToolPolicyCapability& v) {
  // Starting from a new object drops whatever j held before, so only these five keys remain.
  j = Json::object();
  j["agent"] = v.agent;
  j["supported"] = v.supported;
  j["allow_flag"] = v.allow_flag;
  j["deny_flag"] = v.deny_flag;
  j["auto_answered_ask"] = v.auto_answered_ask;
}

// One entry for each row of the table, in its order. A single flag is enough for supported to be
// true, so a reader who needs a particular kind of list has to look at allow_flag or deny_flag,
// where empty means there is none.
std::vector<ToolPolicyCapability> tool_policy_support() {
  std::vector<ToolPolicyCapability> out;
  for (const auto& row : tool_registry::TOOL_POLICY_TABLE) {
    out.push_back(ToolPolicyCapability{
        .agent = std::string(row.agent),
        .supported = !row.allow_flag.empty() || !row.deny_flag.empty(),
        .allow_flag = std::string(row.allow_flag),
        .deny_flag = std::string(row.deny_flag),
        .auto_answered_ask = tool_registry::ask_is_auto_answered(row.agent),
    });
  }
  return out;
}

}  // namespace velkor::cli_sessions
