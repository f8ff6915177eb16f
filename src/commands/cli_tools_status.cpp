// The status check: one login shell asks every tool at once, a probe per tool asks the rest.
#include <map>

#include <fmt/format.h>

#include "agents/catalog.h"
#include "commands/cli_tools_parts.h"
#include "text/text.h"

namespace velkor::commands::cli_tools {

ProbeCache PROBE_CACHE;
std::mutex PROBE_LOCK;

namespace {

using cli_auth::AuthEnv;
using cli_auth::AuthState;

// The two tools beside the agents, then every agent of the catalogue by its key.
const std::vector<ToolRow> kTools = [] {
  std::vector<ToolRow> tools{{"mongosh", {"--version"}}, {"sshpass", {"-V"}}};
  for (const auto& row : agents::rows())
    tools.push_back({row.key, {row.version_flags.begin(), row.version_flags.end()}});
  return tools;
}();

constexpr std::size_t kMaxProbeThreads = 8;

}  // namespace

// Every tool at once in the background, each answering its first output line after its name and
// a TAB, unless that line is empty or the shell could not find the tool.
std::string batch_script() {
  std::string specs;
  for (const auto& row : kTools) {
    if (!specs.empty()) specs += ' ';
    specs += fmt::format("'{} {}'", row.name, row.flags.front());
  }
  return "for spec in " + specs +
         "; do name=${spec%% *}; flag=${spec#* }; ( out=$( ($name $flag 2>&1 | head -n 1) ); "
         "case \"$out\" in *\"not found\"*) ;; *?*) printf '%s\\t%s\\n' \"$name\" \"$out\";; esac ) & done; wait";
}

namespace {

CliToolStatus status_of(std::string_view name, std::optional<std::string> version, ProbeFlag flag, const AuthEnv& env) {
  CliToolStatus s;
  s.name = name;
  s.installed = version.has_value();
  s.version = std::move(version);
  s.probe = s.installed ? "ok" : flag.timed_out ? "timeout" : "missing";
  std::tie(s.auth, s.auth_detail) = cli_auth::detect_auth(name, s.installed, env);
  return s;
}

CliToolProgress answered(const CliToolStatus& s) {
  return {s.name, true, s.installed, s.version, s.probe, s.auth, s.auth_detail};
}

// A fresh cached list, if there is one.
std::optional<std::vector<CliToolStatus>> fresh_cache() {
  std::lock_guard lock(PROBE_CACHE.mu);
  if (PROBE_CACHE.entry && std::chrono::steady_clock::now() - PROBE_CACHE.entry->first < limits().cache_age)
    return PROBE_CACHE.entry->second;
  return std::nullopt;
}

}  // namespace

std::span<const ToolRow> checked_tools() { return kTools; }

std::vector<CliToolStatus> perform_check_cli_tools(const ProgressFn& progress) {
  const AuthEnv env = AuthEnv::real();
  for (const auto& row : kTools)
    progress({std::string(row.name), false, std::nullopt, std::nullopt, "", AuthState::Unknown, std::nullopt});

  const auto answer = login_shell_output(batch_script(), limits().batch).first;
  const auto batch = answer ? read_batch_answer(*answer) : std::map<std::string, std::string>{};
  for (const auto& [name, version] : batch) progress(answered(status_of(name, version, {}, env)));

  std::vector<const ToolRow*> rest;
  for (const auto& row : kTools)
    if (!batch.contains(std::string(row.name))) rest.push_back(&row);
  using Probe = std::pair<std::optional<std::string>, ProbeFlag>;
  // Every probe that looks at the candidate places asks the same npm prefix: once a check.
  NpmPrefix npm_prefix;
  auto probe = [&](const ToolRow* row) -> Probe {
    Probe p{std::nullopt, {false, true}};
    if (!PROBE_CANCEL.load()) p = get_version_probe(row->name, row->flags, &PROBE_CANCEL, &npm_prefix);
    progress(answered(status_of(row->name, p.first, p.second, env)));
    return p;
  };
  std::map<std::string_view, Probe> probed;
  if (rest.size() == 1) {
    probed.emplace(rest.front()->name, probe(rest.front()));
  } else if (rest.size() > 1) {
    auto results = parallel_map_ordered(rest, std::min(rest.size(), kMaxProbeThreads), probe);
    for (std::size_t i = 0; i < rest.size(); ++i) probed.emplace(rest[i]->name, std::move(results[i]));
  }

  std::vector<CliToolStatus> list;
  for (const auto& row : kTools) {
    if (auto b = batch.find(std::string(row.name)); b != batch.end()) {
      list.push_back(status_of(row.name, b->second, {}, env));
    } else if (auto p = probed.find(row.name); p != probed.end()) {
      list.push_back(status_of(row.name, p->second.first, p->second.second, env));
    } else {
      list.push_back(status_of(row.name, std::nullopt, {}, env));
    }
  }
  return list;
}

Result<std::vector<CliToolStatus>> check_cli_tools_with(bool force, const ProgressFn& progress) {
  if (!force)
    if (auto cached = fresh_cache()) return *cached;
  std::lock_guard check(PROBE_LOCK);
  // A check that waited for another answers that one's list.
  if (!force)
    if (auto cached = fresh_cache()) return *cached;
  PROBE_CANCEL.store(false);
  auto list = perform_check_cli_tools(progress);
  if (PROBE_CANCEL.load()) return fail("cancelled");
  std::lock_guard lock(PROBE_CACHE.mu);
  PROBE_CACHE.entry.emplace(std::chrono::steady_clock::now(), list);
  return list;
}

}  // namespace velkor::commands::cli_tools
