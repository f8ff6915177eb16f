#pragma once
// One way to reach a preview host, this machine or the SSH host of a live terminal: a shell
// command run to its end under a time-out (its output and error as one trimmed text; the exit
// status is never reported), byte streams (a local child's output, an SSH channel, a TCP
// connection, direct or forwarded through the SSH connection), and the shell text helpers every
// host command line is built with.
//
// On an SSH host the terminal's own connection is borrowed (see docs/DESIGN.md, "Borrowing a live
// SSH connection"): each libssh call runs under the connection's lease, waits on its socket run
// without it. A host command also holds the connection's preview lock from its channel's open to
// its result, so one session's preview commands run in turn; a stream holds it only while it
// opens. The terminal's typing never waits behind either.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/result.h"

namespace velkor::ssh::client {
class SshConnection;
}

namespace velkor::simulator_preview::transport {

// Null: this machine.
using HostTarget = std::shared_ptr<ssh::client::SshConnection>;

// One lock per borrowed connection and purpose ("preview", "provision"), for as long as the
// connection lives: kept beside the connection, since the terminal's module knows nothing of
// the preview.
std::shared_ptr<std::mutex> connection_lock(const HostTarget& c, std::string_view purpose);

inline constexpr std::chrono::milliseconds kExecTimeout{20'000};

// Captured output is kept up to this much of each stream; a host command's answer is a text the
// callers read lines of, never a bulk transfer.
inline constexpr std::size_t kMaxOutput = std::size_t{16} << 20;

Result<std::string> exec(const HostTarget& host, const std::string& command);
Result<std::string> exec_with_timeout(const HostTarget& host, const std::string& command,
                                      std::chrono::milliseconds timeout);
// The SSH half, the preview lock not yet held.
Result<std::string> exec_collect(const HostTarget& host, const std::string& command, std::chrono::milliseconds timeout);

enum class ChunkKind { Out, Err, End };
struct Chunk {
  ChunkKind kind = ChunkKind::End;
  std::string bytes;
};

// A byte source of a running preview. Reading and writing never take the preview lock.
class Stream {
 public:
  struct Impl;
  explicit Stream(std::unique_ptr<Impl> impl);
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  // The next chunk, or End. Child output is read 65,536 bytes at a time, its error 8,192; the
  // two are polled in an order drawn anew at every call, so neither starves the other. An end of
  // standard error alone does not end a child's stream. `wait` bounds one call (End is not
  // implied: a call that saw nothing answers an Out chunk with no bytes).
  Chunk next_chunk(std::optional<std::chrono::milliseconds> wait = std::nullopt);
  // All of `bytes`; a child stream is read-only.
  Result<void> write(std::string_view bytes);
  // EOF on a channel, shutdown of a socket's writing side, KILL and reaping of a child. Quiet.
  void close();
  // Seeds the order of the child's two pipes (tests draw a known sequence).
  void seed(std::uint64_t seed);

 private:
  std::unique_ptr<Impl> impl_;
};

Result<Stream> open_tcp_stream(const HostTarget& host, const std::string& address, std::uint16_t port);
// `sh -c command` on this machine, its output and error piped; killed when the stream goes.
Result<Stream> local_child_stream(const std::string& command);
// An exec channel on the SSH host whose output is read as it comes.
Result<Stream> open_exec_stream(const HostTarget& host, const std::string& command);
// A session channel running the host's "sftp" subsystem, read and written as a byte stream.
// Failures: "SFTP channel open failed: <error>", "SFTP subsystem request failed (is sftp enabled
// on the host?): <error>".
Result<Stream> open_sftp_stream(const HostTarget& host);
// Starts a program (no shell) that outlives the call, its streams on /dev/null.
Result<void> spawn_local_detached(const std::string& program, const std::vector<std::string>& args);

// "~/rest" as $HOME/ followed by the quoted rest; any other path quoted whole ("~" too).
std::string remote_path(std::string_view path);
std::string listener_probe_command(std::string_view adb, std::string_view serial, std::string_view socket_name);
std::optional<std::uint32_t> parse_probe_count(std::string_view output);

}  // namespace velkor::simulator_preview::transport
