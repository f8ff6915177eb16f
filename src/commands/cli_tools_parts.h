#pragma once
// What the tools commands are built of, shared by the group's files and its tests: the bounds,
// bounded runs, the login-shell runner, version probing, the status check's state and steps, the
// registry queries and the install runner.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "commands/cli_tools.h"

namespace velkor::commands::cli_tools {

// Every wait of the group, in one place so that tests can shorten them.
struct Limits {
  std::chrono::seconds batch{25};      // one attempt of the status check's batch shell
  std::chrono::seconds probe{20};      // one run of a version probe; the npm prefix query
  std::chrono::seconds registry{30};   // one attempt of a registry query (npm view, curl)
  std::chrono::seconds install{300};   // one step of an install
  std::chrono::seconds cache_age{60};  // how long a finished check is answered from memory
};
Limits limits();
void set_limits(const Limits& l);

// Set by `cancel_cli_tools`, cleared when a status check begins; every bounded run of the check
// watches it.
extern std::atomic<bool> PROBE_CANCEL;

struct ProbeFlag {
  bool timed_out = false;
  bool cancelled = false;
  ProbeFlag& operator|=(const ProbeFlag& o) {
    timed_out = timed_out || o.timed_out;
    cancelled = cancelled || o.cancelled;
    return *this;
  }
};

struct RunOutput {
  int status = -1;  // the exit code; -1 when a signal ended it
  std::string out;
  std::string err;
};

// One child in a session of its own, killed with its whole group at once at the bound or when
// `cancel` is set (polled every 25 ms). The output only of a child that ended by itself.
std::pair<std::optional<RunOutput>, ProbeFlag> run_bounded_flagged(const std::string& program,
                                                                   const std::vector<std::string>& args,
                                                                   std::chrono::seconds bound,
                                                                   const std::atomic<bool>* cancel = &PROBE_CANCEL);

// `script` through the user's login shell: zsh and then bash, each interactive and then not, so
// that the user's own PATH applies. The first form that exits 0 with some text not holding
// "not found" answers.
std::pair<std::optional<std::string>, ProbeFlag> login_shell_output(const std::string& script,
                                                                    std::chrono::seconds bound,
                                                                    const std::atomic<bool>* cancel = &PROBE_CANCEL);

// `text` without the lines in which an interactive bash with no terminal warns that it has no job
// control: it says so whatever it runs, and those lines are never a tool's.
std::string without_job_control_notes(std::string_view text);

// The executables a tool is asked under, in order.
std::vector<std::string> binary_names(std::string_view tool);
// The eleven well-known places of binary `binary` of `tool`, under `home` and the npm prefix.
std::vector<std::string> candidate_paths(std::string_view tool, std::string_view binary, std::string_view home,
                                         std::string_view npm_prefix);

// `npm config get prefix` through the login shell, asked once for all the probes that share it
// (one status check) and answered from memory after that; the first asker waits, any other
// waits for its answer.
class NpmPrefix {
 public:
  std::pair<std::optional<std::string>, ProbeFlag> get(std::chrono::seconds bound, const std::atomic<bool>* cancel);

 private:
  std::mutex mu_;
  std::optional<std::pair<std::optional<std::string>, ProbeFlag>> answer_;
};

// The tool's first non-empty output line for the first flag that gives one: through the login
// shell first, then at the candidate places (under the npm prefix from `prefix` when given, else
// asked by this probe itself).
std::pair<std::optional<std::string>, ProbeFlag> get_version_probe(std::string_view tool,
                                                                   std::span<const std::string_view> flags,
                                                                   const std::atomic<bool>* cancel = &PROBE_CANCEL,
                                                                   NpmPrefix* prefix = nullptr);

// The bare dotted number in a version line ("codex-cli 0.46.0" → "0.46.0").
std::string normalize_version(std::string_view text);
std::vector<std::uint64_t> version_key(std::string_view text);
bool versions_equal(std::string_view a, std::string_view b);
// Whether `latest` is one to offer over `current`.
bool update_available(std::string_view current, std::string_view latest);
// The batch shell's answer, one "<name>TAB<version line>" a line, as name → version (normalized
// when that leaves something); lines without a TAB or a version are skipped, a later line of a
// name wins.
std::map<std::string, std::string> read_batch_answer(std::string_view answer);

// The checked tools and their version flags, in the order of every list.
struct ToolRow {
  std::string_view name;
  std::vector<std::string_view> flags;
};
std::span<const ToolRow> checked_tools();
// The one script that asks every checked tool at once in the user's login shell.
std::string batch_script();

// The status check's process-wide state.
struct ProbeCache {
  std::mutex mu;
  std::optional<std::pair<std::chrono::steady_clock::time_point, std::vector<CliToolStatus>>> entry;
};
extern ProbeCache PROBE_CACHE;
extern std::mutex PROBE_LOCK;

using ProgressFn = std::function<void(const CliToolProgress&)>;

// The check itself, without cache, lock or clearing of the cancel mark. `progress` may be called
// from several threads at once.
std::vector<CliToolStatus> perform_check_cli_tools(const ProgressFn& progress);
// The command's steps around it: cache, lock, cancel mark.
Result<std::vector<CliToolStatus>> check_cli_tools_with(bool force, const ProgressFn& progress);

// `fn` over `items` on at most `threads` threads; the answers in item order.
template <class T, class F>
auto parallel_map_ordered(const std::vector<T>& items, std::size_t threads, F fn) {
  using R = decltype(fn(items.front()));
  std::vector<std::optional<R>> slots(items.size());
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < items.size();) slots[i].emplace(fn(items[i]));
      });
    }
  }
  std::vector<R> out;
  out.reserve(slots.size());
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

// The registries' last published versions; nothing when the query gives no usable answer.
std::optional<std::string> npm_latest(std::string_view package);
std::optional<std::string> github_latest_tag(std::string_view repository);

// One finished run of the install runner: both streams as they came, in one text.
struct RunOutcome {
  std::string output;
  int status = -1;
  bool timed_out = false;
};
// `script` through `program` as a login interactive shell in a session of its own; at the
// time-out its group gets TERM, a short pause, KILL. Fails only when the shell cannot be run.
Result<RunOutcome> run_with_timeout(const std::string& program, const std::string& script,
                                    std::chrono::seconds timeout);

}  // namespace velkor::commands::cli_tools
