#pragma once
// What the agents have done, read back from their own files and stores into the records: the
// session lists of a folder and the transcripts of a session, per agent.
//   - timestamps.cpp: the text time stamps of the agents' stores, and the wall clock in ms;
//   - opencode_rows.cpp: OpenCode's message rows and the figures of a turn;
//   - claude_files.cpp, codex_files.cpp: the Claude Code and Codex session files;
//   - cline.cpp: Cline's session folders;
//   - agy_index.cpp: the index this application keeps of Antigravity sessions (the one file
//     written here; the local turns write it);
//   - helpers.cpp, finished_turn.cpp: the small rules the readers share (folders as keys,
//     Claude's project names, an agent's SQLite store opened safely, file times);
//   - claude_list.cpp: Claude Code's sessions of a folder, and the bounded tail of a transcript;
//   - cline_transcript.cpp: a Cline session read back as messages;
//   - opencode_children.cpp: the subagent sessions of an OpenCode session;
//   - opencode_list.cpp, opencode_read.cpp: OpenCode's sessions of a folder with their running
//     marks, and one page of a session, over both generations of its store;
//   - copilot.cpp: the Copilot CLI's sessions, transcripts and activity file;
//   - agy_list.cpp: Antigravity's sessions of a folder from its databases and the index;
//   - agy_native.cpp: where Antigravity keeps its own transcript of a conversation, read back.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/json.h"
#include "bridge/result.h"
#include "cli_sessions/records.h"

namespace velkor::db {
class Connection;
}

