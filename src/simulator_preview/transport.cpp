#include "simulator_preview/transport.h"

#include <libssh/libssh.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "ssh/ssh.h"
#include "text/text.h"

namespace velkor::simulator_preview::transport {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace process = platform::process;
using ssh::client::SshConnection;

long long whole_seconds(std::chrono::milliseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

std::string output_text(std::string_view bytes) { return std::string(text::trim(platform::utf8_lossy(bytes))); }

// ---- the per-connection preview lock ----------------------------------------------------------

std::shared_ptr<std::mutex> preview_lock(const HostTarget& c) { return connection_lock(c, "preview"); }

// The short wait between two attempts of a non-blocking libssh step, without the lease. The
// terminal's task may take our packets off the socket into our channel's buffer, so the socket
// is never waited on for long: the slice grows from 1 ms while nothing comes, up to 20 ms.
class Backoff {
 public:
  void reset() { slice_ = 1ms; }
  void wait(const SshConnection& c, std::optional<Clock::time_point> deadline) {
    auto slice = slice_;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      slice = std::clamp(left, 0ms, slice);
    }
    pollfd p{c.fd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(slice.count()));
    slice_ = std::min(slice_ * 2, std::chrono::milliseconds(20));
  }

 private:
  std::chrono::milliseconds slice_{1};
};

// A channel of the borrowed session, freed under the lease.
class Channel {
 public:
  Channel(SshConnection& c, ssh_channel ch) : c_(&c), ch_(ch) {}
  Channel(Channel&& o) noexcept : c_(o.c_), ch_(std::exchange(o.ch_, nullptr)) {}
  Channel& operator=(Channel&&) = delete;
  ~Channel() {
    if (!ch_) return;
    auto lease = c_->lease();
    // A gone session freed its channels with it.
    if (lease.session()) ssh_channel_free(ch_);
  }
  ssh_channel get() const { return ch_; }
  SshConnection& connection() const { return *c_; }

 private:
  SshConnection* c_;
  ssh_channel ch_;
};

std::string session_error(const SshConnection::Lease& lease) {
  return lease.session() ? ssh_get_error(lease.session()) : "the SSH connection is closed";
}

// Runs `step` under the lease until it stops answering SSH_AGAIN; the error text, or none.
template <class Step>
std::optional<std::string> until_done(SshConnection& c, Step step, std::optional<Clock::time_point> deadline,
                                      bool& timed_out) {
  Backoff backoff;
  for (;;) {
    {
      auto lease = c.lease();
      if (!lease.session()) return "the SSH connection is closed";
      int rc = step(lease.session());
      if (rc == SSH_OK) return std::nullopt;
      if (rc == SSH_ERROR) return session_error(lease);
    }
    if (deadline && Clock::now() >= *deadline) {
      timed_out = true;
      return "timed out";
    }
    backoff.wait(c, deadline);
  }
}

Result<Channel> new_channel(SshConnection& c) {
  auto lease = c.lease();
  if (!lease.session()) return std::unexpected(std::string("the SSH connection is closed"));
  ssh_channel ch = ssh_channel_new(lease.session());
  if (!ch) return std::unexpected(session_error(lease));
  return Channel(c, ch);
}

// Channel open and exec request; the texts of exec_collect.
Result<Channel> start_exec(SshConnection& c, const std::string& command, std::optional<Clock::time_point> deadline,
                           bool& timed_out) {
  auto ch = new_channel(c);
  if (!ch) return std::unexpected(fmt::format("exec channel open failed: {}", ch.error()));
  ssh_channel raw = ch->get();
  if (auto e = until_done(
          c, [&](ssh_session) { return ssh_channel_open_session(raw); }, deadline, timed_out)) {
    if (timed_out) return std::unexpected(std::string());
    return std::unexpected(fmt::format("exec channel open failed: {}", *e));
  }
  if (auto e = until_done(
          c, [&](ssh_session) { return ssh_channel_request_exec(raw, command.c_str()); }, deadline, timed_out)) {
    if (timed_out) return std::unexpected(std::string());
    return std::unexpected(fmt::format("exec failed: {}", *e));
  }
  return std::move(*ch);
}

// What one look at a channel found.
struct ChannelRead {
  std::string out;
  std::string err;
  bool ended = false;
};

// Takes what the channel holds, under one lease: data, extended data, and whether the channel is
// over (end of file with nothing left, closed, or the session gone). An exit status is no end:
// a program's background child may still write after it.
ChannelRead read_channel(SshConnection& c, ssh_channel ch, std::size_t cap) {
  ChannelRead r;
  auto lease = c.lease();
  if (!lease.session()) {
    r.ended = true;
    return r;
  }
  char buf[65536];
  bool out_done = false, err_done = false;
  for (int is_err = 0; is_err <= 1; ++is_err) {
    auto& into = is_err ? r.err : r.out;
    for (;;) {
      const std::size_t room = cap > into.size() ? std::min(sizeof buf, cap - into.size()) : 0;
      if (room == 0) break;
      int n = ssh_channel_read_nonblocking(ch, buf, static_cast<std::uint32_t>(room), is_err);
      if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == SSH_EOF || n == SSH_ERROR) (is_err ? err_done : out_done) = true;
      break;
    }
  }
  if ((out_done && err_done) || ssh_channel_is_closed(ch) ||
      (ssh_channel_is_eof(ch) && ssh_channel_poll(ch, 0) <= 0 && ssh_channel_poll(ch, 1) <= 0)) {
    r.ended = true;
  }
  return r;
}

