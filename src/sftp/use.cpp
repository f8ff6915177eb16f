// The door for borrowers: a guarded SFTP use, a guarded command run, and file writes that never
// leave a target half written.
#include <poll.h>
#include <sys/socket.h>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "sftp/errors.h"
#include "sftp/sftp.h"

namespace velkor::sftp {

namespace {

using Clock = std::chrono::steady_clock;

std::string open_sftp_failure(LIBSSH2_SESSION* s) {
  return fmt::format("Failed to create SFTP channel: {}", last_error(s));
}

Result<void> run_sftp(Session& session, const std::function<Result<void>(const Sftp&)>& work, bool& start_failed) {
  start_failed = false;
  LIBSSH2_SFTP* raw = libssh2_sftp_init(session.raw());
  if (!raw) {
    start_failed = true;
    return fail(open_sftp_failure(session.raw()));
  }
  auto r = work(Sftp{session.raw(), raw});
  libssh2_sftp_shutdown(raw);
  return r;
}

// Waits until the session's socket is ready in the directions libssh2 asks for, up to `limit`.
bool wait_socket(Session& session, std::chrono::milliseconds limit) {
  int dirs = libssh2_session_block_directions(session.raw());
  short events = 0;
  if (dirs & LIBSSH2_SESSION_BLOCK_INBOUND) events |= POLLIN;
  if (dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) events |= POLLOUT;
  if (events == 0) events = POLLIN;
  pollfd p{session.socket(), events, 0};
  int n = ::poll(&p, 1, static_cast<int>(limit.count()));
  return n != 0;
}

std::unexpected<ExecFailure> stop(ExecStage stage, std::string text, std::string reason) {
  return std::unexpected(ExecFailure{stage, false, std::move(text), std::move(reason)});
}

// Writes all of `input` in blocking mode (bounded by the session's time-out per call).
bool send_input(LIBSSH2_CHANNEL* channel, std::string_view input) {
  while (!input.empty()) {
    ssize_t n = libssh2_channel_write(channel, input.data(), input.size());
    if (n < 0) return false;
    input.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One read of a stream straight onto the end of `into`, in a block that grows with the output
// (64 KiB to 4 MiB), one byte past `max_output` at most so that too much shows. No copy between
// the channel and the text: a file read through `cat` is the answer's buffer as it arrives. The
// string doubles its capacity when it moves, and only what was read is copied (and resident), so
// while it moves the old and the new buffer together hold twice what was read, never more.
ssize_t read_into(LIBSSH2_CHANNEL* channel, int stream, std::string& into, std::size_t max_output) {
  constexpr std::size_t kMinBlock = 64u << 10, kMaxBlock = 4u << 20;
  const std::size_t have = into.size();
  if (have > max_output) return 0;
  const std::size_t block = std::min(std::clamp(have, kMinBlock, kMaxBlock), max_output - have + 1);
  ssize_t got = 0;
  into.resize_and_overwrite(have + block, [&](char* p, std::size_t) {
    got = libssh2_channel_read_ex(channel, stream, p + have, block);
    return have + static_cast<std::size_t>(std::max<ssize_t>(got, 0));
  });
  return got;
}

std::expected<ExecOutput, ExecFailure> run_exec(Session& session, std::string_view command_line,
                                                const ExecOptions& options) {
  const std::size_t max_output = options.max_output;
  const std::chrono::milliseconds limit = options.read_limit.value_or(session.timeout());
  const bool bounded = options.time_limit.has_value();
  const Clock::time_point deadline = bounded ? Clock::now() + *options.time_limit : Clock::time_point::max();
  LIBSSH2_SESSION* s = session.raw();
  LIBSSH2_CHANNEL* channel = libssh2_channel_open_ex(s, "session", sizeof "session" - 1, LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                                                     LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0);
  if (!channel) {
    auto e = last_error(s);
    return stop(ExecStage::Start, fmt::format("Channel open failed: {}", e), e);
  }
  std::unique_ptr<LIBSSH2_CHANNEL, decltype(&libssh2_channel_free)> owned(channel, libssh2_channel_free);
  if (libssh2_channel_process_startup(channel, "exec", sizeof "exec" - 1, command_line.data(),
                                      static_cast<unsigned>(command_line.size())) != 0) {
    auto e = last_error(s);
    return stop(ExecStage::Start, fmt::format("Exec failed: {}", e), e);
  }
  if (!send_input(channel, options.input)) {
    auto e = last_error(s);
    return stop(ExecStage::Output, fmt::format("Failed to write command input: {}", e), e);
  }
  if (!options.keep_input_open) (void)libssh2_channel_send_eof(channel);

  // Both streams share the channel's window: reading one to its end first would stall a command
  // that fills the other. Non-blocking reads take whatever either has.
  ExecOutput out;
  std::string failed;
  bool past_limit = false;
  libssh2_session_set_blocking(s, 0);
  auto idle_since = Clock::now();
  while (failed.empty()) {
    if (bounded && Clock::now() >= deadline) {
      past_limit = true;
      failed = fmt::format("the command ran longer than {} ms", options.time_limit->count());
      break;
    }
    bool progressed = false;
    for (int stream : {0, SSH_EXTENDED_DATA_STDERR}) {
      std::string& into = stream == 0 ? out.out : out.err;
      for (;;) {
        ssize_t n = read_into(channel, stream, into, max_output);
        if (n == LIBSSH2_ERROR_EAGAIN) break;
        if (n < 0) {
          failed = last_error(s);
          break;
        }
        if (n == 0) break;
        progressed = true;
        if (into.size() > max_output) {
          failed = fmt::format("more than {} bytes", max_output);
          break;
        }
      }
      if (!failed.empty()) break;
    }
    if (!failed.empty()) break;
    if (progressed) {
      idle_since = Clock::now();
      continue;
    }
    // Reading one stream can pull the other's packets (and the end of the command) off the
    // socket into libssh2's queue: with those waiting, the socket stays silent and a wait on it
    // would last the whole time-out. Queued data that no read takes (another kind of extended
    // data) only shortens the wait, so the time-out still ends a run that makes no progress.
    // A negative answer is no data: the poll fails on a short packet of the session's own in the
    // queue (a global request's reply).
    bool queued = libssh2_poll_channel_read(channel, 0) > 0 || libssh2_poll_channel_read(channel, 1) > 0;
    if (!queued && libssh2_channel_eof(channel)) break;
    if (options.silence_unbounded) {
      // Silence is waited out; the keep-alive goes when due, and a link that died makes the
      // socket fail, which the next read reports.
      int next = 0;
      const int sent = libssh2_keepalive_send(s, &next);
      if (sent != 0 && sent != LIBSSH2_ERROR_EAGAIN) {
        failed = last_error(s);
        break;
      }
      std::chrono::milliseconds wait =
          next > 0 ? std::chrono::milliseconds(next * 1000) : std::chrono::milliseconds(1000);
      if (queued) wait = std::chrono::milliseconds(1);
      if (bounded) {
        auto to_end = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()) +
                      std::chrono::milliseconds(1);
        wait = std::clamp(to_end, std::chrono::milliseconds(1), wait);
      }
      (void)wait_socket(session, wait);
      continue;
    }
    const auto now = Clock::now();
    auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(now - idle_since);
    // A wait that the overall limit cuts short is no silence: the loop's next turn ends the run.
    auto to_deadline = left;
    if (bounded) {
      to_deadline =
          std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1),
                   std::chrono::milliseconds(1));
    }
    if (left.count() <= 0) {
      failed = fmt::format("no data for {} ms", limit.count());
    } else if (queued) {
      (void)wait_socket(session, std::min(left, std::chrono::milliseconds(1)));
    } else if (to_deadline < left) {
      (void)wait_socket(session, to_deadline);
    } else if (!wait_socket(session, left)) {
      failed = fmt::format("no data for {} ms", limit.count());
    }
  }
  if (past_limit) {
    // sshd answers a channel's close only once the command has ended, which is what the limit
    // gave up waiting for: the connection itself goes, so that nothing here waits on it any
    // more (the caller drops the session), and the host ends the session's channel with it.
    (void)::shutdown(session.socket(), SHUT_RDWR);
  }
  libssh2_session_set_blocking(s, 1);
  if (!failed.empty()) {
    auto failure = stop(ExecStage::Output, fmt::format("Failed to read command output: {}", failed), failed);
    failure.error().partial = std::move(out);
    failure.error().past_limit = past_limit;
    return failure;
  }
  (void)libssh2_channel_close(channel);
  (void)libssh2_channel_wait_closed(channel);
  out.exit_status = libssh2_channel_get_exit_status(channel);
  char* signal = nullptr;
  std::size_t signal_len = 0;
  if (libssh2_channel_get_exit_signal(channel, &signal, &signal_len, nullptr, nullptr, nullptr, nullptr) == 0 &&
      signal) {
    out.exit_signal.assign(signal, signal_len);
    libssh2_free(s, signal);
  }
  return out;
}

Result<ExecOutput> as_result(std::expected<ExecOutput, ExecFailure> r) {
  if (!r) return fail(std::move(r.error().text));
  return std::move(*r);
}

}  // namespace