namespace velkor::cli_sessions {

// ---- Time stamps -------------------------------------------------------------------------------

// The wall clock the readers ask for "now"; none: the system's.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
// Milliseconds since the Unix epoch by `clock`; 0 for a time before it.
std::int64_t epoch_ms(const WallClock& clock = {});
// The text time stamps of the agents' stores ("2024-03-01T10:00:00Z", "... +02:00",
// "2024-03-01 10:00:00.5") as seconds since the epoch; nothing for another form or a year
// outside 1970..2100.
std::optional<double> parse_timestamp_secs(std::string_view text);

// ---- OpenCode message rows -------------------------------------------------------------------

// "provider/id", or the id when it already holds "/".
std::optional<std::string> v2_row_model_label(const Json& data);
std::optional<bool> tool_status(const Json* state);
// `time.created` of the row's data when it is an integer, else `fallback_ms`.
std::int64_t v2_row_ts(const Json& data, std::int64_t fallback_ms);
// The one line shown for a tool call: its title, its input, or a status word.
std::string tool_state_fields(const Json* state, std::string_view name);
std::vector<CliChatMessage> v2_row_to_messages(std::string_view type, const Json& data, std::int64_t created_ms);
// The figures of an assistant message's data (time, tokens, cost, agent), either store's; nothing
// when it holds none of them.
std::optional<MessageStats> opencode_assistant_stats(const Json& data, const std::optional<std::string>& model);
// One turn's figures folded onto its last assistant text; `group` holds the positions that carry
// stats.
void fold_turn_stats(std::vector<CliChatMessage>& messages, bool start_known, std::int64_t start_ms,
                     const std::vector<std::size_t>& group);
// Every turn of a page folded in order: a user message ends the turn before it.
void fold_transcript_stats(std::vector<CliChatMessage>& messages);

// ---- Claude Code and Codex files -------------------------------------------------------------

// Whole-file transcript readers parse at most this much of a file's end.
inline constexpr std::size_t TRANSCRIPT_TAIL_LIMIT = 4194304;

// `text` cut to its last `limit` bytes, starting at a whole line (or, with no line feed in the
// kept part, at a character boundary).
std::string cap_transcript_tail(std::string text, std::size_t limit);

// ~/.claude/projects/<project>/<id>.jsonl in the first project folder that holds it.
std::optional<std::filesystem::path> find_claude_file(std::string_view session_id);
std::vector<CliChatMessage> parse_claude_jsonl(std::string_view text);
// The newest `max_messages` messages of parse_claude_jsonl(text), in order, parsing lines from the
// end only until they are found: a page needs the newest few hundred of a transcript's thousands.
std::vector<CliChatMessage> parse_claude_jsonl_newest(std::string_view text, std::size_t max_messages);

// The id of "rollout-<19-byte stamp>-<id>".
std::optional<std::string> codex_rollout_id(std::string_view stem);
std::optional<std::filesystem::path> find_codex_file(std::string_view session_id);
// How a Codex session file records its working folder, the text its head is searched for:
// "cwd": and the folder as JSON writes it.
std::string codex_cwd_needle(std::string_view folder);
// The newest 20 sessions under ~/.codex/sessions that ran in `folder`, from the 400 newest files.
std::vector<CliSession> list_codex_sessions(std::string_view folder);
std::vector<CliChatMessage> parse_codex_jsonl(std::string_view text);

// ---- Cline ------------------------------------------------------------------------------------

// The text inside a "<user_input ...>" wrapper, trimmed; any other text trimmed.
std::string strip_user_input_tag(std::string_view text);
// ~/.cline/data/sessions/<id>/<id>.messages.json when it is a regular file.
std::optional<std::filesystem::path> find_cline_file(std::string_view session_id);
// The 30 newest sessions that ran in `folder` and have a user text for a title, a continued
// conversation once (under its newest session, titled by its first).
std::vector<CliSession> list_cline_sessions(std::string_view folder);
// Cline cannot resume a session headless: a continued conversation gets a new session each turn,
// which the chat is told and which continues the one before. The application keeps these links
// in ~/.config/tarnix/cline-continued.json, {"<new session>": "<the session it continues>"}.
std::filesystem::path cline_links_path();
// The most of the index read: about 55 bytes a continued turn, so over a million turns.
inline constexpr std::size_t CLINE_LINKS_BYTES = 64 * 1024 * 1024;
// The links of the index, whatever its size up to CLINE_LINKS_BYTES, past which (or when it cannot
// be read) it fails with a text that says so; no index, or a damaged one, holds none. Links that
// close a circle (a continues b continues a) say nothing of which came first and are left out.
Result<std::map<std::string, std::string>> cline_links();
// Records that `session` continues `continued`; nothing for an unsafe id or the same one. An index
// that is not one is kept aside (keep_damaged_aside) before a new one is started; one past the
// bound, or one that cannot be read, is left as it is and the link not written. Every failure is
// also said on standard error.
Result<void> cline_link_session(std::string_view continued, std::string_view session);
// The sessions of a conversation, first to `session_id`, by the links.
std::vector<std::string> cline_chain(std::string_view session_id);
// The newest session of `folder` that started at `since` (seconds since the epoch) or later and
// holds a user text `prompt` (trimmed, unwrapped): a turn's own, whatever other turns write there.
std::optional<std::string> find_new_cline_session(std::string_view folder, double since, std::string_view prompt);

// ---- Antigravity session index ----------------------------------------------------------------

// An index of the application's own that does not read as one is renamed "<index>.corrupt-<epoch>"
// (with "-<n>" when that name is taken), for the user to mend, and a "Warning:" line says so, with
// `what` naming the index; false when it could not be moved.
bool keep_damaged_aside(const std::filesystem::path& path, std::string_view what);

struct AgySessionEntry {
  std::string path;
  std::string title;
  double updated_at = 0;
  std::vector<CliContinueStep> steps;
  std::optional<std::string> model;
  std::optional<bool> auto_approve;
  std::optional<std::string> project;
};
using AgyIndex = std::map<std::string, AgySessionEntry>;

// The index's text: nothing unless it is exactly an index (a missing member, a wrong type or a
// key named twice spoils it whole).
std::optional<AgyIndex> agy_index_parse(std::string_view text);
// Pretty-printed, two blanks, ids in ascending byte order.
std::string agy_index_text(const AgyIndex& index);
// ~/.config/tarnix/antigravity-sessions.json
std::filesystem::path agy_index_path();
// Empty when the file is missing or is not exactly an index (a missing member, a wrong type, a
// key named twice).
AgyIndex agy_index_read_at(const std::filesystem::path& path);
// Records one turn of a run. Writers in this process are serialised; a damaged index is kept
// aside as "<index>.corrupt-<epoch>" before the first write over it.
void agy_index_upsert_at(const std::filesystem::path& path, std::string_view session_id, std::string_view folder,
                         std::string_view message, const std::vector<CliContinueStep>& steps,
                         const std::optional<std::string>& model, std::optional<bool> auto_approve,
                         const std::optional<std::string>& project);
// Sets `auto_approve` of an existing entry. Writes nothing and fails, naming the session and
// why, when the index is absent or damaged (left as it was) or holds no such entry; fails with
// the write's error, the index then as it was.
Result<void> agy_set_session_auto_approve_at(const std::filesystem::path& path, std::string_view session_id,
                                             bool auto_approve);
// The recorded steps as messages, 1 ms apart and ending 1 ms before the entry's time.
std::optional<std::vector<CliChatMessage>> agy_transcript_at(const std::filesystem::path& path,
                                                             std::string_view session_id);

// ---- Store helpers ---------------------------------------------------------------------------

// The folder exactly as given: no trimming, no case folding, no "~" or ".." resolved, so that a
// folder given with a trailing slash is another key than the same folder without one.
std::filesystem::path session_path(std::string_view folder);

// Whether `conn` has a table of that name; every failure, a damaged file among them, is false.
bool table_exists(db::Connection& conn, std::string_view table);

// Whether an OpenCode session has a message row older than `before_ms` in either store
// generation; a failed query counts as no.
bool older_entry_exists(db::Connection& conn, std::string_view session_id, std::int64_t before_ms);
// ~/.claude/projects/<name> of a folder: every "/" a "-". "Invalid project path" for a name that
// could not be a folder of its own (empty, ".", "..", a NUL).
Result<std::string> claude_project_dir_name(std::string_view folder);

// An agent's SQLite store opened read-only with a busy time-out, only when it and its journal,
// write-ahead and shared-memory files are regular files (SQLite's open of a FIFO would wait).
std::optional<db::Connection> open_agent_store(const std::filesystem::path& path, std::chrono::milliseconds busy);

// Seconds as milliseconds, truncated and saturated; NaN is 0.
std::int64_t secs_to_ms(double secs);
// A file's modification time in milliseconds; none when it cannot be read or lies before the epoch.
std::optional<std::int64_t> file_mtime_ms(const std::filesystem::path& path);

// ---- Claude Code sessions ---------------------------------------------------------------------

// The 20 newest transcripts of the folder's project, newest first, titled from the first 256 KiB.
std::vector<CliSession> list_claude_sessions(std::string_view folder);

// A transcript file's last `limit` bytes at most, cut as cap_transcript_tail cuts; the rest of
// the file is never read. Fails with the system's text, or "stream did not contain valid UTF-8".
Result<std::string> read_transcript_tail(const std::filesystem::path& path, std::size_t limit = TRANSCRIPT_TAIL_LIMIT);

// ---- Cline transcripts -----------------------------------------------------------------------

// The messages of ~/.cline/data/sessions/<id>/<id>.messages.json in document order; empty when the
// id is unsafe or the document cannot be read.
std::vector<CliChatMessage> read_cline_transcript(std::string_view session_id);

// ---- OpenCode subagent sessions -------------------------------------------------------------

// "provider/id" of an OpenCode model object's JSON text, or the id when it holds "/" already.
std::optional<std::string> opencode_model_label(const std::optional<std::string>& json_text);
// ~/.local/share/opencode/opencode.db
std::filesystem::path opencode_db_path();
// The folder a session was recorded in (`directory` of `session_v2`, else of `session`); nothing
// when the store does not name one.
std::optional<std::string> opencode_session_directory_in(db::Connection& conn, std::string_view session_id);
std::optional<std::string> opencode_session_directory(std::string_view session_id);
// The 8 newest unarchived children of `parent_id` in the store at `db_path` (opened read-only,
// busy 1.5 s), `session_v2`'s row winning over `session`'s; empty when the store cannot be read.
std::vector<CliSession> list_opencode_children_in(const std::filesystem::path& db_path, std::string_view parent_id);

// ---- OpenCode sessions -------------------------------------------------------------------------

// How the listing tells a session that OpenCode is still working in: the clock, and `lsof`
// (bin_resolver's when none is given), which runs bounded.
struct OpencodeListOptions {
  WallClock clock;
  std::optional<std::string> lsof;
  std::chrono::milliseconds lsof_timeout{10'000};
};
using ShellPair = std::pair<std::string, std::string>;
// The store opened read-only, busy 1.5 s, only when it and its companions are regular files.
std::optional<db::Connection> open_opencode_store(const std::filesystem::path& db_path);
// Rows of `session` then `session_v2` (when it exists) by one statement over "{table}", ?1 bound
// to `key`: a `session_v2` row replaces the same id's `session` row. Nothing when the statement
// fails on `session`. Listing rows (`children` false): an untitled session is "OpenCode session"
// and a root session's agent "opencode"; children: "OpenCode subagent" and the stored agent.
std::optional<std::vector<CliSession>> opencode_session_rows(db::Connection& conn, std::string_view sql_template,
                                                             std::string_view key, bool children);
// The 40 newest sessions of the folder, with child counts, costs and running marks.
std::vector<CliSession> list_opencode_sessions(std::string_view folder, const OpencodeListOptions& options = {});
std::vector<CliSession> list_opencode_sessions_in(db::Connection& conn, std::string_view folder,
                                                  const OpencodeListOptions& options = {});
// "'a','b'" of the ids `is_safe_session_id` accepts; nothing when none is.
std::optional<std::string> sql_session_id_list(const std::vector<std::string>& ids);
std::vector<ShellPair> session_background_shell_ids_in(db::Connection& conn, const std::vector<std::string>& ids,
                                                       std::int64_t since_ms);
// Processes whose name begins "opencode" listening on TCP; empty when lsof fails or times out.
std::vector<std::uint32_t> opencode_daemon_pids(const OpencodeListOptions& options = {});
// The shell ids whose ".../shell/<id>.out" those processes hold open.
std::set<std::string> daemon_open_shells(const std::vector<std::uint32_t>& pids,
                                         const OpencodeListOptions& options = {});
// The sessions among `ids` that OpenCode still works in: a tool part running (updated within the
// last 120 s, made in the session's newest turn and after its last stop), or a background shell
// of the session that a daemon holds open.
std::set<std::string> opencode_running_ids_in(db::Connection& conn, const std::vector<std::string>& ids,
                                              std::int64_t now_ms, const std::vector<ShellPair>& shells,
                                              const std::set<std::string>& open_shells);
// When the user last stopped a turn of the session in this process. OpenCode, ended in a tool,
// leaves the tool's part "running" in its store: a part made before the stop holds no session.
void note_stopped_session(std::string_view session_id, std::int64_t stopped_ms);
std::optional<std::int64_t> session_stopped_at(std::string_view session_id);

// ---- OpenCode transcripts ----------------------------------------------------------------------

struct OpencodePage {
  std::vector<CliChatMessage> messages;
  bool has_more = false;
};
OpencodePage read_opencode_transcript(std::string_view session_id, std::uint64_t skip_newest);
OpencodePage read_opencode_transcript_in(db::Connection& conn, std::string_view session_id, std::uint64_t skip_newest);
// The rows a page is made of, as the store holds them, each list oldest first: read here from the
// store, on an SSH host by a script, and turned into messages the same way.
struct OpencodeRows {
  struct Message {
    std::string id, data;
    std::int64_t created = 0;
  };
  struct Entry {
    std::string type, data;
    std::int64_t created = 0, seq = 0;
  };
  std::vector<Message> messages;                                       // `message`
  std::map<std::string, std::vector<std::string>, std::less<>> parts;  // `part` data by message id, in time order
  std::vector<Entry> entries;                                          // `session_message`, none of a `message` id
};
// Every message of the rows in time order, each turn's figures folded onto its answer.
std::vector<CliChatMessage> opencode_rows_to_messages(OpencodeRows rows);
// The newest page of `all` past `skip_newest` messages; `has_more` only says whether more exist past
// the page among `all` (the caller knows whether older rows were left unread). `first_ms` is the
// time of the message the page starts at, none when `all` is empty.
OpencodePage opencode_page_of(std::vector<CliChatMessage> all, std::uint64_t skip_newest,
                              std::optional<std::int64_t>* first_ms = nullptr);

// ---- Copilot -----------------------------------------------------------------------------------

std::vector<CliSession> list_copilot_sessions(std::string_view folder);
std::vector<CliSession> list_copilot_sessions_in(const std::filesystem::path& home, std::string_view folder);
std::vector<CliChatMessage> read_copilot_transcript(std::string_view session_id);
std::vector<CliChatMessage> read_copilot_transcript_in(const std::filesystem::path& home, std::string_view session_id);
// events.jsonl, session.db or workspace.yaml of the session's folder, the first that is a
// regular file; nothing for an id `is_safe_session_id` refuses.
std::optional<std::filesystem::path> find_copilot_session_file(std::string_view session_id);

// ---- Antigravity sessions ----------------------------------------------------------------------

// The Antigravity project id that holds a folder. The project list belongs to a command group,
// so the caller hands its lookup in.
using ProjectLookup = std::function<std::optional<std::string>(std::string_view dir)>;
// ~/.gemini/antigravity-cli/conversations
std::filesystem::path agy_conversations_dir();
// Equal texts, or two folders of one project that is not the default one; `lookup` answers a
// folder's project id, nothing for no project or the default one.
bool agy_same_project(std::string_view a, std::string_view b, const ProjectLookup& lookup);
std::vector<CliSession> list_agy_sessions_from_db(const std::filesystem::path& db_path, std::string_view folder,
                                                  const ProjectLookup& lookup);
// The path of Antigravity's own transcript of a conversation, under either brain folder; none
// when there is none, or for an id `is_safe_session_id` refuses.
std::optional<std::filesystem::path> agy_find_native_transcript_file(std::string_view conversation_id);
// Both summary databases and the index merged, newest first.
std::vector<CliSession> list_agy_sessions_at(const std::filesystem::path& index_path,
                                             const std::filesystem::path& conversations_dir, std::string_view folder,
                                             const ProjectLookup& lookup);
// The transcript's messages, each with `model` (when given) and stats of the answers.
std::vector<CliChatMessage> parse_antigravity_transcript_jsonl(std::string_view text,
                                                               const std::optional<std::string>& model);
// The conversation's own transcript with the index's model label; nothing without a file or
// messages.
std::optional<std::vector<CliChatMessage>> agy_read_native_transcript(std::string_view conversation_id);

}  // namespace velkor::cli_sessions
