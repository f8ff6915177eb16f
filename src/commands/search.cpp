/*
 * Exposes content search, local or over SSH, and file-name search to the bridge as commands that
 * answer with ready JSON text or a count. The content searches pack their arguments into a
 * SearchQuery, run it to its end and serialise the response. The file-name pair shares one
 * FilenameSearchState: an index call fills it, and a search call reads whatever it holds at that
 * moment. Each command body runs inside one wrapper that turns exceptions into failed results.
 */
#include "commands/search.h"

#include <exception>

#include <fmt/format.h>

#include "bridge/command_table.h"
#include "sftp/sftp.h"

namespace velkor::commands::search {

namespace {

// The bridge already runs these on the blocking pool; a worker that throws answers with the
// command's own words.
template <class F>
auto on_worker(std::string_view failed, F&& work) -> decltype(work()) {
  // The work runs here on the calling thread, which is why the commands' lambdas may capture
  // locals by reference. A failure returned by the work passes through unchanged; only a thrown
  // std::exception gets the "task failed" wording.
  try {
    return work();
  } catch (const std::exception& e) {
    return fail(fmt::format("{} task failed: {}", failed, e.what()));
  }
}

}  // namespace

Result<bridge::JsonText> search_in_files(std::string query, bridge::PathArg path, bool match_case, bool whole_word,
                                         bool use_regex, std::optional<std::string> include_pattern,
                                         std::optional<std::string> exclude_pattern) {
  // Filled by position: the three flags are all bool, so swapping two of them, here or in
  // SearchQuery, would still compile and silently change the search.
  SearchQuery q{std::move(query),           std::move(path),           match_case, whole_word, use_regex,
                std::move(include_pattern), std::move(exclude_pattern)};
  return on_worker("Search", [&]() -> Result<bridge::JsonText> {
    auto found = run_search_blocking(q, default_local_settings());
    if (!found) return fail(std::move(found.error()));
    return response_json_text(*found);
  });
}

Result<bridge::JsonText> ssh_search_in_files(sftp::Target login, bridge::LineArg query, bridge::PathArg path,
                                             bool match_case, bool whole_word, bool use_regex,
                                             std::optional<bridge::LineArg> include_pattern,
                                             std::optional<bridge::LineArg> exclude_pattern, SessionCache sftp_state) {
  SearchQuery q{std::move(query),           std::move(path),           match_case, whole_word, use_regex,
                std::move(include_pattern), std::move(exclude_pattern)};
  return on_worker("Task", [&]() -> Result<bridge::JsonText> {
    auto found = run_remote_search(*sftp_state, login, q, default_local_settings().time_limit);
    if (!found) return fail(std::move(found.error()));
    return response_json_text(*found);
  });
}

Result<std::uint64_t> filename_index(bridge::PathArg root, FilenameState state) {
  return on_worker("Index", [&]() -> Result<std::uint64_t> {
    // The ticket is taken before the walk because begin_index also empties the previous index. If
    // a second call begins meanwhile, this walk's ticket is stale, its adds are refused, and the
    // count covers only the files kept until then.
    auto ticket = state->begin_index(root);
    return index_tree(*state, ticket, root);
  });
}

Result<bridge::JsonText> filename_search(std::string query, FilenameState state) {
  return on_worker("Search", [&]() -> Result<bridge::JsonText> {
    // Works on a copy of root and paths taken together, so no lock is held while matching. During
    // a running index it finds only the files kept so far.
    auto [root, paths] = state->snapshot();
    return search_names_text(paths, root, query);
  });
}

void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  // sftp::Target from "host", "port", "username", "password", "keyPath".
  constexpr auto login = bridge::Key::flat_record("login");
  // Each waits on a child process or walks a tree: all on the blocking pool.
  table.add<&search_in_files>(
      "search_in_files", Lane::Async,
      keys("query", "path", "matchCase", "wholeWord", "useRegex", "includePattern", "excludePattern"));
  // The keys follow the order of the function's parameters; the login record stands for the single
  // Target parameter although it gathers five separate keys.
  table.add<&ssh_search_in_files>("ssh_search_in_files", Lane::Async,
                                  keys(login, "query", "path", "matchCase", "wholeWord", "useRegex", "includePattern",
                                       "excludePattern", "sftpState"));
  table.add<&filename_index>("filename_index", Lane::Async, keys("root", "state"));
  table.add<&filename_search>("filename_search", Lane::Async, keys("query", "state"));
}

}  // namespace velkor::commands::search
