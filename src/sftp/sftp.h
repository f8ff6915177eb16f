#pragma once
// SSH sessions over libssh2 that the SFTP commands and every remote command of other modules
// share: one authenticated session per remote account ("{user}@{host}:{port}"), trusted against
// the application's known-hosts file, lent one use at a time under the account's channel guard.
//
// Borrowers go through one door:
//   - use_sftp: an SFTP channel on the account's session, under its guard;
//   - exec: one command line on the account's session, standard output and error read together,
//     with its exit status; exec_bulk the same on the account's libssh connection, for large
//     output.
// Both take the guard themselves, so a borrower never holds two guards or asks the cache while
// holding one (docs/DESIGN.md, "The SFTP sessions").
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/result.h"

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
typedef struct _LIBSSH2_SFTP LIBSSH2_SFTP;

namespace velkor::sftp {

// A remote account and how to log in: a key file when `key_path` is present (the empty text
// included), else the password when present, else nothing. The one SSH login of every command
// that reaches a host: a command reads it from its own flat keys "host", "port", "username",
// "password", "keyPath" (a bridge::FlatRecord, named once in a table: Key::flat_record("login")).
struct Target {
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> key_path;

  static constexpr std::string_view record_name = "Target";
  static constexpr bool flat_keys = true;
  template <class F>
  static void fields(F&& field, Target& t) {
    field("host", t.host);
    field("port", t.port);
    field("username", t.username);
    field("password", t.password);
    field("keyPath", t.key_path);
  }
};

// "{username}@{host}:{port}", exactly as given.
std::string session_key(std::string_view username, std::string_view host, std::uint16_t port);
inline std::string session_key(const Target& t) { return session_key(t.username, t.host, t.port); }

struct Timeouts {
  std::chrono::milliseconds connect{15000};  // the TCP connection, over every address tried
  std::chrono::milliseconds socket{30000};   // each read and write of the socket
  std::chrono::milliseconds session{60000};  // each blocking libssh2 call
};

// One authenticated libssh2 session (blocking mode) and the socket it owns. Dropping the last
// handle frees both without a disconnect message.
class Session {
 public:
  Session(LIBSSH2_SESSION* session, int socket, std::chrono::milliseconds timeout);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  LIBSSH2_SESSION* raw() const { return session_; }
  int socket() const { return socket_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  // Bounds every later blocking libssh2 call, and a command's silence, by `timeout` instead.
  void set_call_timeout(std::chrono::milliseconds timeout);
  // Finds a dead link without a bound on silence: TCP keep-alives on the socket, a limit on
  // unacknowledged data, and an SSH keep-alive every `interval` while a command runs with
  // `ExecOptions::silence_unbounded`, so a link that acknowledges nothing for about
  // `interval * count` fails the read.
  void set_keepalive(std::chrono::seconds interval, int count);

 private:
  LIBSSH2_SESSION* session_;
  int socket_;
  std::chrono::milliseconds timeout_;
};
using SessionHandle = std::shared_ptr<Session>;

// Connects, checks the host key against known_hosts::path() and logs in. Nobody else holds the
// answer. Failure texts: "Failed to connect: {}", "Failed to create session: {}", "SSH handshake
// failed: {}", the host-key texts, "Key auth failed: {}", "Password auth failed: {}", "No
// authentication method provided", "Authentication failed".
Result<SessionHandle> open_session(const Target& target, const Timeouts& timeouts = {});

// A libssh connection of an account, for reads of large output (exec_bulk). Opaque outside
// the module.
class BulkConnection;

// The cache of sessions by account, and the channel guard of each account ever used.
class SftpState {
 public:
  explicit SftpState(Timeouts timeouts = {});

  // The account's cached session, opened on a miss. A session cached with other credentials is
  // not handed out: the call logs in anew and, when that works, the new session replaces it;
  // when it fails, the failure is the answer and the cached session stays.
  Result<SessionHandle> get_ssh_session(const Target& target);
  std::shared_ptr<std::mutex> channel_guard(const std::string& key);
  // Drops the account's session, and its libssh connection for large reads, from the cache;
  // holders go on with their copies.
  void invalidate_session(const std::string& key);

  const Timeouts& timeouts() const { return timeouts_; }

  // As get_ssh_session; `cached` tells whether the session came from the cache.
  Result<SessionHandle> session_for(const Target& target, bool& cached);
  // The same for the account's libssh connection, kept beside its session by the same rule.
  Result<std::shared_ptr<BulkConnection>> bulk_for(const Target& target, bool& cached);

 private:
  struct Entry;
  struct BulkEntry;
  std::string credentials_tag(const Target& target) const;

