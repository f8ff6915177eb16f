// One connection on its own thread: key exchange, password authentication, then one ssh_event
// loop over the session and the shell's pseudo-terminal. libssh sessions are not thread-safe, so
// nothing else touches this session; the commands reach the connection only through its
// handle (a stop flag, an eventfd, the shell process).
#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <libssh/callbacks.h>

#include "pty/pty_env.h"
#include "ssh_listener/shared.h"

namespace velkor::ssh_listener {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kGreeting = "\x1b[32mTarnix Remote Shell\x1b[0m\r\n";
// Read from the shell per round: the channel's window bounds it further, so a stalled client
// holds back the shell instead of filling this process's memory.
constexpr std::size_t kReadChunk = 16 * 1024;
// Keystrokes waiting for a shell that does not read; past this the client's window closes.
constexpr std::size_t kMaxPendingInput = 1 << 20;
// After the shell's end is sent, how long the client has to close its side.
constexpr auto kCloseGrace = std::chrono::seconds(5);
constexpr auto kCanonicalSettle = std::chrono::milliseconds(300);
// The end-of-file character given once and again at most this many times in all.
constexpr int kMaxEofWrites = 4;

std::string red_line(std::string_view what, std::string_view why) {
  return fmt::format("\x1b[31m{}: {}\x1b[0m\r\n", what, why);
}

bool same_secret(const char* offered, const std::string& expected) {
  std::size_t n = std::strlen(offered);
  return n == expected.size() && CRYPTO_memcmp(offered, expected.data(), n) == 0;
}

std::vector<std::string> shell_environment() {
  auto env = pty::current_environment();
  std::erase_if(env, [](const std::string& e) { return e.starts_with("TERM="); });
  env.push_back("TERM=xterm-256color");
  return env;
}

class Connection {
 public:
  Connection(std::shared_ptr<Shared> shared, std::uint64_t id, std::shared_ptr<ConnectionHandle> handle,
             ssh_session session)
      : shared_(std::move(shared)), id_(id), handle_(std::move(handle)), session_(session) {}

  void run();

 private:
  // libssh callbacks.
  static int on_password(ssh_session, const char* user, const char* password, void* self);
  static ssh_channel on_session_channel(ssh_session, void* self);
  static int on_pty(ssh_session, ssh_channel ch, const char*, int cols, int rows, int, int, void* self);
  static int on_shell(ssh_session, ssh_channel ch, void* self);
  static int on_resize(ssh_session, ssh_channel, int cols, int rows, int, int, void* self);
  static int on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int, void* self);
  static void on_eof(ssh_session, ssh_channel, void* self);
  static void on_close(ssh_session, ssh_channel ch, void* self);
  static int on_master(socket_t, int revents, void* self);
  static int on_wake(socket_t fd, int, void*);

  void start_shell(ssh_channel ch, std::uint16_t cols, std::uint16_t rows);
  void write_channel(ssh_channel ch, std::string_view bytes);
  void flush_input();
  void maybe_end_input();
  void pump_output();
  void shell_output_ended();
  void end_shell();
  void update_poll();
  void close_master();

  std::shared_ptr<Shared> shared_;
  std::uint64_t id_;
  std::shared_ptr<ConnectionHandle> handle_;
  ssh_session session_;
  ssh_event event_ = nullptr;
  ssh_server_callbacks_struct server_cb_{};
  ssh_channel_callbacks_struct channel_cb_{};

  bool authenticated_ = false;
  int failures_ = 0;
  bool pty_started_ = false;
  ssh_channel shell_channel_ = nullptr;
  platform::UniqueFd master_;
  std::shared_ptr<pty::Child> child_;
  short polled_ = 0;
  // The descriptor the event watches for the terminal, and a terminal closed while the event
  // still watched it: kept open until it has left the event, so its number is not reused.
  int polled_fd_ = -1;
  platform::UniqueFd retired_master_;
  // Within a poll of the event: libssh runs its callbacks.
  bool in_poll_ = false;
  std::string pending_input_;
  bool input_ended_ = false;
  int eof_writes_ = 0;
  std::optional<Clock::time_point> shell_waiting_since_;
  bool output_done_ = false;
  std::optional<Clock::time_point> closed_at_;
  Clock::time_point last_activity_ = Clock::now();
};

Connection* self_of(void* p) { return static_cast<Connection*>(p); }

