#pragma once
// Two ways work leaves the caller's thread: the sync lane (one thread, arrival order, one job at
// a time) and the blocking pool (grows while every worker is busy, shrinks when idle).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velkor {

class SyncLane {
 public:
  SyncLane();
  ~SyncLane();
  SyncLane(const SyncLane&) = delete;
  SyncLane& operator=(const SyncLane&) = delete;

  void post(std::function<void()> job);
  // Finishes the jobs already queued, then stops the thread. Later posts are dropped.
  void stop();
  bool on_lane() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(std::function<void()> job);
  // Runs what is queued, then joins every worker.
  void stop();
  std::size_t threads() const;

 private:
  void worker();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> jobs_;
  std::size_t max_threads_;
  std::chrono::milliseconds keep_alive_;
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace velkor