std::string Sftp::error() const { return sftp_error(session, sftp); }
std::string Sftp::message() const { return sftp_message(session, sftp); }

std::string random_hex() {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The names only need to differ; the clock's nanoseconds will do without the random source.
    auto ns = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(ns);
      ns >>= 8;
    }
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

Result<void> use_sftp(SftpState& state, const Target& target, const std::function<Result<void>(const Sftp&)>& work) {
  const std::string key = session_key(target);
  for (int attempt = 0;; ++attempt) {
    bool cached = false;
    auto session = state.session_for(target, cached);
    if (!session) return fail(session.error());
    bool start_failed = false;
    Result<void> r;
    {
      auto guard = state.channel_guard(key);
      std::lock_guard lock(*guard);
      r = run_sftp(**session, work, start_failed);
    }
    // A cached session that cannot start SFTP has lost its connection: a new one gets one try.
    if (r || !start_failed || !cached || attempt > 0) return r;
    state.invalidate_session(key);
  }
}

Result<void> use_sftp(Session& session, const std::function<Result<void>(const Sftp&)>& work) {
  bool start_failed = false;
  return run_sftp(session, work, start_failed);
}

std::expected<ExecOutput, ExecFailure> exec_staged(SftpState& state, const Target& target,
                                                   std::string_view command_line, std::size_t max_output) {
  return exec_staged(state, target, command_line, ExecOptions{max_output, {}, std::nullopt});
}

