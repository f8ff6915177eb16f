#pragma once
// The async runtime: an event loop for timers and sockets run by a few threads, and the
// blocking pool where asynchronous commands and blocking work run.
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "bridge/work_queue.h"

namespace boost::asio {
class io_context;
}

namespace velkor {

class Runtime {
 public:
  explicit Runtime(std::size_t io_threads = 2);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io();
  BlockingPool& blocking() { return blocking_; }
  void spawn_blocking(std::function<void()> job) { blocking_.post(std::move(job)); }
  void stop() { (void)stop(Deadline::max()); }
  // Stops the loop and the pool, waiting for the pool's jobs no longer than `deadline`; false
  // when some were still running then.
  bool stop(Deadline deadline);

 private:
  struct Io;
  std::unique_ptr<Io> io_;
  std::vector<std::thread> threads_;
  BlockingPool blocking_;
  bool stopped_ = false;
  bool pool_done_ = true;
};

}  // namespace velkor
