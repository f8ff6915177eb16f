// The one process-wide listener: the commands, the bound socket and the accept thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ssh_listener/shared.h"

namespace velkor::ssh_listener {
namespace {

std::mutex g_settings_mu;
ServerSettings g_settings;

// The running (or last stopped) listener. Held across a whole start, so overlapping starts make
// one listener that stop can always reach.
std::mutex g_mu;
std::shared_ptr<Shared> g_listener;
// The accept thread's stop signal, beside the listener it belongs to.
std::shared_ptr<platform::UniqueFd> g_accept_wake;

// Every thread the listener starts: the accept thread and one per connection. A thread that is
// still ending (libssh's and the crypto library's per-thread clean-up) while the process's exit
// handlers free that library's state frees it twice, so the application's exit waits for them.
// Each thread is joined once its function has returned, by the next accept round or by that wait.
class ServerThreads {
 public:
  // Throws std::system_error when no thread can be made, as std::thread does.
  template <class F>
  void spawn(F work) {
    reap();
    std::lock_guard lock(mu_);
    std::uint64_t id = next_++;
    threads_.emplace(id, std::thread([this, id, work = std::move(work)]() mutable {
                       work();
                       {
                         std::lock_guard done(mu_);
                         // One let go by a wait that timed out is nobody's to join.
                         if (threads_.contains(id)) returned_.push_back(id);
                       }
                       cv_.notify_all();
                     }));
  }

  // Joins the threads whose function has returned; what is left of them is their exit.
  void reap() {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(mu_);
      for (auto id : returned_) {
        auto it = threads_.find(id);
        if (it == threads_.end()) continue;
        ended.push_back(std::move(it->second));
        threads_.erase(it);
      }
      returned_.clear();
    }
    for (auto& t : ended) t.join();
  }

