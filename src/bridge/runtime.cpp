/*
 * Runs one event loop on a few threads and ends it together with the blocking pool: the loop is
 * stopped and its threads are let go first, then the pool gets until the deadline.
 */
#include "bridge/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace velkor {

struct Runtime::Io {
  boost::asio::io_context ctx;
  // Without it run() would return at once on a loop that has no work yet.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ctx.get_executor()};
};

Runtime::Runtime(std::size_t io_threads) : io_(std::make_unique<Io>()) {
  for (std::size_t i = 0; i < (io_threads == 0 ? 1 : io_threads); ++i) {
    threads_.emplace_back([this] { io_->ctx.run(); });
  }
}

Runtime::~Runtime() { stop(); }

boost::asio::io_context& Runtime::io() { return io_->ctx; }

bool Runtime::stop(Deadline deadline) {
  // Later calls, the destructor's among them, repeat the first answer without waiting again.
  if (stopped_) return pool_done_;
  stopped_ = true;
  io_->guard.reset();
  io_->ctx.stop();
  for (auto& t : threads_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
  }
  pool_done_ = blocking_.stop(deadline);
  return pool_done_;
}

}  // namespace velkor