// ---- streams ---------------------------------------------------------------------------------

}  // namespace

struct Stream::Impl {
  virtual ~Impl() = default;
  virtual Chunk next(std::optional<std::chrono::milliseconds> wait) = 0;
  virtual Result<void> write(std::string_view bytes) = 0;
  virtual void close() = 0;
  virtual void seed(std::uint64_t) {}
};

namespace {

struct ChildStream final : Stream::Impl {
  int pid = 0;
  platform::UniqueFd out, err;
  bool err_open = true;
  bool reaped = false;
  std::mt19937_64 rng{std::random_device{}()};

  ~ChildStream() override { close(); }

  Chunk read_from(platform::UniqueFd& fd, std::size_t size, ChunkKind kind) {
    std::string buf(size, '\0');
    for (;;) {
      ssize_t n = ::read(fd.get(), buf.data(), size);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        buf.resize(static_cast<std::size_t>(n));
        return {kind, std::move(buf)};
      }
      return {ChunkKind::End, {}};
    }
  }

  // What standard error holds once standard output has ended: a tool's last words, often why
  // it stopped, written before its output closed. Read without waiting, and no more than a
  // pipe holds, so a program that keeps writing there cannot hold the end back.
  static constexpr std::size_t kErrAfterEnd = 65536;
  std::size_t err_after_end = 0;

  Chunk rest_of_err() {
    while (err_open && err_after_end < kErrAfterEnd) {
      pollfd p{err.get(), POLLIN, 0};
      int rc = ::poll(&p, 1, 0);
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) break;
      auto c = read_from(err, std::min<std::size_t>(8192, kErrAfterEnd - err_after_end), ChunkKind::Err);
      if (c.kind != ChunkKind::End) {
        err_after_end += c.bytes.size();
        return c;
      }
      err_open = false;
      err.reset();
    }
    return {ChunkKind::End, {}};
  }

  Chunk next(std::optional<std::chrono::milliseconds> wait) override {
    if (!out) return rest_of_err();
    const auto deadline = wait ? std::optional(Clock::now() + *wait) : std::nullopt;
    for (;;) {
      pollfd p[2] = {{out.get(), POLLIN, 0}, {err_open ? err.get() : -1, POLLIN, 0}};
      int timeout = -1;
      if (deadline) {
        timeout = static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count()));
      }
      int rc = ::poll(p, 2, timeout);
      if (rc < 0 && errno == EINTR) continue;
      if (rc == 0) return {ChunkKind::Out, {}};
      const bool out_ready = p[0].revents != 0;
      const bool err_ready = err_open && p[1].revents != 0;
      // Both ready: a coin decides, so a chatty standard error never holds standard output back.
      const bool take_err = err_ready && (!out_ready || (rng() & 1));
      if (take_err) {
        auto c = read_from(err, 8192, ChunkKind::Err);
        if (c.kind == ChunkKind::End) {
          err_open = false;
          err.reset();
          continue;
        }
        return c;
      }
      if (out_ready) {
        auto c = read_from(out, 65536, ChunkKind::Out);
        if (c.kind != ChunkKind::End) return c;
        out.reset();
        return rest_of_err();
      }
    }
  }

  Result<void> write(std::string_view) override {
    return std::unexpected(std::string("a local process stream cannot be written"));
  }

  void close() override {
    if (reaped || pid <= 0) return;
    reaped = true;
    // The child leads a group of its own, so whatever it started goes with it. Unreaped until
    // here, its id cannot have been given to another process.
    ::kill(-pid, SIGKILL);
    (void)process::wait_exited(pid);
    process::reap_child(pid);
    out.reset();
    err.reset();
  }

  void seed(std::uint64_t s) override { rng.seed(s); }
};