  // True when every thread has ended by `deadline`; the ones still running are let go.
  bool wait_all(std::chrono::steady_clock::time_point deadline) {
    bool all = false;
    {
      std::unique_lock lock(mu_);
      all = cv_.wait_until(lock, deadline, [this] { return returned_.size() == threads_.size(); });
    }
    reap();
    if (!all) {
      std::lock_guard lock(mu_);
      for (auto& [id, t] : threads_) t.detach();
      threads_.clear();
      returned_.clear();
    }
    return all;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::thread> threads_;
  std::vector<std::uint64_t> returned_;
};

// Never destroyed: a joinable thread left in it at the process's end would terminate it.
ServerThreads& server_threads() {
  static auto* threads = new ServerThreads;
  return *threads;
}

std::string bind_text(std::uint16_t port) { return fmt::format("0.0.0.0:{}", port); }

SshListenerStatus status_from_shared(Shared& s) {
  bool running = s.running.load();
  return SshListenerStatus{running,         s.port,     bind_text(s.port),
                           s.shell_count(), s.password, running ? "listening" : "stopped"};
}

SshListenerStatus saved_status(const char* detail) {
  auto a = load_access();
  return SshListenerStatus{false, a.port, bind_text(a.port), 0, a.password, detail};
}

struct KeyDeleter {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};

void signal_fd(int fd) {
  std::uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

using Clock = std::chrono::steady_clock;

// Drops the connections past their login grace, and the oldest ones not logged in while more
// than `keep` remain. Under Shared::mu. The earliest grace end still to come, if any.
std::optional<Clock::time_point> drop_unauthenticated(Shared& shared, std::size_t keep, Clock::time_point now) {
  std::size_t waiting = 0;
  for (auto& [id, h] : shared.connections) waiting += (!h->authenticated && !h->dropped) ? 1 : 0;
  std::optional<Clock::time_point> next;
  // Ids grow with each accept, so the map's order is the order of arrival.
  for (auto& [id, h] : shared.connections) {
    if (h->authenticated || h->dropped) continue;
    if (waiting > keep || now - h->accepted >= shared.settings.login_grace) {
      h->drop();
      --waiting;
      continue;
    }
    auto end = h->accepted + shared.settings.login_grace;
    if (!next || end < *next) next = end;
  }
  return next;
}

int poll_wait_ms(std::optional<Clock::time_point> until) {
  if (!until) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Accepts until woken: each connection gets a libssh session over its socket and a thread. The
// thread is the connection's until it ends, so what a flood could grow (threads, descriptors) is
// bounded here, before a connection is logged in: at most `max_unauthenticated` of them, each
// for its login grace.
void accept_loop(std::shared_ptr<Shared> shared, platform::UniqueFd sock, std::shared_ptr<platform::UniqueFd> stop,
                 ssh_bind bind) {
  const ServerSettings& settings = shared->settings;
  std::optional<Clock::time_point> next_grace;
  for (;;) {
    pollfd fds[2] = {{sock.get(), POLLIN, 0}, {stop->get(), POLLIN, 0}};
    int n = ::poll(fds, 2, poll_wait_ms(next_grace));
    server_threads().reap();
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) break;
    {
      std::lock_guard lock(shared->mu);
      next_grace = drop_unauthenticated(*shared, settings.max_unauthenticated, Clock::now());
    }
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(sock.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      // Out of descriptors the next accept fails at once again: the connection waits in the
      // backlog while this thread waits out the pause (or a stop) instead of spinning.
      pollfd wake{stop->get(), POLLIN, 0};
      if (::poll(&wake, 1, static_cast<int>(settings.accept_pause.count())) > 0) break;
      continue;
    }
    // A login is a few small packets each way; held back for an acknowledgement that waits in
    // turn, one took 40 ms more in some runs of ten (OpenSSH's sshd sets the same).
    int nodelay = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
    ssh_session session = ssh_new();
    if (!session) {
      ::close(fd);
      continue;
    }
    if (ssh_bind_accept_fd(bind, session, fd) != SSH_OK) {
      ssh_free(session);
      ::close(fd);
      continue;
    }
    auto handle = std::make_shared<ConnectionHandle>();
    handle->wake = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    handle->socket = fd;
    std::uint64_t id = shared->next_id.fetch_add(1);
    {
      std::lock_guard lock(shared->mu);
      if (!shared->running) {
        ssh_free(session);
        continue;
      }
      shared->connections[id] = handle;
      next_grace = drop_unauthenticated(*shared, settings.max_unauthenticated, Clock::now());
    }
    try {
      server_threads().spawn([shared, id, handle, session] { serve_connection(shared, id, handle, session); });
    } catch (const std::system_error&) {
      // No thread for this one: it alone is refused, the listener and the host go on.
      {
        std::lock_guard lock(shared->mu);
        shared->connections.erase(id);
        handle->socket = -1;
      }
      ssh_free(session);
    }
  }
  shared->running = false;
  ssh_bind_free(bind);
}

}  // namespace

void ConnectionHandle::request_stop() {
  stop = true;
  if (wake) signal_fd(wake.get());
}

void ConnectionHandle::drop() {
  dropped = true;
  request_stop();
  // The number stays this connection's until its thread, under the same lock, lets go of it.
  if (socket >= 0) (void)::shutdown(socket, SHUT_RDWR);
}

std::uint64_t Shared::shell_count() {
  std::lock_guard lock(mu);
  std::uint64_t n = 0;
  for (auto& [id, h] : connections) n += h->shell ? 1 : 0;
  return n;
}

void set_server_settings(const ServerSettings& settings) {
  std::lock_guard lock(g_settings_mu);
  g_settings = settings;
}

Result<SshListenerStatus> start(std::optional<std::uint16_t> requested) {
  std::lock_guard lock(g_mu);
  if (g_listener && g_listener->running) return status_from_shared(*g_listener);

  auto access = load_access();
  std::uint16_t port = requested.value_or(access.port);
  auto key_path = ensure_host_key();
  if (!key_path) return fail(key_path.error());
  ssh_key raw = nullptr;
  if (ssh_pki_import_privkey_file(key_path->c_str(), nullptr, nullptr, nullptr, &raw) != SSH_OK || !raw) {
    return fail(fmt::format("cannot read the host key {}: not an unencrypted private key", key_path->string()));
  }
  std::unique_ptr<ssh_key_struct, KeyDeleter> key(raw);

  auto shared = std::make_shared<Shared>();
  shared->password = access.password;
  shared->port = port;
  {
    std::lock_guard s(g_settings_mu);
    shared->settings = g_settings;
  }
  // A failed bind leaves a stopped listener behind, as a stop would.
  auto failed = [&](int error) -> Result<SshListenerStatus> {
    std::string text = fmt::format("RA SSH listen failed: {}", platform::os_error(error));
    std::fprintf(stderr, "%s\n", text.c_str());
    shared->running = false;
    g_listener = shared;
    return fail(text);
  };

  // Bound here, before the answer, so a busy port is reported now rather than as a later stop.
  platform::UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return failed(errno);
  int yes = 1;
  (void)::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return failed(errno);
  if (::listen(sock.get(), 64) != 0) return failed(errno);
  socklen_t len = sizeof addr;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0) shared->port = ntohs(addr.sin_port);

