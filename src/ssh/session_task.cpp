// The session task of an SSH terminal: the only reader and writer of the terminal's channel.
// It turns output into coalesced "ssh-output" events, writes input and window sizes, reports
// the shell's end, and removes a session whose connection was lost.
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <poll.h>

#include <cstdint>
#include <deque>
#include <random>

#include <nlohmann/json.hpp>

#include "pty/pty.h"
#include "ssh/connection.h"
#include "ssh/output_coalescer.h"

namespace velkor::ssh {
namespace {

using Clock = std::chrono::steady_clock;
// How much output one turn takes off the socket before the other sources get a look.
constexpr std::size_t kTurnBytes = 256 * 1024;
constexpr int kTurnRounds = 256;
// How long after the end of output the shell's exit status may still come to be reported, and
// after a status that came first the end of output (with the last of it) still.
constexpr auto kExitStatusGrace = std::chrono::milliseconds(1000);

struct ChannelEvent {
  enum class Kind { Data, Eof, Exit, Close } kind;
  std::uint32_t status = 0;
  std::size_t at = 0;  // how much of the inbox's output arrived before it
};

// Filled by libssh's callbacks on whichever thread holds the lease and reads the socket: the
// task itself, or a borrower whose reads brought the terminal's packets along. Output goes into
// one buffer rather than one string per packet, so a busy terminal costs no allocation per read.
struct Inbox {
  std::mutex mu;
  std::string data;
  std::deque<ChannelEvent> events;

  void push_data(const char* bytes, std::size_t len) {
    std::lock_guard lock(mu);
    data.append(bytes, len);
  }
  void push(ChannelEvent e) {
    std::lock_guard lock(mu);
    e.at = data.size();
    events.push_back(e);
  }
  // Appends to `out` all the output that arrived before the next other event and answers a Data
  // event; without such output, answers that next event.
  std::optional<ChannelEvent> pop(std::string& out) {
    std::lock_guard lock(mu);
    std::size_t n = events.empty() ? data.size() : events.front().at;
    if (n > 0) {
      if (out.empty() && n == data.size()) {
        out.swap(data);
      } else {
        out.append(data, 0, n);
        data.erase(0, n);
      }
      for (auto& e : events) e.at -= n;
      return ChannelEvent{ChannelEvent::Kind::Data};
    }
    if (events.empty()) return std::nullopt;
    auto e = events.front();
    events.pop_front();
    return e;
  }
  bool empty() {
    std::lock_guard lock(mu);
    return data.empty() && events.empty();
  }
  std::size_t size_bytes() {
    std::lock_guard lock(mu);
    return data.size();
  }
};

int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
  // The remote standard error stream never reaches the interface.
  if (!is_stderr) static_cast<Inbox*>(user)->push_data(static_cast<const char*>(data), len);
  return static_cast<int>(len);
}
void on_eof(ssh_session, ssh_channel, void* user) { static_cast<Inbox*>(user)->push({ChannelEvent::Kind::Eof}); }
void on_close(ssh_session, ssh_channel, void* user) { static_cast<Inbox*>(user)->push({ChannelEvent::Kind::Close}); }
void on_exit_status(ssh_session, ssh_channel, int status, void* user) {
  static_cast<Inbox*>(user)->push({ChannelEvent::Kind::Exit, static_cast<std::uint32_t>(status)});
}

class Task {
 public:
  explicit Task(TaskStart s) : s_(std::move(s)), coalescer_(s_.timings.coalesce) {
    ssh_callbacks_init(&cb_);
    cb_.userdata = &inbox_;
    cb_.channel_data_function = on_data;
    cb_.channel_eof_function = on_eof;
    cb_.channel_close_function = on_close;
    cb_.channel_exit_status_function = on_exit_status;
    ssh_set_channel_callbacks(s_.channel, &cb_);
  }

  void run();

 private:
  enum Source { Flush, Channel, Input, Resize, kSources };

  void emit_output(std::string data) {
    if (data.empty()) return;
    s_.app.emit("ssh-output", Json{{"session_id", s_.session_id}, {"data", std::move(data)}});
  }
  // Takes what the socket holds off it, into the inbox; notes a connection that is gone.
  void drive();
  // Handles the inbox; false when the loop must end.
  bool on_channel();
  void report_exit(std::optional<std::uint32_t> status);
  bool on_input();
  void on_resize();
  void keep_alive();
  void finish();

