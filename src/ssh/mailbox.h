#pragma once
// The unbounded queues between the commands and a session task, and the wake-up the task sleeps
// on. Senders never wait; the task learns of new items, closed queues and finished borrowers
// through one eventfd it polls beside the connection's socket.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velkor::ssh {

// An eventfd: wake() from any thread, clear() by the sleeper before it looks at its sources.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  void wake() const;
  void clear() const;
  int fd() const { return fd_; }

 private:
  int fd_;
};

template <class T>
class Mailbox {
 public:
  explicit Mailbox(std::shared_ptr<Waker> waker) : waker_(std::move(waker)) {}

  // False when the receiving task has ended.
  bool send(T item) {
    {
      std::lock_guard lock(mu_);
      if (receiver_gone_) return false;
      items_.push_back(std::move(item));
    }
    waker_->wake();
    return true;
  }
  void close_senders() {
    {
      std::lock_guard lock(mu_);
      senders_gone_ = true;
    }
    waker_->wake();
  }
  void close_receiver() {
    std::lock_guard lock(mu_);
    receiver_gone_ = true;
    items_.clear();
  }
  // An item, or an empty optional once every sender is gone and nothing is left.
  // Call only when ready() is true.
  std::optional<T> receive() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  // An item waits, or the queue is closed and empty.
  bool ready() const {
    std::lock_guard lock(mu_);
    return !items_.empty() || senders_gone_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<T> items_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
  std::shared_ptr<Waker> waker_;
};

// The sending end a session record owns: dropping it closes the queue.
template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<Mailbox<T>> box) : box_(std::move(box)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      if (box_) box_->close_senders();
      box_ = std::move(o.box_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    if (box_) box_->close_senders();
  }
  bool send(T item) const { return box_->send(std::move(item)); }

 private:
  std::shared_ptr<Mailbox<T>> box_;
};

}  // namespace velkor::ssh