struct TcpStream final : Stream::Impl {
  platform::UniqueFd fd;
  ~TcpStream() override = default;

  Chunk next(std::optional<std::chrono::milliseconds> wait) override {
    if (!fd) return {ChunkKind::End, {}};
    pollfd p{fd.get(), POLLIN, 0};
    for (;;) {
      int rc = ::poll(&p, 1, wait ? static_cast<int>(wait->count()) : -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc == 0) return {ChunkKind::Out, {}};
      break;
    }
    std::string buf(65536, '\0');
    for (;;) {
      ssize_t n = ::recv(fd.get(), buf.data(), buf.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fd.reset();
        return {ChunkKind::End, {}};
      }
      buf.resize(static_cast<std::size_t>(n));
      return {ChunkKind::Out, std::move(buf)};
    }
  }

  Result<void> write(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (!fd) return std::unexpected(std::string("the connection is closed"));
      ssize_t n = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  void close() override {
    if (fd) ::shutdown(fd.get(), SHUT_WR);
  }
};

struct ChannelStream final : Stream::Impl {
  HostTarget keep;  // the connection outlives its channel
  Channel ch;
  bool ended = false;
  std::string out_pending, err_pending;
  std::mt19937_64 rng{std::random_device{}()};

  ChannelStream(HostTarget k, Channel c) : keep(std::move(k)), ch(std::move(c)) {}

  Chunk next(std::optional<std::chrono::milliseconds> wait) override {
    const auto deadline = wait ? std::optional(Clock::now() + *wait) : std::nullopt;
    Backoff backoff;
    for (;;) {
      if (!out_pending.empty() || !err_pending.empty()) {
        const bool take_err = !err_pending.empty() && (out_pending.empty() || (rng() & 1));
        auto& from = take_err ? err_pending : out_pending;
        Chunk c{take_err ? ChunkKind::Err : ChunkKind::Out, std::move(from)};
        from.clear();
        return c;
      }
      if (ended) return {ChunkKind::End, {}};
      auto r = read_channel(ch.connection(), ch.get(), 65536);
      out_pending = std::move(r.out);
      err_pending = std::move(r.err);
      ended = r.ended;
      if (!out_pending.empty() || !err_pending.empty() || ended) {
        backoff.reset();
        continue;
      }
      if (deadline && Clock::now() >= *deadline) return {ChunkKind::Out, {}};
      backoff.wait(ch.connection(), deadline);
    }
  }

  Result<void> write(std::string_view bytes) override {
    Backoff backoff;
    // A peer that takes nothing for this long is stuck: the write fails rather than hold its
    // pump for ever.
    auto stalled_at = Clock::now() + kExecTimeout;
    while (!bytes.empty()) {
      int n;
      {
        auto lease = ch.connection().lease();
        if (!lease.session()) return std::unexpected(std::string("the SSH connection is closed"));
        n = ssh_channel_write(ch.get(), bytes.data(),
                              static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1 << 20)));
        if (n == SSH_ERROR) return std::unexpected(session_error(lease));
      }
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        backoff.reset();
        stalled_at = Clock::now() + kExecTimeout;
      } else {
        // No window left: the peer has not taken what it has; wait for its adjustment.
        if (Clock::now() >= stalled_at) {
          return std::unexpected(fmt::format("the peer took nothing for {}s", whole_seconds(kExecTimeout)));
        }
        backoff.wait(ch.connection(), stalled_at);
      }
    }
    return {};
  }

  void close() override {
    auto lease = ch.connection().lease();
    if (lease.session()) ssh_channel_send_eof(ch.get());
  }

  void seed(std::uint64_t s) override { rng.seed(s); }
};

}  // namespace

Stream::Stream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;
Chunk Stream::next_chunk(std::optional<std::chrono::milliseconds> wait) { return impl_->next(wait); }
Result<void> Stream::write(std::string_view bytes) { return impl_->write(bytes); }
void Stream::close() { impl_->close(); }
void Stream::seed(std::uint64_t seed) { impl_->seed(seed); }

// ---- commands -------------------------------------------------------------------------------

namespace {

Result<std::string> local_exec(const std::string& command, std::chrono::milliseconds timeout) {
  process::Options o;
  o.timeout = timeout;
  o.max_out = kMaxOutput;
  o.max_err = kMaxOutput;
  auto r = process::run("sh", {"-c", command}, o);
  if (!r) return std::unexpected(fmt::format("local command '{}' failed to start: {}", command, r.error()));
  // The run's own stop ended the program's whole group (TERM, a pause, KILL, reaped), so a hung
  // tool is not left behind to pile up.
  if (r->timed_out) {
    return std::unexpected(fmt::format("local command '{}' timed out after {}s", command, whole_seconds(timeout)));
  }
  return output_text(platform::utf8_lossy(r->out) + platform::utf8_lossy(r->err));
}

}  // namespace

