// The latest-version check: the installed version against the one the vendor published last.
#include <nlohmann/json.hpp>

#include "agents/catalog.h"
#include "commands/cli_tools_parts.h"
#include "text/text.h"

namespace velkor::commands::cli_tools {

namespace {

struct LatestRow {
  std::string_view tool;
  std::vector<std::string_view> flags;
  std::string_view npm_package;  // empty: none
  std::string_view github_repo;  // empty: none
};

// The two tools beside the agents, then the agents of the catalogue that have the check.
const std::vector<LatestRow> kLatest = [] {
  std::vector<LatestRow> rows{{"mongosh", {"--version"}, {}, {}}, {"sshpass", {"-V"}, {}, {}}};
  for (const auto& row : agents::rows()) {
    if (!row.latest.checked) continue;
    rows.push_back({row.key,
                    {row.version_flags.begin(), row.version_flags.end()},
                    row.latest.npm_package,
                    row.latest.github_repo});
  }
  return rows;
}();

}  // namespace

// Registry queries wait on the network: bounded, and deaf to the status check's cancel mark,
// which has nothing to do with them. Package and repository names come from the table above only.
std::optional<std::string> npm_latest(std::string_view package) {
  return login_shell_output("npm view " + std::string(package) + " version 2>/dev/null", limits().registry, nullptr)
      .first;
}

std::optional<std::string> github_latest_tag(std::string_view repository) {
  auto answer = login_shell_output("curl -fsSL https://api.github.com/repos/" + std::string(repository) +
                                       "/releases/latest 2>/dev/null",
                                   limits().registry, nullptr)
                    .first;
  if (!answer) return std::nullopt;
  auto doc = nlohmann::json::parse(*answer, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto tag = doc.find("tag_name");
  if (tag == doc.end() || !tag->is_string()) return std::nullopt;
  std::string_view t = tag->get_ref<const std::string&>();
  while (!t.empty() && t.front() == 'v') t.remove_prefix(1);
  return std::string(t);
}

Result<std::optional<VersionCheck>> check_latest_version(std::string tool) {
  const LatestRow* row = nullptr;
  for (const auto& r : kLatest)
    if (r.tool == tool) row = &r;
  if (!row) return std::optional<VersionCheck>{};

  VersionCheck v;
  // The status check's cancel mark may still be set from a cancelled check; it must not blank
  // the installed version here.
  if (auto line = get_version_probe(row->tool, row->flags, nullptr).first) {
    auto n = normalize_version(*line);
    v.current = n.empty() ? *line : n;
  }
  std::optional<std::string> latest;
  if (!row->npm_package.empty()) latest = npm_latest(row->npm_package);
  else if (!row->github_repo.empty()) latest = github_latest_tag(row->github_repo);
  if (latest) {
    std::string t(text::trim(*latest));
    if (!t.empty()) v.latest = t;
  }
  v.update_available = v.current && v.latest && update_available(*v.current, *v.latest);
  return std::optional<VersionCheck>{v};
}

}  // namespace velkor::commands::cli_tools