  ssh_bind bind = ssh_bind_new();
  if (!bind) return fail("cannot create the SSH server");
  if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key.release()) != SSH_OK) {
    std::string text = ssh_get_error(bind);
    ssh_bind_free(bind);
    return fail(fmt::format("cannot use the host key {}: {}", key_path->string(), text));
  }
  auto stop_fd = std::make_shared<platform::UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!*stop_fd) {
    ssh_bind_free(bind);
    return failed(errno);
  }
  g_listener = shared;
  g_accept_wake = stop_fd;
  try {
    server_threads().spawn([shared, sock = std::make_shared<platform::UniqueFd>(std::move(sock)), stop_fd, bind] {
      accept_loop(shared, std::move(*sock), stop_fd, bind);
    });
  } catch (const std::system_error& e) {
    // The socket went with the thread's arguments; the start fails instead of the host.
    ssh_bind_free(bind);
    return failed(e.code().value());
  }
  return status_from_shared(*shared);
}

Result<SshListenerStatus> stop() {
  std::unique_lock lock(g_mu);
  if (!g_listener) {
    lock.unlock();
    return saved_status("stopped");
  }
  auto shared = g_listener;
  shared->running = false;
  if (g_accept_wake) signal_fd(g_accept_wake->get());
  std::map<std::uint64_t, std::shared_ptr<ConnectionHandle>> connections;
  {
    std::lock_guard s(shared->mu);
    connections.swap(shared->connections);
  }
  // Each connection ends its own session; its shell is ended here so that none outlives stop.
  for (auto& [id, h] : connections) {
    std::shared_ptr<pty::Child> shell;
    {
      std::lock_guard s(shared->mu);
      h->drop();
      shell = h->shell;
    }
    if (shell) shell->terminate();
  }
  return status_from_shared(*shared);
}

bool shut_down(std::chrono::steady_clock::time_point deadline) {
  bool started = false;
  {
    std::lock_guard lock(g_mu);
    started = g_listener != nullptr;
  }
  // Never started: stop would read (and so make) the access file.
  if (started) (void)stop();
  return server_threads().wait_all(deadline);
}

Result<SshListenerStatus> status() {
  std::unique_lock lock(g_mu);
  if (g_listener) return status_from_shared(*g_listener);
  lock.unlock();
  return saved_status("not started");
}

Result<SshListenerStatus> rotate_password() {
  auto password = generate_password();
  auto access = load_access();
  if (auto saved = save_access(password, access.port); !saved) return fail(saved.error());
  bool running = false;
  {
    std::lock_guard lock(g_mu);
    running = g_listener && g_listener->running;
  }
  return SshListenerStatus{
      running, access.port, bind_text(access.port),
      0,       password,    running ? "password rotated — restart listener to apply" : "password rotated"};
}

}  // namespace velkor::ssh_listener
