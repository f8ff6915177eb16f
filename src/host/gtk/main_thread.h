#pragma once
// GTK belongs to one thread. Work asked for from any other thread is handed to it and the asker
// waits for the answer; once the exit path has begun nothing new is accepted, so no thread is
// left waiting for a loop that no longer runs.
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "bridge/result.h"

namespace velkor::host::gtk {

inline constexpr const char* kHostClosed = "the window host has shut down";

class MainThread {
 public:
  // The calling thread becomes the main thread.
  MainThread() : id_(std::this_thread::get_id()) {}

  bool here() const { return std::this_thread::get_id() == id_; }

  // Runs `job` on the main thread and answers its result; on the main thread it runs at once.
  template <class T>
  Result<T> call(const std::function<Result<T>()>& job) {
    if (here()) return closed() ? Result<T>(fail(kHostClosed)) : job();
    std::promise<Result<T>> answer;
    auto future = answer.get_future();
    bool posted = post([&] { answer.set_value(closed() ? Result<T>(fail(kHostClosed)) : job()); });
    if (!posted) return fail(kHostClosed);
    return future.get();
  }

  // Queues `job` for the main loop. False once the exit path has begun; a job accepted before
  // then always runs.
  bool post(std::function<void()> job);

  // Main thread, on the exit path: refuses new jobs and runs those already queued.
  void shut_down();
  bool closed() const;

 private:
  struct Job;
  static int run_job(void* data);

  std::thread::id id_;
  mutable std::mutex mu_;
  bool closed_ = false;
  int pending_ = 0;
};

}  // namespace velkor::host::gtk
