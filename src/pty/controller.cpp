#include "pty/controller.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velkor::pty {

Controller::Controller(int master, std::shared_ptr<Child> child, std::string id, Emitter emit)
    : id_(std::move(id)),
      emit_(std::move(emit)),
      child_(std::move(child)),
      master_(master),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Controller::~Controller() {
  if (master_ >= 0) ::close(master_);
  if (wake_ >= 0) ::close(wake_);
}

bool Controller::start(const std::shared_ptr<Controller>& c) {
  if (c->wake_ < 0) return false;
  try {
    std::thread([c] { c->run(); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void Controller::wake_locked() {
  if (wake_ < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
}

Result<void> Controller::input(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (gone_ || killed_ || bytes.empty()) return {};
  if (bytes.size() > kInputWaitCap - waiting_) {
    return fail(fmt::format(
        "Failed to send input: the terminal's program is not reading its input ({} bytes waiting, at most {} may wait)",
        waiting_, kInputWaitCap));
  }
  bool was_idle = queue_.empty();
  queue_.emplace_back(Input{std::string(bytes)});
  waiting_ += bytes.size();
  // With input already waiting the thread is waiting for room, and this input goes behind it.
  if (was_idle) wake_locked();
  return {};
}

void Controller::resize(std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(mu_);
  if (gone_ || killed_) return;
  bool was_idle = queue_.empty();
  queue_.emplace_back(Resize{cols, rows});
  if (was_idle) wake_locked();
}

bool Controller::kill() {
  std::lock_guard lock(mu_);
  if (gone_) return false;
  killed_ = true;
  queue_.clear();
  waiting_ = 0;
  wake_locked();
  return true;
}

void Controller::emit_exited() const {
  if (!emit_) return;
  try {
    emit_("pty-exited", Json{{"session_id", id_}});
  } catch (...) {
    // A listener that fails must not end the terminal's threads or fail its kill.
  }
}

void Controller::release() {
  std::lock_guard lock(mu_);
  released_ = true;
  wake_locked();
}

void Controller::output_ended() {
  std::lock_guard lock(mu_);
  ended_ = true;
  wake_locked();
}

bool Controller::exited() const {
  std::lock_guard lock(mu_);
  return ended_;
}

bool Controller::flush_locked() {
  while (!queue_.empty()) {
    if (auto* rs = std::get_if<Resize>(&queue_.front())) {
      resize_pty(master_, rs->cols, rs->rows);
      queue_.pop_front();
      continue;
    }
    auto& in = std::get<Input>(queue_.front());
    ssize_t n = ::write(master_, in.bytes.data() + in.written, in.bytes.size() - in.written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // A terminal that refuses input (its other side has closed) gets none of it.
    std::size_t done = n > 0 ? static_cast<std::size_t>(n) : in.bytes.size() - in.written;
    in.written += done;
    waiting_ -= done;
    if (in.written == in.bytes.size()) queue_.pop_front();
  }
  return false;
}

void Controller::run() {
  for (;;) {
    bool blocked;
    {
      std::unique_lock lock(mu_);
      if (killed_) {
        lock.unlock();
        child_->terminate();
        emit_exited();
        break;
      }
      if (released_) break;
      // A program that closed the terminal but lives on is left to the kill.
      if (ended_ && child_->try_reap()) break;
      blocked = flush_locked();
    }
    pollfd fds[2] = {{wake_, POLLIN, 0}, {master_, POLLOUT, 0}};
    // A pty master does not always say when room comes back (the line discipline takes waiting
    // bytes in from a worker of the kernel's), so input that waits is also tried again shortly.
    int r = ::poll(fds, blocked ? 2 : 1, blocked ? 20 : -1);
    if (r < 0 && errno != EINTR) {
      // Not expected with two valid descriptors; a pause keeps the loop from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (blocked && (fds[1].revents & (POLLHUP | POLLERR))) {
      // Every program has closed the terminal: nobody will read what waits.
      std::lock_guard lock(mu_);
      std::erase_if(queue_, [](const auto& m) { return std::holds_alternative<Input>(m); });
      waiting_ = 0;
    }
    std::uint64_t count;
    [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
  }
  std::lock_guard lock(mu_);
  gone_ = true;
  queue_.clear();
  waiting_ = 0;
  ::close(master_);
  master_ = -1;
  ::close(wake_);
  wake_ = -1;
}

}  // namespace velkor::pty
