/*
 * Makes the first launch for a folder the running instance and lets later launches hand it their
 * arguments over a Unix socket. `claim` settles the role by a file lock: the holder binds the
 * socket and gets a `Listener`, while the others connect, send one encoded launch and wait for a
 * one-byte answer. `serve` starts a thread that takes one connection at a time and answers only
 * after the handler has returned. The lock is held from before the bind until after the unlink in
 * `stop`, which keeps one instance from removing another's live socket.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/files/files.h"
#include "platform/single_instance/single_instance.h"
#include "platform/single_instance/wire.h"

namespace velkor::single_instance {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kSocketName = "instance.sock";
constexpr const char* kLockName = "instance.lock";
constexpr auto kRetryPause = std::chrono::milliseconds(20);

using Fd = platform::UniqueFd;

std::string os_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

Result<sockaddr_un> address_of(const fs::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // `sun_path` has 108 bytes on Linux: a path of 107 still fits with its closing zero, one of 108
  // is refused.
  if (p.size() >= sizeof a.sun_path) return fail(fmt::format("the socket path is too long: {}", p));
  std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
  return a;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel records these credentials itself, so the peer cannot claim another user's id. On
  // the connecting side they are those of the process that called listen.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == ::geteuid();
}

enum class Ready { Yes, No };

// Waits until `fd` is ready for `events` or the deadline passes; a readable `wake` (the
// listener stopping) ends the wait too.
Ready wait_ready(int fd, short events, Clock::time_point deadline, int wake = -1) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The deadline is absolute, so signals and partial transfers never extend it. Less than a
    // whole millisecond left rounds down to 0 and counts as passed.
    if (left <= 0) return Ready::No;
    pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    // The cap keeps the cast to int in range; a poll that ends at the cap returns 0 and the loop
    // works out the rest.
    int n = ::poll(p, wake >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Ready::No;
    if (n == 0) continue;
    if (wake >= 0 && p[1].revents) return Ready::No;
    // Tested before the hang-up below: a peer that sent its bytes and closed at once reports both,
    // and those bytes must still be read.
    if (p[0].revents & events) return Ready::Yes;
    if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return Ready::No;
  }
}

bool read_exact(int fd, char* out, std::size_t n, Clock::time_point deadline, int wake = -1) {
  std::size_t got = 0;
  while (got < n) {
    if (wait_ready(fd, POLLIN, deadline, wake) != Ready::Yes) return false;
    ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero means the peer closed before all `n` bytes came; `out` may then be partly filled.
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    if (wait_ready(fd, POLLOUT, deadline) != Ready::Yes) return false;
    // Without MSG_NOSIGNAL a peer that has gone would raise SIGPIPE, which by default ends the
    // process; this way it is an ordinary failure.
    ssize_t r = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) return false;
    sent += static_cast<std::size_t>(r);
  }
  return true;
}

// The second launch's side: the message out, the one-byte answer back.
Role hand_over(int fd, const Launch& launch, const Timing& timing) {
  // Only this user can make the socket in the private folder; a peer of another user there
  // means the folder was tampered with, and the arguments stay here.
  if (!same_user(fd)) return Role::Unreachable;
  auto message = wire::encode(launch);
  if (!message) return Role::Unreachable;
  // One deadline covers sending, the other side's handler and the answer. A handler slower than
  // that makes this launch report Unreachable although its arguments may have been acted on.
  auto deadline = Clock::now() + timing.answer;
  if (!write_all(fd, *message, deadline)) return Role::Unreachable;
  char answer = 0;
  if (!read_exact(fd, &answer, 1, deadline)) return Role::Unreachable;
  return answer == wire::kTaken ? Role::Forwarded : Role::Unreachable;
}

}  // namespace

// Shared by the owner and the listener thread without a mutex: `serve` sets the handler before the
// thread starts, and `stop` joins it before closing anything. `serve` and `stop` must therefore
// not run at the same time.
struct Listener::Impl {
  fs::path socket_path;
  Fd lock;
  Fd socket;
  // Written once by `stop` and never read back, so it stays readable and ends both the idle poll
  // and a read in progress.
  Fd wake;
  dev_t socket_dev = 0;
  ino_t socket_ino = 0;
  Timing timing;
  Handler handler;
  std::thread thread;
  bool stopped = false;

  void loop() {
    for (;;) {
      pollfd p[2] = {{socket.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      int n = ::poll(p, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || p[1].revents) return;
      if (!(p[0].revents & POLLIN)) continue;
      // Non-blocking, so a transfer that finds nothing ready returns to the timed wait instead of
      // hanging the thread.
      Fd conn(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (conn) take(conn.get());
    }
  }

  // One launch. Anything wrong with it (another user, a stalled or oversized or malformed
  // message) closes the connection unanswered; the listener goes on.
  void take(int fd) {
    if (!same_user(fd)) return;
    auto deadline = Clock::now() + timing.receive;
    std::array<unsigned char, 4> header{};
    if (!read_exact(fd, reinterpret_cast<char*>(header.data()), header.size(), deadline, wake.get())) return;
    auto length = wire::body_length(header);
    if (!length) return;
    std::string body(*length, '\0');
    if (!read_exact(fd, body.data(), body.size(), deadline, wake.get())) return;
    auto launch = wire::decode(body);
    if (!launch) return;
    try {
      // Runs on the listener thread: until it returns no other launch is accepted and `stop`
      // waits. It must not call `stop`, which would join its own thread.
      handler(*launch);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Warning: a forwarded launch failed: %s\n", e.what());
      return;
    }
    (void)write_all(fd, std::string_view(&wire::kTaken, 1), Clock::now() + timing.receive);
  }
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Listener::~Listener() { stop(); }

void Listener::serve(Handler handler) {
  // A second call, or one after `stop`, is ignored. Launches that connect before the first call
  // wait in the backlog, as the socket already listens.
  if (impl_->stopped || impl_->thread.joinable()) return;
  impl_->handler = std::move(handler);
  impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
}

void Listener::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  if (impl_->thread.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(impl_->wake.get(), &one, sizeof one);
    impl_->thread.join();
  }
  impl_->socket.reset();
  // Still ours as long as the lock is held: no other instance can have bound it since.
  struct stat st {};
  if (::lstat(impl_->socket_path.c_str(), &st) == 0 && st.st_dev == impl_->socket_dev &&
      st.st_ino == impl_->socket_ino) {
    ::unlink(impl_->socket_path.c_str());
  }
  // Released last: if it were free earlier, a new instance could bind the same path between the
  // check and the unlink, and lose its socket.
  impl_->lock.reset();
}

const fs::path& Listener::socket_path() const { return impl_->socket_path; }

namespace {

// Owns the lock from here on: a failed step returns and closes it, leaving the next launch free to
// try.
Result<std::unique_ptr<Listener>> become_first(Fd lock, const fs::path& path, const sockaddr_un& addr,
                                               const Timing& timing) {
  // A socket left here belongs to an instance that is gone: the lock is ours.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error("cannot remove the old socket"));
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return fail(os_error("cannot make a socket"));
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return fail(os_error(fmt::format("cannot bind {}", path.string())));
  }
  // Done before listen: until then connections are refused, so nobody gets in under the mode the
  // umask left.
  if (::chmod(path.c_str(), 0600) != 0) return fail(os_error("cannot restrict the socket"));
  if (::listen(sock.get(), 16) != 0) return fail(os_error("cannot listen"));
  struct stat st {};
  // Remembers which file was bound, so that `stop` unlinks that one and not another put at the
  // same path.
  if (::lstat(path.c_str(), &st) != 0) return fail(os_error("cannot read the socket"));
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return fail(os_error("cannot make an event descriptor"));

  auto impl = std::make_unique<Listener::Impl>();
  impl->socket_path = path;
  impl->lock = std::move(lock);
  impl->socket = std::move(sock);
  impl->wake = std::move(wake);
  impl->socket_dev = st.st_dev;
  impl->socket_ino = st.st_ino;
  impl->timing = timing;
  return std::make_unique<Listener>(std::move(impl));
}

}  // namespace

Result<Claim> claim(const Launch& launch, const Timing& timing) {
  auto dir = private_dir();
  if (!dir) return fail(dir.error());
  fs::path path = *dir / kSocketName;
  auto addr = address_of(path);
  if (!addr) return fail(addr.error());
  fs::path lock_path = *dir / kLockName;
  // The lock file is never removed: a launch could otherwise lock a new file while the old,
  // unlinked one is still held.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return fail(os_error(fmt::format("cannot open {}", lock_path.string())));

  // The lock decides who is the instance; it goes with the process, so a crashed instance
  // leaves nothing that blocks the next launch. While another holds it, its socket may still
  // be on its way (or, if it is just ending, the lock may come free).
  auto deadline = Clock::now() + timing.connect;
  for (;;) {
    // Tried anew in each round, so a launch that waited for an ending instance can become the
    // first itself.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listener = become_first(std::move(lock), path, *addr, timing);
      if (!listener) return fail(listener.error());
      return Claim{Role::First, std::move(*listener)};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(os_error("cannot lock the instance"));

    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock) return fail(os_error("cannot make a socket"));
    // Once connected there is no second try, whatever the outcome, so a launch is not delivered
    // twice.
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      return Claim{hand_over(sock.get(), launch, timing), nullptr};
    }
    // No socket file yet, bound but not listening (or left by a crash), a full backlog, or a
    // signal: each may pass shortly.
    bool retry = errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR;
    // Checked after the attempt, so even a zero `timing.connect` gets one try; 100 ms allows about
    // six, 20 ms apart.
    if (!retry || Clock::now() >= deadline) return Claim{Role::Unreachable, nullptr};
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace velkor::single_instance