std::expected<ExecOutput, ExecFailure> exec_staged(SftpState& state, const Target& target,
                                                   std::string_view command_line, const ExecOptions& options) {
  bool cached = false;
  auto session = state.session_for(target, cached);
  if (!session) return std::unexpected(ExecFailure{ExecStage::Session, false, session.error(), session.error()});
  auto guard = state.channel_guard(session_key(target));
  std::expected<ExecOutput, ExecFailure> r;
  {
    std::lock_guard lock(*guard);
    r = run_exec(**session, command_line, options);
  }
  if (!r) {
    r.error().cached = cached;
    // Its connection was cut: the account's next call logs in anew.
    if (r.error().past_limit) state.invalidate_session(session_key(target));
  }
  return r;
}

Result<ExecOutput> exec(SftpState& state, const Target& target, std::string_view command_line, std::size_t max_output) {
  return as_result(exec_staged(state, target, command_line, max_output));
}

std::expected<ExecOutput, ExecFailure> exec_staged(Session& session, std::string_view command_line,
                                                   const ExecOptions& options) {
  return run_exec(session, command_line, options);
}

Result<ExecOutput> exec(Session& session, std::string_view command_line, std::size_t max_output) {
  return as_result(run_exec(session, command_line, ExecOptions{max_output, {}, std::nullopt}));
}

// ---- files -------------------------------------------------------------------------------------