  // Declared first, destroyed last: the callbacks below must be gone before the session is.
  TaskStart s_;
  Inbox inbox_;
  ssh_channel_callbacks_struct cb_{};
  output_coalescer::OutputCoalescer coalescer_;
  std::string pending_;
  bool channel_open_ = true, input_open_ = true, resize_open_ = true, exited_ = false;
  bool gone_ = false;
  bool readable_ = true;  // the socket (or a borrower) may have left something for us
  Clock::time_point last_heard_ = Clock::now();
  // The end of output arrived; the exit status may still follow.
  std::optional<Clock::time_point> eof_at_;
  // The exit status arrived before the end of output: the shell's last output may still follow.
  std::optional<Clock::time_point> exit_at_;
  std::optional<std::uint32_t> exit_status_;
};

void Task::drive() {
  auto& core = *s_.core;
  std::lock_guard lock(core.mu);
  if (core.disconnected) {
    gone_ = true;
    return;
  }
  // Each pump reads once; one that finds the socket empty ends the turn.
  for (int round = 0; round < kTurnRounds; ++round) {
    int rc = core.pump_locked();
    if (rc == SSH_ERROR) {
      gone_ = true;
      return;
    }
    if (rc == SSH_AGAIN || inbox_.size_bytes() >= kTurnBytes) return;
  }
}

void Task::report_exit(std::optional<std::uint32_t> status) {
  // The page writes its end line after the output it has: the shell's last words (a full-screen
  // program leaving its screen) go out first.
  emit_output(coalescer_.take());
  Json payload{{"session_id", s_.session_id}};
  if (status) payload["exit_status"] = *status;
  s_.app.emit("ssh-session-exited", payload);
  exited_ = true;
  channel_open_ = false;
}

bool Task::on_channel() {
  while (auto e = inbox_.pop(pending_)) {
    switch (e->kind) {
      case ChannelEvent::Kind::Data: {
        // Invalid bytes come out as U+FFFD; only a cut-off character waits for more. Output that
        // is whole valid text, the usual case, moves on as it is.
        std::string text;
        if (pty::is_valid_utf8(pending_)) {
          text = std::move(pending_);
          pending_.clear();
        } else {
          text = pty::take_decoded(pending_);
        }
        if (text.empty()) break;
        pty::ModeTracker::instance().feed(s_.session_id, text);
        if (auto out = coalescer_.push(std::move(text))) emit_output(std::move(*out));
        break;
      }
      case ChannelEvent::Kind::Eof:
        // OpenSSH sends the end of a terminal's output and the shell's exit status in either
        // order; the status, when it follows at once, belongs in the one report. A status that
        // came first waited for this end: the output before it is all in.
        eof_at_ = Clock::now();
        if (exit_at_) {
          report_exit(exit_status_);
          return true;
        }
        break;
      case ChannelEvent::Kind::Exit:
        if (eof_at_) {
          report_exit(e->status);
          return true;
        }
        exit_at_ = Clock::now();
        exit_status_ = e->status;
        break;
      case ChannelEvent::Kind::Close:
        if (!eof_at_ && !exit_at_) return false;
        report_exit(exit_status_);
        return true;
    }
  }
  if (!gone_) return true;
  if (!eof_at_ && !exit_at_) return false;
  report_exit(exit_status_);
  return true;
}

bool Task::on_input() {
  auto item = s_.input->receive();
  if (!item) {
    input_open_ = false;
    return true;
  }
  auto& core = *s_.core;
  std::string_view rest = *item;
  std::unique_lock lock(core.mu);
  for (;;) {
    if (core.disconnected) return false;
    if (exited_) {
      // The shell has ended: learn whether the server closed the channel before writing to it.
      if (core.pump_locked() == SSH_ERROR || ssh_channel_is_closed(s_.channel)) return false;
    }
    if (rest.empty()) break;
    int n = ssh_channel_write(s_.channel, rest.data(), static_cast<uint32_t>(rest.size()));
    if (n < 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
    if (rest.empty()) break;
    // The server's window is full: wait for it to open, without holding the lease.
    lock.unlock();
    pollfd p{core.poll_fd, POLLIN, 0};
    ::poll(&p, 1, 100);
    lock.lock();
    if (core.pump_locked() == SSH_ERROR) return false;
  }
  return ssh_blocking_flush(core.session, 5000) != SSH_ERROR;
}

void Task::on_resize() {
  auto size = s_.resize->receive();
  if (!size) {
    resize_open_ = false;
    return;
  }
  auto& core = *s_.core;
  std::lock_guard lock(core.mu);
  if (core.disconnected) return;
  ssh_channel_change_pty_size(s_.channel, static_cast<int>(size->first), static_cast<int>(size->second));
  // Sent now rather than with the next keystroke: a program on the host redraws at once.
  ssh_blocking_flush(core.session, 5000);
}

void Task::keep_alive() {
  auto& core = *s_.core;
  std::lock_guard lock(core.mu);
  if (!core.disconnected) ssh_send_keepalive(core.session);
  last_heard_ = Clock::now();
}

void Task::run() {
  std::mt19937 rng(std::random_device{}());
  bool leave = false;
  while (!leave && (channel_open_ || input_open_ || resize_open_)) {
    if (channel_open_ && readable_ && inbox_.empty()) {
      readable_ = false;
      drive();
    }
    auto now = Clock::now();
    if (channel_open_ && eof_at_ && now >= *eof_at_ + kExitStatusGrace) report_exit(std::nullopt);
    if (channel_open_ && exit_at_ && now >= *exit_at_ + kExitStatusGrace) report_exit(exit_status_);
    auto due = coalescer_.flush_deadline();
    bool ready[kSources] = {
        due && now >= *due,
        channel_open_ && (!inbox_.empty() || gone_),
        input_open_ && s_.input->ready(),
        resize_open_ && s_.resize->ready(),
    };
    // Several ready sources are served starting from a random one, so none is preferred; but a
    // size change goes out before input that is waiting with it, since the user typed that
    // input into the resized terminal (a resize is one small item and cannot starve input).
    int start = static_cast<int>(rng() % kSources);
    int pick = -1;
    if (ready[Resize] && ready[Input]) pick = Resize;
    for (int k = 0; k < kSources && pick < 0; ++k) {
      if (ready[(start + k) % kSources]) pick = (start + k) % kSources;
    }
    switch (pick) {
      case Flush: emit_output(coalescer_.take()); continue;
      case Channel: leave = !on_channel(); continue;
      case Input: leave = !on_input(); continue;
      case Resize: on_resize(); continue;
      default: break;
    }
    // Nothing to do: sleep until the socket, a queue or a borrower wakes us, or a timer is due.
    auto wake_at = last_heard_ + s_.timings.keepalive;
    if (due && *due < wake_at) wake_at = *due;
    if (channel_open_ && eof_at_ && *eof_at_ + kExitStatusGrace < wake_at) wake_at = *eof_at_ + kExitStatusGrace;
    if (channel_open_ && exit_at_ && *exit_at_ + kExitStatusGrace < wake_at) wake_at = *exit_at_ + kExitStatusGrace;
    // Timed to the nanosecond: a timeout in whole milliseconds would turn the last fraction of a
    // millisecond before a flush into a run of polls that do not wait.
    auto wait = std::max<Clock::duration>(wake_at - now, Clock::duration::zero());
    if (!due) wait += std::chrono::milliseconds(1);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pollfd fds[2] = {{s_.waker->fd(), POLLIN, 0}, {s_.core->poll_fd, POLLIN, 0}};
    int n = ::ppoll(fds, channel_open_ ? 2 : 1, &ts, nullptr);
    if (n > 0 && channel_open_ && fds[1].revents) {
      readable_ = true;
      last_heard_ = Clock::now();
    }
    if (fds[0].revents) {
      // Cleared only when it woke us, and before the sources are looked at again: a wake-up
      // after this point is not lost, and a busy terminal spends no call on it per turn.
      s_.waker->clear();
      readable_ = true;
    }
    if (Clock::now() >= last_heard_ + s_.timings.keepalive) keep_alive();
  }
  finish();
}

void Task::finish() {
  emit_output(coalescer_.take());
  // What is left in pending is a cut-off character that will never be completed: dropped.
  s_.alive->exchange(false);
  s_.input->close_receiver();
  s_.resize->close_receiver();
  if (!exited_ && !s_.closing->load()) {
    // Destroyed here, outside the map's lock and without the lease: the record's end
    // disconnects the connection.
    auto record = s_.sessions ? s_.sessions->take(s_.session_id) : nullptr;
    record.reset();
    s_.app.emit("ssh-session-closed", Json{{"session_id", s_.session_id}, {"reason", "connection-lost"}});
  }
  std::lock_guard lock(s_.core->mu);
  // A disconnect frees the session's channels along with it.
  if (!s_.core->disconnected) ssh_channel_free(s_.channel);
}

}  // namespace

std::function<void()> prepare_session_task(TaskStart start) {
  auto task = std::make_shared<Task>(std::move(start));
  return [task] { task->run(); };
}

}  // namespace velkor::ssh
