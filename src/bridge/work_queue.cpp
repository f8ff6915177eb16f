#include "bridge/work_queue.h"

namespace velkor {

SyncLane::SyncLane() : thread_([this] { loop(); }) {}

SyncLane::~SyncLane() { stop(); }

void SyncLane::post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void SyncLane::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable() && !on_lane()) thread_.join();
}

void SyncLane::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::post(std::function<void()> job) {
  bool spawn = false;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && live_ < max_threads_) {
      ++live_;
      spawn = true;
    }
  }
  if (spawn) {
    std::thread([this] { worker(); }).detach();
  } else {
    cv_.notify_one();
  }
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(mu_);
  return live_;
}

void BlockingPool::stop() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  done_cv_.wait(lock, [&] { return live_ == 0; });
}

void BlockingPool::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woke = cv_.wait_for(lock, keep_alive_, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (!woke) break;  // idle too long: let the pool shrink
  }
  // The last thing a worker does is touch the pool under its lock, so stop() may destroy the
  // pool as soon as it sees live_ reach zero.
  --live_;
  done_cv_.notify_all();
}

}  // namespace velkor
