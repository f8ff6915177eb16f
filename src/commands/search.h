#pragma once
// The search panel's commands: content search in a local folder through rg or grep, the same on
// an SSH host, and the file-name index of a folder tree with its name search. All four run on the
// blocking pool: they wait on child processes and walk whole trees.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bridge/json.h"
#include "bridge/json_text.h"
#include "bridge/path_arg.h"
#include "bridge/result.h"

namespace velkor::bridge {
class CommandTable;
template <class T>
class State;
}  // namespace velkor::bridge
namespace velkor::sftp {
class SftpState;
struct Target;
}  // namespace velkor::sftp

namespace velkor::commands::search {

// One hit: the file as the search program printed it (the searched folder joined with the path
// below it), the line counted from 1, a column that is always 0, and the line's text cut to
// kMaxContentBytes bytes (then followed by "…").
struct SearchMatch {
  std::string path;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string content;
};
void to_json(Json& j, const SearchMatch& m);

// The hits in the order their lines came, and whether the search stopped before the search
// program's output ended (the hit cap, the time limit, a failed read).
struct SearchResponse {
  std::vector<SearchMatch> results;
  bool truncated = false;
};
void to_json(Json& j, const SearchResponse& r);
// The response as the JSON text of its value.
bridge::JsonText response_json_text(const SearchResponse& r);

inline constexpr std::size_t kMaxHits = 500;
inline constexpr std::size_t kMaxContentBytes = 500;

// Folders that neither the content searches nor the file-name index enter: dependencies, build
// output, caches and tool folders (".velkor-zsh" holds the terminal's generated zsh start-up).
inline constexpr std::array<std::string_view, 25> kSkippedFolders = {
    ".git",     "node_modules", "target",   "dist",        "build",    ".next",       ".cache",
    ".nuxt",    ".output",      "vendor",   ".venv",       "venv",     "__pycache__", ".velkor-zsh",
    "bin",      "obj",          "packages", ".playwright", ".angular", ".idea",       ".vscode",
    "coverage", ".turbo",       ".yarn",    ".pnpm-store",
};

// Reads one output line of rg or grep and appends its hit to `hits`; a line that is no hit adds
// nothing. A line holding a NUL (rg --null, grep -Z) has its path before the NUL and the line
// number and text after it, so a path may hold ":"; otherwise the path ends at the first ":".
// The line number is decimal, an optional "+", within 32 bits.
void parse_search_line(std::string_view line, std::vector<SearchMatch>& hits);

// How a search program joins the folder it is given with a path below it: rg adds a "/" unless
// the folder ends in one; grep drops the folder's trailing "/"s and adds one.
enum class PathJoin { Rg, Grep };
// `printed`, a path that the program printed when run inside `root` on "." ("./src/x"), as it
// would have printed it when given `root` itself. Any other path comes back as it is.
std::string path_below(std::string_view root, std::string_view printed, PathJoin join);

// The query as a regular expression matching its own characters: a backslash before each of
// $ ( ) * + . ? [ \ ] ^ { | }.
std::string escape_literal(std::string_view query);

// Glob patterns from a comma-separated text: each piece trimmed of Unicode white space, empty
// pieces dropped, the order kept.
std::vector<std::string> split_patterns(const std::optional<std::string>& text);

// What a local search is given besides its arguments. Tests shorten the time limit and name
// where rg may lie. The search over SSH keeps the same time limit.
struct LocalSearchSettings {
  // From the call's start to the moment the search stops, kills its child and answers what it
  // has (truncated).
  std::chrono::milliseconds time_limit{30'000};
  // Where rg is looked for when `which rg` finds none; grep when none of these exists.
  std::vector<std::filesystem::path> rg_places{"/opt/homebrew/bin/rg", "/usr/local/bin/rg", "/usr/bin/rg"};
};
LocalSearchSettings default_local_settings();
void set_default_local_settings(LocalSearchSettings settings);

struct SearchQuery {
  std::string query;
  std::string path;
  bool match_case = false;
  bool whole_word = false;
  bool use_regex = false;
  std::optional<std::string> include_pattern;
  std::optional<std::string> exclude_pattern;
};

// The local search, on the calling thread. An empty query or path, or a path that is no folder
// (a link to one is), answers no hits without starting anything. Failures: "Search command
// failed: <reason>" when the search program cannot be started; "Invalid regular expression:
// <the program's words>" for an expression it cannot read.
Result<SearchResponse> run_search_blocking(const SearchQuery& q, const LocalSearchSettings& settings);

// The shell line that searches `q.path` on an SSH host: rg when the host has it, else grep, the
// output cut to kMaxHits + 1 lines there. "~" and a leading "~/" are the account's home.
std::string build_remote_search_cmd(const SearchQuery& q);

// The shell line that gives the host's rg, else grep, the expression and only /dev/null: it ends
// with 2 when the program cannot read the expression, its words on standard error.
std::string build_remote_pattern_check(const SearchQuery& q);

// What a search program said of an expression it could not read, as the answer's text:
// "Invalid regular expression: <its words>", without grep's "grep: ".
std::string invalid_expression_text(std::string_view program_err);

// The search on an SSH host, on one exec channel of the account's cached session under its
// channel guard. An empty query or path answers no hits without a connection. At `time_limit`
// from the call the search stops, on the host too (its `timeout`), and answers what it has
// (truncated). Failures: the session cache's texts unchanged, "Channel open failed: {}", "Exec
// failed: {}", "Read failed: {}", and for a regular expression that finds nothing and that the
// host's program cannot read, "Invalid regular expression: {}" (a second, small run asks).
Result<SearchResponse> run_remote_search(sftp::SftpState& state, const sftp::Target& target, const SearchQuery& q,
                                         std::chrono::milliseconds time_limit);

// The path search engine the index feeds (src/search_engine's SearchCore). Each index starts a
// fresh one from the state's maker, so what it holds is the latest index's files only.
class PathEngine {
 public:
  virtual ~PathEngine() = default;
  virtual void add_path(const std::string& path) = 0;
};
using PathEngineMaker = std::function<std::unique_ptr<PathEngine>()>;

// The maker the application gives the index: a fresh SearchCore set up for the file index.
PathEngineMaker file_index_engine();

// The file-name index: the root of the latest index and the files it has kept so far. Each
// index replaces what the one before kept (and the engine); a walk that a later index has
// overtaken stops adding, so the latest index wins.
class FilenameSearchState {
 public:
  // Without a maker the kept paths feed no engine.
  explicit FilenameSearchState(PathEngineMaker make_engine = {});

