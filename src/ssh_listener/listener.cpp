// The one process-wide listener: the commands, the bound socket and the accept thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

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

std::string bind_text(std::uint16_t port) { return fmt::format("0.0.0.0:{}", port); }

SshListenerStatus status_from_shared(Shared& s) {
  bool running = s.running.load();
  return SshListenerStatus{running, s.port, bind_text(s.port), s.shell_count(), s.password,
                           running ? "listening" : "stopped"};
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

// Accepts until woken: each connection gets a libssh session over its socket and a thread.
void accept_loop(std::shared_ptr<Shared> shared, platform::UniqueFd sock, std::shared_ptr<platform::UniqueFd> stop,
                 ssh_bind bind) {
  for (;;) {
    pollfd fds[2] = {{sock.get(), POLLIN, 0}, {stop->get(), POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) break;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(sock.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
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
    std::uint64_t id = shared->next_id.fetch_add(1);
    {
      std::lock_guard lock(shared->mu);
      if (!shared->running) {
        ssh_free(session);
        continue;
      }
      shared->connections[id] = handle;
    }
    std::thread(serve_connection, shared, id, handle, session).detach();
  }
  shared->running = false;
  ssh_bind_free(bind);
}

}  // namespace

void ConnectionHandle::request_stop() {
  stop = true;
  if (wake) signal_fd(wake.get());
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
  std::thread(accept_loop, shared, std::move(sock), stop_fd, bind).detach();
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
    h->request_stop();
    std::shared_ptr<pty::Child> shell;
    {
      std::lock_guard s(shared->mu);
      shell = h->shell;
    }
    if (shell) shell->terminate();
  }
  return status_from_shared(*shared);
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
  return SshListenerStatus{running, access.port, bind_text(access.port), 0, password,
                           running ? "password rotated — restart listener to apply" : "password rotated"};
}

}  // namespace velkor::ssh_listener