int Connection::on_password(ssh_session, const char*, const char* password, void* p) {
  auto* c = self_of(p);
  c->last_activity_ = Clock::now();
  if (password && same_secret(password, c->shared_->password)) {
    c->authenticated_ = true;
    c->handle_->authenticated = true;
    return SSH_AUTH_SUCCESS;
  }
  // A refusal is slowed down so that guessing over one connection stays slow; the connection's
  // own thread is the only one that waits.
  std::this_thread::sleep_for(c->shared_->settings.auth_delay);
  ++c->failures_;
  return SSH_AUTH_DENIED;
}

ssh_channel Connection::on_session_channel(ssh_session session, void* p) {
  auto* c = self_of(p);
  if (!c->authenticated_) return nullptr;
  ssh_channel ch = ssh_channel_new(session);
  if (!ch) return nullptr;
  ssh_set_channel_callbacks(ch, &c->channel_cb_);
  return ch;
}

int Connection::on_pty(ssh_session, ssh_channel ch, const char*, int cols, int rows, int, int, void* p) {
  self_of(p)->start_shell(ch, static_cast<std::uint16_t>(cols & 0xffff), static_cast<std::uint16_t>(rows & 0xffff));
  return 0;
}

int Connection::on_shell(ssh_session, ssh_channel ch, void* p) {
  self_of(p)->start_shell(ch, 80, 24);
  return 0;
}

int Connection::on_resize(ssh_session, ssh_channel, int cols, int rows, int, int, void* p) {
  auto* c = self_of(p);
  if (c->master_ && !c->output_done_) {
    (void)pty::resize_pty(c->master_.get(), static_cast<std::uint16_t>(cols & 0xffff),
                          static_cast<std::uint16_t>(rows & 0xffff));
  }
  return 0;
}

int Connection::on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int, void* p) {
  auto* c = self_of(p);
  c->last_activity_ = Clock::now();
  // Before a shell, or after it, keystrokes have nowhere to go.
  if (!c->master_ || c->output_done_ || c->input_ended_) return static_cast<int>(len);
  if (c->pending_input_.size() >= kMaxPendingInput) return 0;
  c->pending_input_.append(static_cast<const char*>(data), len);
  c->flush_input();
  c->update_poll();
  return static_cast<int>(len);
}

// The client's input has ended (`printf cmd | ssh host`): the shell reads the rest and then end
// of file, and finishes its work; only a close or a lost connection kills it.
void Connection::on_eof(ssh_session, ssh_channel ch, void* p) {
  auto* c = self_of(p);
  if (ch != c->shell_channel_) return;
  c->input_ended_ = true;
  c->flush_input();
  c->update_poll();
}

void Connection::on_close(ssh_session, ssh_channel ch, void* p) {
  auto* c = self_of(p);
  if (ch == c->shell_channel_) c->end_shell();
}

int Connection::on_master(socket_t, int revents, void* p) {
  auto* c = self_of(p);
  if (revents & POLLOUT) c->flush_input();
  if (revents & (POLLIN | POLLHUP | POLLERR)) c->pump_output();
  c->update_poll();
  return 0;
}

int Connection::on_wake(socket_t fd, int, void*) {
  std::uint64_t v;
  (void)!::read(fd, &v, sizeof v);
  return 0;
}