  Timeouts timeouts_;
  std::string tag_key_;  // random, for keyed hashes of passwords
  std::mutex sessions_mu_;
  std::unordered_map<std::string, std::shared_ptr<Entry>> sessions_;
  std::unordered_map<std::string, std::shared_ptr<BulkEntry>> bulk_;
  std::mutex guards_mu_;
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> guards_;
};

// An SFTP channel open on a session, for one use.
struct Sftp {
  LIBSSH2_SESSION* session = nullptr;
  LIBSSH2_SFTP* sftp = nullptr;
  // The last failure as "[SFTP(n)] message" or "[Session(n)] message".
  std::string error() const;
  // The same without the code, for reads and writes of a file.
  std::string message() const;
};

// Runs `work` on an SFTP channel of the account's session, holding the account's channel guard
// from before the channel opens until after it is shut down. When the cached session cannot
// start SFTP (its connection died), the session is dropped and the use is tried once more on a
// new one. "Failed to create SFTP channel: {}" when that fails too.
Result<void> use_sftp(SftpState& state, const Target& target, const std::function<Result<void>(const Sftp&)>& work);
// The same on a session nobody else uses: no guard, no retry.
Result<void> use_sftp(Session& session, const std::function<Result<void>(const Sftp&)>& work);

struct ExecOutput {
  std::string out;
  std::string err;
  int exit_status = -1;
  std::string exit_signal;  // the signal's name ("KILL") when the command was ended by one
};
// More output than `max_output` a stream fails the run.
inline constexpr std::size_t kMaxExecOutput = 64u << 20;

// What a command run may send and how long it may wait, beyond the command line.
struct ExecOptions {
  std::size_t max_output = kMaxExecOutput;
  // Written to the command's standard input before its end of file: what must not show on the
  // host's process list (tokens, file contents) travels here, not on the command line.
  std::string_view input;
  // The longest silence while reading; none: the session's own time-out. A command that is
  // itself bounded (curl's --max-time) needs a little more, so that its bound decides.
  std::optional<std::chrono::milliseconds> read_limit;
  // The longest the whole run may take, from the channel's opening to the end of its output,
  // however steadily output comes or not. Past it the run stops reading, the channel is closed
  // and the run fails with `past_limit` set. None: no bound beyond the silence above. Closing the
  // channel does not end what the command started on the host (sshd leaves the child running):
  // a command that may run long bounds itself there as well (the remote search runs under
  // `timeout`).
  std::optional<std::chrono::milliseconds> time_limit;
  // A command that may rightly print nothing for minutes (an agent's turn): silence is no
  // failure, `read_limit` is not looked at, and only a dead link (found by the session's
  // keep-alives, see Session::set_keepalive) or `time_limit` ends the read.
  bool silence_unbounded = false;
  // The command's standard input is left open (after `input`) for as long as the channel is:
  // its end then tells the host that the application's connection is gone.
  bool keep_input_open = false;
};

// Runs `command_line` with the exec request on the account's session under its guard, reading
// standard output and error as they come. "Channel open failed: {}", "Exec failed: {}".
Result<ExecOutput> exec(SftpState& state, const Target& target, std::string_view command_line,
                        std::size_t max_output = kMaxExecOutput);
Result<ExecOutput> exec(Session& session, std::string_view command_line, std::size_t max_output = kMaxExecOutput);

// Where a run stopped. Before the server took the command line (the session, the channel, the
// exec request) nothing ran on the host, so a caller may run it again; from `Output` on the
// command may have run, in part or whole.
enum class ExecStage { Session, Start, Output };
struct ExecFailure {
  ExecStage stage = ExecStage::Session;
  bool cached = false;      // the session came from the cache (it may have died there)
  std::string text;         // as `exec` answers it
  std::string reason;       // the same without the door's own words, for a caller's texts
  ExecOutput partial;       // what the command printed before a failure while reading its output
  bool past_limit = false;  // the run outlasted ExecOptions::time_limit
};
// As `exec`, telling where a failure came. Nothing is dropped from the cache here: the caller
// knows whether the session is to blame.
std::expected<ExecOutput, ExecFailure> exec_staged(SftpState& state, const Target& target,
                                                   std::string_view command_line,
                                                   std::size_t max_output = kMaxExecOutput);
std::expected<ExecOutput, ExecFailure> exec_staged(SftpState& state, const Target& target,
                                                   std::string_view command_line, const ExecOptions& options);
// The same on a session nobody else uses: no cache, no guard.
std::expected<ExecOutput, ExecFailure> exec_staged(Session& session, std::string_view command_line,
                                                   const ExecOptions& options);

// As exec_staged, for a command whose output is large (a file's whole text): on a libssh
// connection of the account's own, opened with the same credentials and trusted by the same
// check of the known-hosts file, cached beside the account's session and used under the same
// guard. libssh decrypts a packet at a time with AES-GCM, where libssh2 1.10 makes one cipher
// call per 16-byte block: the same output costs about 1.6 times less CPU to read. Standard
// output is read in growing blocks straight onto the end of its text; standard error, which
// shares the window, is read after it. The same texts as exec's, and a silence longer than the
// session's time-out fails the read; the exit status is given, not the name of a signal.
// With `pieces`, standard output is handed to it as it is read, a piece of at most 256 KiB at a
// time, instead of kept in `out` (which stays empty, in a failure's partial output too): a
// caller that makes something else of a large output never holds it twice. Output longer than
// one piece reaches `pieces` on a thread of its own, one call at a time and in order, while
// this thread reads on (at most 2 MiB ahead); every piece is handed on before exec_bulk answers,
// and what `pieces` throws stops the read and is thrown here.
using OutputPieces = std::function<void(std::string_view)>;
std::expected<ExecOutput, ExecFailure> exec_bulk(SftpState& state, const Target& target, std::string_view command_line,
                                                 std::size_t max_output, const OutputPieces& pieces = {});

// ---- files on an SFTP channel -------------------------------------------------------------

// Writes `data` to a new file "{prefix}_{16 random hex digits}" created exclusively with `mode`,
// choosing another name when one is taken. Answers the path. "Failed to create remote file: {}",
// "Failed to write file: {}".
Result<std::string> write_new_file(const Sftp& sftp, std::string_view prefix, std::span<const std::uint8_t> data,
                                   long mode);

// Replaces the file at `path` with what `fill` writes: the bytes go to ".{name}.part-{n}" beside
// it (the first free of eight such names), which then takes the target's place (keeping the
// target's mode; new files get 0644). On any failure the part file is removed when it can be,
// and the target is untouched. A write that meets a taken name removes, once it is done, the
// part files of the target that have not changed for five minutes (a write cut short for good).
struct RemoteWriter {
  std::function<Result<void>(std::span<const char>)> write;
};
enum class ReplaceStep { Create, Fill };
struct ReplaceFailure {
  ReplaceStep step;
  std::string reason;
};
std::expected<void, ReplaceFailure> replace_file(const Sftp& sftp, std::string_view path,
                                                 const std::function<Result<void>(const RemoteWriter&)>& fill);

// Creates the file at `path` exclusively with `mode` (a name already there fails, nothing is
// overwritten) and fills it; a failed fill removes the file. For names the caller chose not to
// be guessed, so nobody else on the host can take or read them first.
std::expected<void, ReplaceFailure> create_new_file(const Sftp& sftp, std::string_view path, long mode,
                                                    const std::function<Result<void>(const RemoteWriter&)>& fill);

// 16 hex digits from the system's random source.
std::string random_hex();

// ---- transfers between this machine and a host (file_transfers.cpp) -----------------------

// The local regular file at `local_path` (opened without blocking, its type read from the open
// descriptor) copied to `remote_path` in 256 KiB writes. With `mode` the remote file must be new:
// it is created exclusively with that mode (a taken name fails, a failed copy is removed);
// without it an existing file is replaced, keeping its mode. A file may grow by 1 MiB while it is
// copied; past that the transfer fails. "Failed to open local file: {}", "Failed to create remote
// file: {}", "Failed to upload file: {}".
Result<void> upload_file(SftpState& state, const Target& target, const std::string& local_path,
                         const std::string& remote_path, std::optional<std::uint32_t> mode);
// The remote regular file (a link to one is) at `remote_path` copied beside `local_path` and
// renamed over it, so a failure midway leaves the old file as it was. `max_bytes` refuses a
// larger file before a byte is copied; a file may otherwise grow by 1 MiB while it is copied.
// "Failed to open remote file: {}", "Failed to download file: {}", "Failed to create local file: {}".
Result<void> download_file(SftpState& state, const Target& target, const std::string& remote_path,
                           const std::string& local_path, std::optional<std::uint64_t> max_bytes);
// A PNG written at `path` in one write, into a part file that then takes the target's place.
// "Failed to create remote file: {}", "Failed to write file: {}".
Result<void> write_png(SftpState& state, const Target& target, const std::string& path,
                       const std::vector<std::uint8_t>& png);
// A PNG written to a new file "/tmp/tarnix_clip_{ms}_{hex}" (0600, a name nobody else guesses)
// on a session of its own for this one call; its path.
Result<std::string> write_clip_png(const Target& target, const Timeouts& timeouts,
                                   const std::vector<std::uint8_t>& png);

}  // namespace velkor::sftp