Result<std::string> exec(const HostTarget& host, const std::string& command) {
  return exec_with_timeout(host, command, kExecTimeout);
}

Result<std::string> exec_with_timeout(const HostTarget& host, const std::string& command,
                                      std::chrono::milliseconds timeout) {
  if (!host) return local_exec(command, timeout);
  return exec_collect(host, command, timeout);
}

Result<std::string> exec_collect(const HostTarget& host, const std::string& command,
                                 std::chrono::milliseconds timeout) {
  auto& c = *host;
  auto lock = preview_lock(host);
  std::lock_guard turn(*lock);
  // The wait for the turn is not part of the bound.
  const auto deadline = Clock::now() + timeout;
  auto timeout_text = [&] {
    return std::unexpected(fmt::format("remote command '{}' timed out after {}s", command, whole_seconds(timeout)));
  };
  bool timed_out = false;
  auto ch = start_exec(c, command, deadline, timed_out);
  if (!ch) {
    if (timed_out) return timeout_text();
    return std::unexpected(ch.error());
  }
  // Output and error in the order they come, until the channel's end of file or close: an exit
  // status comes before the output a program's background child writes after it.
  std::string buf;
  Backoff backoff;
  for (;;) {
    auto r = read_channel(c, ch->get(), kMaxOutput - std::min(buf.size(), kMaxOutput));
    const bool got = !r.out.empty() || !r.err.empty();
    buf += r.out;
    buf += r.err;
    if (r.ended) break;
    if (got) {
      backoff.reset();
      continue;
    }
    if (Clock::now() >= deadline) return timeout_text();
    if (buf.size() >= kMaxOutput) {
      // Past the cap the rest is read and dropped, so the program never waits on a full window.
      auto lease = c.lease();
      char sink[65536];
      if (lease.session()) {
        while (ssh_channel_read_nonblocking(ch->get(), sink, sizeof sink, 0) > 0) {
        }
        while (ssh_channel_read_nonblocking(ch->get(), sink, sizeof sink, 1) > 0) {
        }
      }
    }
    backoff.wait(c, deadline);
  }
  return output_text(buf);
}

Result<Stream> open_exec_stream(const HostTarget& host, const std::string& command) {
  auto& c = *host;
  auto lock = preview_lock(host);
  std::lock_guard turn(*lock);
  bool timed_out = false;
  auto ch = start_exec(c, command, Clock::now() + kExecTimeout, timed_out);
  if (!ch) {
    if (timed_out) {
      return std::unexpected(
          fmt::format("remote command '{}' timed out after {}s", command, whole_seconds(kExecTimeout)));
    }
    return std::unexpected(ch.error());
  }
  return Stream(std::make_unique<ChannelStream>(host, std::move(*ch)));
}

Result<Stream> open_sftp_stream(const HostTarget& host) {
  auto& c = *host;
  auto lock = preview_lock(host);
  std::lock_guard turn(*lock);
  auto ch = new_channel(c);
  if (!ch) return std::unexpected(fmt::format("SFTP channel open failed: {}", ch.error()));
  ssh_channel raw = ch->get();
  bool timed_out = false;
  const auto deadline = Clock::now() + kExecTimeout;
  if (auto e = until_done(
          c, [&](ssh_session) { return ssh_channel_open_session(raw); }, deadline, timed_out)) {
    return std::unexpected(fmt::format("SFTP channel open failed: {}", *e));
  }
  if (auto e = until_done(
          c, [&](ssh_session) { return ssh_channel_request_subsystem(raw, "sftp"); }, deadline, timed_out)) {
    return std::unexpected(fmt::format("SFTP subsystem request failed (is sftp enabled on the host?): {}", *e));
  }
  return Stream(std::make_unique<ChannelStream>(host, std::move(*ch)));
}