  // An index of `root` begins: the root is replaced, the kept paths and the engine emptied.
  // Answers the walk's ticket.
  std::uint64_t begin_index(std::string root);
  // One file kept by the walk holding `ticket`: to the engine, then to the list. False once a
  // later index has begun; nothing was added then.
  bool add(std::uint64_t ticket, const std::string& path);

  std::optional<std::string> root() const;
  std::vector<std::string> paths() const;
  // Both at one moment, so the paths belong to the root.
  std::pair<std::optional<std::string>, std::vector<std::string>> snapshot() const;

 private:
  PathEngineMaker make_engine_;
  // Locked in this order when more than one is held (only begin_index holds more than one).
  mutable std::mutex core_mu_;
  std::unique_ptr<PathEngine> core_;
  mutable std::mutex paths_mu_;
  std::vector<std::string> paths_;
  mutable std::mutex root_mu_;
  std::optional<std::string> root_;
  // Written under all three locks; read under any one of them.
  std::uint64_t ticket_ = 0;
};

// Walks `root` (followed when it is a link) depth first, without following links below it and
// without entering folders of kSkippedFolders' names below the root, and adds each entry that is
// no folder (a link to a folder counts as one) for the walk's ticket. Unreadable entries are
// skipped. Answers the number of files the walk kept; it stops early when overtaken.
std::uint64_t index_tree(FilenameSearchState& state, std::uint64_t ticket, const std::string& root);

// The kept paths whose file name (after the last "/") holds `query`, trimmed of Unicode white
// space and compared lower-cased; each relative to `root` where it lies under it. Unranked and
// unlimited, in the order they were kept.
std::vector<std::string> search_names(const std::vector<std::string>& paths, const std::optional<std::string>& root,
                                      std::string_view query);
// The same hits as the JSON text of their list, written as they are found: a short query over a
// million paths may match most of them.
bridge::JsonText search_names_text(const std::vector<std::string>& paths, const std::optional<std::string>& root,
                                   std::string_view query);
// `path` without `root` and the "/" after it when the path lies under the root (the root ends in
// "/" or a "/" follows it in the path); otherwise, or when nothing would remain, the path whole.
std::string relative_to_root(const std::string& path, const std::optional<std::string>& root);

// The commands.
using FilenameState = bridge::State<FilenameSearchState>;
using SessionCache = bridge::State<sftp::SftpState>;
Result<bridge::JsonText> search_in_files(std::string query, bridge::PathArg path, bool match_case, bool whole_word,
                                         bool use_regex, std::optional<std::string> include_pattern,
                                         std::optional<std::string> exclude_pattern);
Result<bridge::JsonText> ssh_search_in_files(sftp::Target login, bridge::LineArg query, bridge::PathArg path,
                                             bool match_case, bool whole_word, bool use_regex,
                                             std::optional<bridge::LineArg> include_pattern,
                                             std::optional<bridge::LineArg> exclude_pattern, SessionCache sftp_state);
Result<std::uint64_t> filename_index(bridge::PathArg root, FilenameState state);
Result<bridge::JsonText> filename_search(std::string query, FilenameState state);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::search