void Connection::write_channel(ssh_channel ch, std::string_view bytes) {
  if (ch && !ssh_channel_is_closed(ch))
    (void)ssh_channel_write(ch, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

void Connection::start_shell(ssh_channel ch, std::uint16_t cols, std::uint16_t rows) {
  // The first terminal or shell request decides; later ones change nothing.
  if (pty_started_) return;
  pty_started_ = true;
  shell_channel_ = ch;

  auto pair = pty::open_pty(cols, rows);
  if (!pair) {
    write_channel(ch, red_line("PTY error", pair.error()));
    return;
  }
  platform::UniqueFd master(pair->master);
  platform::UniqueFd follower(pair->follower);
  std::optional<std::string> cwd;
  if (const char* home = std::getenv("HOME"); home && *home) cwd = home;
  auto pid = pty::spawn_on_pty(follower.get(), {pty::default_shell()}, shell_environment(), cwd);
  follower.reset();
  if (!pid) {
    write_channel(ch, red_line("Shell error", pid.error()));
    return;
  }
  auto child = std::make_shared<pty::Child>(*pid);
  {
    std::lock_guard lock(shared_->mu);
    if (!handle_->stop) handle_->shell = child;
  }
  if (handle_->stop) {
    child->terminate();
    return;
  }
  int flags = ::fcntl(master.get(), F_GETFL);
  (void)::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK);
  master_ = std::move(master);
  child_ = std::move(child);
  write_channel(ch, kGreeting);
  update_poll();
}

void Connection::flush_input() {
  if (!master_ || output_done_) return;
  while (!pending_input_.empty()) {
    ssize_t n = ::write(master_.get(), pending_input_.data(), pending_input_.size());
    if (n > 0) {
      pending_input_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    pending_input_.clear();
    return;
  }
  maybe_end_input();
}

// The end of the client's input becomes the terminal's end-of-file character, given only when the
// shell itself waits at its prompt: typed while a command runs, the line discipline would turn it
// into an end-of-line marker that a shell switching to raw mode for its prompt never sees.
// The terminal takes in a written character a little after the write, in whatever mode holds by
// then, so one given at the prompt can still meet the line mode of a command just started and be
// lost the same way: a shell found waiting at its line editor a moment after the last one gets it
// again, a few times at most (one that arrived has ended the shell, or met a line that was not
// empty, where more would only ring the bell).
void Connection::maybe_end_input() {
  if (!input_ended_ || !pending_input_.empty() || !master_ || !child_ || output_done_) return;
  if (eof_writes_ >= kMaxEofWrites) return;
  if (::tcgetpgrp(master_.get()) != child_->pid()) {
    shell_waiting_since_.reset();
    return;
  }
  termios t{};
  if (::tcgetattr(master_.get(), &t) != 0) return;
  const bool canonical = (t.c_lflag & ICANON) != 0;
  if (eof_writes_ > 0 && canonical) {
    // Given in line mode already: a shell reading whole lines has it; one running a command
    // gets it again at its next prompt.
    shell_waiting_since_.reset();
    return;
  }
  if (eof_writes_ > 0 || canonical) {
    // A retry, or a shell reading whole lines (no line editor) in canonical mode: give it a moment
    // to show that it stays where it is.
    auto now = Clock::now();
    if (!shell_waiting_since_) shell_waiting_since_ = now;
    if (now - *shell_waiting_since_ < kCanonicalSettle) return;
  }
  char veof = t.c_cc[VEOF] ? static_cast<char>(t.c_cc[VEOF]) : '\x04';
  if (::write(master_.get(), &veof, 1) == 1) {
    ++eof_writes_;
    shell_waiting_since_.reset();
  }
}

void Connection::pump_output() {
  if (!master_ || output_done_ || !shell_channel_) return;
  std::uint32_t window = ssh_channel_window_size(shell_channel_);
  if (window == 0) return;
  char buf[kReadChunk];
  ssize_t n = ::read(master_.get(), buf, std::min<std::size_t>(window, sizeof buf));
  if (n > 0) {
    last_activity_ = Clock::now();
    if (ssh_channel_write(shell_channel_, buf, static_cast<std::uint32_t>(n)) == SSH_ERROR) end_shell();
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  shell_output_ended();
}

// Every holder of the terminal has gone: the shell has exited, so its status goes to the client
// before the channel closes (an OpenSSH client otherwise reports 255).
void Connection::shell_output_ended() {
  output_done_ = true;
  update_poll();
  if (child_ && !child_->reap_within(std::chrono::seconds(2))) child_->terminate();
  std::optional<int> status = child_ ? child_->wait_status() : std::nullopt;
  {
    std::lock_guard lock(shared_->mu);
    handle_->shell.reset();
  }
  close_master();
  if (shell_channel_ && !ssh_channel_is_closed(shell_channel_)) {
    if (status && WIFEXITED(*status)) {
      ssh_channel_request_send_exit_status(shell_channel_, WEXITSTATUS(*status));
    } else if (status && WIFSIGNALED(*status)) {
      const char* name = sigabbrev_np(WTERMSIG(*status));
      ssh_channel_request_send_exit_signal(shell_channel_, name ? name : "KILL", WCOREDUMP(*status) ? 1 : 0, "", "");
    }
    ssh_channel_send_eof(shell_channel_);
    ssh_channel_close(shell_channel_);
  }
  closed_at_ = Clock::now();
}

void Connection::end_shell() {
  output_done_ = true;
  update_poll();
  close_master();
  {
    std::lock_guard lock(shared_->mu);
    handle_->shell.reset();
  }
  if (child_) child_->terminate();
  child_.reset();
}

// The event's descriptors change only between its polls: libssh frees a removed handle at once,
// and a poll running its callbacks (where most changes are asked for) would go on to use it. The
// run loop calls this after every poll.
void Connection::update_poll() {
  if (in_poll_) return;
  short want = 0;
  if (master_ && !output_done_) {
    if (shell_channel_ && ssh_channel_window_size(shell_channel_) > 0) want |= POLLIN;
    if (!pending_input_.empty()) want |= POLLOUT;
  }
  if (want == polled_ && !retired_master_) return;
  if (polled_) ssh_event_remove_fd(event_, polled_fd_);
  polled_ = 0;
  polled_fd_ = -1;
  retired_master_.reset();
  if (want && ssh_event_add_fd(event_, master_.get(), want, &Connection::on_master, this) == SSH_OK) {
    polled_ = want;
    polled_fd_ = master_.get();
  }
}

void Connection::close_master() {
  if (polled_) retired_master_ = std::move(master_);
  else master_.reset();
}

void Connection::run() {
  const auto& settings = shared_->settings;
  ssh_callbacks_init(&server_cb_);
  server_cb_.userdata = this;
  server_cb_.auth_password_function = &Connection::on_password;
  server_cb_.channel_open_request_session_function = &Connection::on_session_channel;
  ssh_callbacks_init(&channel_cb_);
  channel_cb_.userdata = this;
  channel_cb_.channel_pty_request_function = &Connection::on_pty;
  channel_cb_.channel_shell_request_function = &Connection::on_shell;
  channel_cb_.channel_pty_window_change_function = &Connection::on_resize;
  channel_cb_.channel_data_function = &Connection::on_data;
  channel_cb_.channel_eof_function = &Connection::on_eof;
  channel_cb_.channel_close_function = &Connection::on_close;
  // Exec, subsystems, env, X11, agent and forwarding have no callback: libssh answers them with a
  // failure and nothing is started.

  ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PASSWORD);
  ssh_set_server_callbacks(session_, &server_cb_);
  long kex_seconds = static_cast<long>(settings.kex_timeout.count());
  ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &kex_seconds);

  if (ssh_handle_key_exchange(session_) == SSH_OK) {
    event_ = ssh_event_new();
    ssh_event_add_session(event_, session_);
    if (handle_->wake) ssh_event_add_fd(event_, handle_->wake.get(), POLLIN, &Connection::on_wake, this);
    last_activity_ = Clock::now();
    while (!handle_->stop) {
      if (failures_ >= settings.max_auth_attempts) break;
      // The accept thread drops it too; this is the same bound seen from here.
      if (!authenticated_ && Clock::now() - handle_->accepted >= settings.login_grace) break;
      if (Clock::now() - last_activity_ > settings.idle_timeout) break;
      if (closed_at_ && Clock::now() - *closed_at_ > kCloseGrace) break;
      in_poll_ = true;
      int polled = ssh_event_dopoll(event_, 200);
      in_poll_ = false;
      if (polled == SSH_ERROR && !ssh_is_connected(session_)) break;
      int st = ssh_get_status(session_);
      if (st & (SSH_CLOSED | SSH_CLOSED_ERROR)) break;
      maybe_end_input();
      update_poll();
    }
    if (polled_) ssh_event_remove_fd(event_, polled_fd_);
    polled_ = 0;
    polled_fd_ = -1;
    retired_master_.reset();
    if (handle_->wake) ssh_event_remove_fd(event_, handle_->wake.get());
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
    event_ = nullptr;
  }
  // No shell outlives its connection, however it ended.
  end_shell();
  {
    std::lock_guard lock(shared_->mu);
    auto it = shared_->connections.find(id_);
    if (it != shared_->connections.end() && it->second == handle_) shared_->connections.erase(it);
    // From here on the number may be closed and reused: nobody may shut it down any more.
    handle_->socket = -1;
  }
  ssh_disconnect(session_);
  ssh_free(session_);
}

}  // namespace

void serve_connection(std::shared_ptr<Shared> shared, std::uint64_t id, std::shared_ptr<ConnectionHandle> handle,
                      ssh_session session) {
  Connection(std::move(shared), id, std::move(handle), session).run();
}

}  // namespace velkor::ssh_listener