Result<Stream> open_tcp_stream(const HostTarget& host, const std::string& address, std::uint16_t port) {
  if (host) {
    auto& c = *host;
    auto lock = preview_lock(host);
    std::lock_guard turn(*lock);
    auto ch = new_channel(c);
    if (!ch) return std::unexpected(fmt::format("direct-tcpip open failed ({}:{}): {}", address, port, ch.error()));
    ssh_channel raw = ch->get();
    bool timed_out = false;
    if (auto e = until_done(
            c, [&](ssh_session) { return ssh_channel_open_forward(raw, address.c_str(), port, "127.0.0.1", 0); },
            Clock::now() + kExecTimeout, timed_out)) {
      return std::unexpected(fmt::format("direct-tcpip open failed ({}:{}): {}", address, port, *e));
    }
    return Stream(std::make_unique<ChannelStream>(host, std::move(*ch)));
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* list = nullptr;
  const auto service = std::to_string(port);
  int gai = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &list);
  if (gai != 0 || !list) {
    if (list) ::freeaddrinfo(list);
    return std::unexpected(fmt::format("local socket {}:{} failed: could not resolve to any address", address, port));
  }
  std::string last = "could not resolve to any address";
  platform::UniqueFd fd;
  for (auto* a = list; a; a = a->ai_next) {
    platform::UniqueFd s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!s) {
      last = std::strerror(errno);
      continue;
    }
    // A peer that never answers the handshake ends the attempt rather than the preview's start.
    timeval tv{20, 0};
    ::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(s.get(), a->ai_addr, a->ai_addrlen) == 0) {
      timeval none{0, 0};
      ::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
      fd = std::move(s);
      break;
    }
    last = std::strerror(errno);
  }
  ::freeaddrinfo(list);
  if (!fd) return std::unexpected(fmt::format("local socket {}:{} failed: {}", address, port, last));
  auto impl = std::make_unique<TcpStream>();
  impl->fd = std::move(fd);
  return Stream(std::move(impl));
}

Result<Stream> local_child_stream(const std::string& command) {
  auto child = process::start_child("sh", {"-c", command});
  if (!child) return std::unexpected(fmt::format("local stream '{}' failed to start: {}", command, child.error()));
  auto impl = std::make_unique<ChildStream>();
  impl->pid = child->pid;
  impl->out = std::move(child->out);
  impl->err = std::move(child->err);
  return Stream(std::move(impl));
}

Result<void> spawn_local_detached(const std::string& program, const std::vector<std::string>& args) {
  // A program named by its path must be there to start; a bare name is found on PATH by the
  // shell below, which then reports a missing one itself.
  if (program.find('/') != std::string::npos && ::access(program.c_str(), X_OK) != 0) {
    return std::unexpected(fmt::format("cannot start {}: {}", program, std::strerror(errno)));
  }
  // The detached start keeps this process's standard streams; the program gets /dev/null for
  // all three through a shell that only redirects and replaces itself with it (the program and
  // its arguments are the shell's positional parameters, never part of its line).
  std::vector<std::string> argv{"-c", "exec \"$0\" \"$@\" </dev/null >/dev/null 2>&1", program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = process::start_detached("/bin/sh", argv);
  if (!r) return std::unexpected(fmt::format("cannot start {}: {}", program, std::strerror(r.error())));
  return {};
}

// ---- shell text ------------------------------------------------------------------------------

std::string remote_path(std::string_view path) {
  if (path.starts_with("~/")) return "$HOME/" + text::shell_quote(path.substr(2));
  return text::shell_quote(path);
}

std::string listener_probe_command(std::string_view adb, std::string_view serial, std::string_view socket_name) {
  const std::string inner = "grep -c " + text::shell_quote(socket_name) + " /proc/net/unix";
  return fmt::format("{} -s {} shell {} 2>&1", adb, text::shell_quote(serial), text::shell_quote(inner));
}

std::optional<std::uint32_t> parse_probe_count(std::string_view output) {
  std::size_t at = 0;
  while (at <= output.size()) {
    auto nl = output.find('\n', at);
    auto line = text::trim(output.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    std::string_view digits = line;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      std::uint64_t v = 0;
      bool fits = true;
      for (char c : digits) {
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 0xFFFFFFFFull) {
          fits = false;
          break;
        }
      }
      if (fits) return static_cast<std::uint32_t>(v);
    }
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return std::nullopt;
}

std::shared_ptr<std::mutex> connection_lock(const HostTarget& c, std::string_view purpose) {
  using Key = std::pair<const SshConnection*, std::string>;
  static std::mutex registry_mu;
  static std::map<Key, std::pair<std::weak_ptr<SshConnection>, std::shared_ptr<std::mutex>>> registry;
  std::lock_guard g(registry_mu);
  // A gone connection's address may name a newer one: its entries go first.
  std::erase_if(registry, [](const auto& e) { return e.second.first.expired(); });
  auto& slot = registry[Key{c.get(), std::string(purpose)}];
  if (!slot.second) slot = {c, std::make_shared<std::mutex>()};
  return slot.second;
}

}  // namespace velkor::simulator_preview::transport