namespace {

struct Handle {
  LIBSSH2_SFTP_HANDLE* h = nullptr;
  ~Handle() {
    if (h) libssh2_sftp_close_handle(h);
  }
  // Closing reports whether the server took the whole file.
  bool close() {
    auto* was = std::exchange(h, nullptr);
    return libssh2_sftp_close_handle(was) == 0;
  }
};

LIBSSH2_SFTP_HANDLE* open_file(const Sftp& s, std::string_view path, unsigned long flags, long mode) {
  return libssh2_sftp_open_ex(s.sftp, path.data(), static_cast<unsigned>(path.size()), flags, mode,
                              LIBSSH2_SFTP_OPENFILE);
}

Result<void> write_all(const Sftp& s, LIBSSH2_SFTP_HANDLE* h, std::span<const char> data) {
  while (!data.empty()) {
    ssize_t n = libssh2_sftp_write(h, data.data(), data.size());
    if (n < 0) return fail(s.message());
    if (n == 0) return fail("failed to write whole buffer");
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

void remove_file(const Sftp& s, const std::string& path) {
  (void)libssh2_sftp_unlink_ex(s.sftp, path.data(), static_cast<unsigned>(path.size()));
}

// How many writes of one file may be under way at once.
constexpr int kPartSlots = 8;
// A write under way changes its part file at least once within each blocking call, which the
// session's time-out (60 s) bounds: a part file left alone for much longer belongs to a write
// that ended without cleaning up.
constexpr unsigned long kStalePartSeconds = 300;

// Removes the part files of the target's names that are regular files unchanged for
// kStalePartSeconds before `now` (the host's clock; this machine's when none is known).
void remove_stale_parts(const Sftp& s, const std::function<std::string(int)>& slot_path,
                        std::optional<unsigned long> now) {
  if (!now)
    now = static_cast<unsigned long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  for (int slot = 0; slot < kPartSlots; ++slot) {
    const std::string path = slot_path(slot);
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (libssh2_sftp_stat_ex(s.sftp, path.data(), static_cast<unsigned>(path.size()), LIBSSH2_SFTP_LSTAT, &attrs) !=
        0) {
      continue;
    }
    const bool regular = (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && LIBSSH2_SFTP_S_ISREG(attrs.permissions);
    const bool dated = attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME;
    if (regular && dated && attrs.mtime + kStalePartSeconds < *now) remove_file(s, path);
  }
}

}  // namespace

Result<std::string> write_new_file(const Sftp& s, std::string_view prefix, std::span<const std::uint8_t> data,
                                   long mode) {
  constexpr int kTries = 8;
  const auto bytes = std::span(reinterpret_cast<const char*>(data.data()), data.size());
  for (int i = 0;; ++i) {
    std::string path = fmt::format("{}_{}", prefix, random_hex());
    auto made = create_new_file(s, path, mode, [&](const RemoteWriter& w) { return w.write(bytes); });
    if (made) return path;
    if (made.error().step == ReplaceStep::Fill)
      return fail(fmt::format("Failed to write file: {}", made.error().reason));
    // A taken name reads "file already exists", or only "failure" from a version-3 server.
    auto status = sftp_status(s.session, s.sftp);
    if ((status == LIBSSH2_FX_FILE_ALREADY_EXISTS || status == LIBSSH2_FX_FAILURE) && i + 1 < kTries) continue;
    return fail(fmt::format("Failed to create remote file: {}", made.error().reason));
  }
}

std::expected<void, ReplaceFailure> create_new_file(const Sftp& s, std::string_view path, long mode,
                                                    const std::function<Result<void>(const RemoteWriter&)>& fill) {
  Handle file{open_file(s, path, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL, mode)};
  if (!file.h) return std::unexpected(ReplaceFailure{ReplaceStep::Create, s.error()});
  RemoteWriter writer{[&](std::span<const char> bytes) { return write_all(s, file.h, bytes); }};
  auto r = fill(writer);
  if (r && !file.close()) r = fail(s.message());
  if (!r) {
    if (file.h) file.close();
    remove_file(s, std::string(path));
    return std::unexpected(ReplaceFailure{ReplaceStep::Fill, r.error()});
  }
  return {};
}

std::expected<void, ReplaceFailure> replace_file(const Sftp& s, std::string_view requested,
                                                 const std::function<Result<void>(const RemoteWriter&)>& fill) {
  auto failure = [](ReplaceStep step, std::string reason) {
    return std::unexpected(ReplaceFailure{step, std::move(reason)});
  };
  std::string target(requested);
  // A link is written through, as a plain write to it would be.
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  bool exists = libssh2_sftp_stat_ex(s.sftp, target.data(), static_cast<unsigned>(target.size()), LIBSSH2_SFTP_LSTAT,
                                     &attrs) == 0;
  if (exists && (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && LIBSSH2_SFTP_S_ISLNK(attrs.permissions)) {
    char real[4096];
    int n = libssh2_sftp_symlink_ex(s.sftp, target.data(), static_cast<unsigned>(target.size()), real, sizeof real,
                                    LIBSSH2_SFTP_REALPATH);
    if (n > 0) target.assign(real, static_cast<std::size_t>(n));
    exists = libssh2_sftp_stat_ex(s.sftp, target.data(), static_cast<unsigned>(target.size()), LIBSSH2_SFTP_STAT,
                                  &attrs) == 0;
  }
  auto slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  const auto slot_path = [&](int slot) { return fmt::format("{}.{}.part-{}", folder, name, slot); };

  // The part file takes the first free one of a few fixed names, so that a write cut short for
  // good (a killed process, a lost host) leaves a name the next write of the file meets and
  // removes once it is stale; two writes at once each get a name of their own.
  std::string part;
  Handle file;
  bool met_taken = false;
  int mine = 0;
  for (int round = 0; round < 2 && !file.h; ++round) {
    for (int slot = 0; slot < kPartSlots; ++slot) {
      part = slot_path(slot);
      file.h = open_file(s, part, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL, 0644);
      mine = slot;
      if (file.h) break;
      // A taken name reads "file already exists", or only "failure" from a version-3 server,
      // which says the same of a full disk or a read-only folder: only a name that is there
      // is taken.
      auto status = sftp_status(s.session, s.sftp);
      if (status != LIBSSH2_FX_FILE_ALREADY_EXISTS && status != LIBSSH2_FX_FAILURE) {
        return failure(ReplaceStep::Create, s.error());
      }
      if (status == LIBSSH2_FX_FAILURE) {
        std::string why = s.error();
        LIBSSH2_SFTP_ATTRIBUTES there{};
        if (libssh2_sftp_stat_ex(s.sftp, part.data(), static_cast<unsigned>(part.size()), LIBSSH2_SFTP_LSTAT, &there) !=
            0) {
          return failure(ReplaceStep::Create, std::move(why));
        }
      }
      met_taken = true;
    }
    if (!file.h && round == 0) remove_stale_parts(s, slot_path, std::nullopt);
  }
  if (!file.h) {
    return failure(ReplaceStep::Create, fmt::format("{} other writes of this file are under way", kPartSlots));
  }
  RemoteWriter writer{[&](std::span<const char> bytes) { return write_all(s, file.h, bytes); }};
  auto r = fill(writer);
  if (r && !file.close()) r = fail(s.message());
  if (r && exists && (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)) {
    LIBSSH2_SFTP_ATTRIBUTES mode{};
    mode.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
    mode.permissions = attrs.permissions & 07777;
    if (libssh2_sftp_stat_ex(s.sftp, part.data(), static_cast<unsigned>(part.size()), LIBSSH2_SFTP_SETSTAT, &mode) !=
        0) {
      r = fail(s.message());
    }
  }
  // A version-3 server does not rename over an existing file: the old one goes first.
  bool target_removed = false;
  if (r && exists) {
    if (libssh2_sftp_unlink_ex(s.sftp, target.data(), static_cast<unsigned>(target.size())) != 0) r = fail(s.message());
    else target_removed = true;
  }
  if (r &&
      libssh2_sftp_rename_ex(
          s.sftp, part.data(), static_cast<unsigned>(part.size()), target.data(), static_cast<unsigned>(target.size()),
          LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE) != 0) {
    // With the old file gone, the part file holds the only copy: it stays.
    if (target_removed)
      return failure(ReplaceStep::Fill, fmt::format("{} (the new contents are in {})", s.message(), part));
    r = fail(s.message());
  }
  if (!r) {
    if (file.h) file.close();
    remove_file(s, part);
    return failure(ReplaceStep::Fill, r.error());
  }
  // Names are taken from the first, so a leftover lies below the first free name or next to
  // it: a write that met neither (the common case) costs one look more.
  if (!met_taken && mine + 1 < kPartSlots) {
    const std::string next = slot_path(mine + 1);
    LIBSSH2_SFTP_ATTRIBUTES attrs_next{};
    met_taken = libssh2_sftp_stat_ex(s.sftp, next.data(), static_cast<unsigned>(next.size()), LIBSSH2_SFTP_LSTAT,
                                     &attrs_next) == 0;
  }
  // The new file's time is the host's clock, whatever this machine's says.
  if (met_taken) {
    LIBSSH2_SFTP_ATTRIBUTES written{};
    std::optional<unsigned long> now;
    if (libssh2_sftp_stat_ex(s.sftp, target.data(), static_cast<unsigned>(target.size()), LIBSSH2_SFTP_STAT,
                             &written) == 0 &&
        (written.flags & LIBSSH2_SFTP_ATTR_ACMODTIME)) {
      now = written.mtime;
    }
    remove_stale_parts(s, slot_path, now);
  }
  return {};
}

}  // namespace velkor::sftp
