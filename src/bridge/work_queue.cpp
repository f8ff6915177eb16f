/*
 * Moves jobs from the posting thread to background threads through mutex-guarded queues. The keyed
 * lanes own no threads directly: they post one drainer per busy key to a pool, and the drainer
 * works off that key's queue. Each thread holds its own shared_ptr to the State it uses and never
 * touches the queue object. Stopping sets a flag under the mutex; from then on posts are dropped,
 * while a lane or pool still works off what it holds.
 */
#include "bridge/work_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace velkor {

using Job = std::function<void()>;

struct SyncLane::State {
  std::mutex mu;
  std::condition_variable cv;
  std::condition_variable done_cv;
  std::deque<Job> jobs;
  bool stopping = false;
  bool done = false;  // the thread has left its loop
};

// Relies on the order of the members: s_ must exist before the thread copies it, and id_ is read
// from the started thread.
SyncLane::SyncLane() : s_(std::make_shared<State>()), thread_([s = s_] { loop(s); }), id_(thread_.get_id()) {}

SyncLane::~SyncLane() { stop(); }

void SyncLane::post(Job job) {
  {
    std::lock_guard lock(s_->mu);
    if (s_->stopping) return;
    s_->jobs.push_back(std::move(job));
  }
  s_->cv.notify_one();
}

bool SyncLane::stop(Deadline deadline) {
  {
    std::lock_guard lock(s_->mu);
    s_->stopping = true;
  }
  s_->cv.notify_all();
  if (!thread_.joinable()) return true;
  // A job that stops its own lane cannot wait for itself. The thread is let go and leaves its loop
  // once the queue is empty.
  if (on_lane()) {
    thread_.detach();
    return true;
  }
  bool done;
  {
    std::unique_lock lock(s_->mu);
    // std::thread has no join with a time limit, so the wait is for the flag the loop sets last;
    // the join that follows is then brief.
    done = s_->done_cv.wait_until(lock, deadline, [&] { return s_->done; });
  }
  if (done) thread_.join();
  else thread_.detach();  // a job that never returns: the thread keeps its state alive itself
  return done;
}

void SyncLane::loop(const std::shared_ptr<State>& s) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(s->mu);
      s->cv.wait(lock, [&] { return s->stopping || !s->jobs.empty(); });
      // Waking with nothing queued means stopping. While jobs remain they run, even after stop.
      if (s->jobs.empty()) break;
      job = std::move(s->jobs.front());
      s->jobs.pop_front();
    }
    job();
  }
  std::lock_guard lock(s->mu);
  s->done = true;
  s->done_cv.notify_all();
}

struct BlockingPool::State {
  std::mutex mu;
  std::condition_variable cv;
  std::condition_variable done_cv;
  std::deque<Job> jobs;
  std::size_t max_threads;
  std::chrono::milliseconds keep_alive;
  // Counts a worker from the moment post decides to start it until it leaves its loop.
  std::size_t live = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

void BlockingPool::worker(const std::shared_ptr<State>& s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    if (!s->jobs.empty()) {
      auto job = std::move(s->jobs.front());
      s->jobs.pop_front();
      lock.unlock();
      job();
      // Destroys what the job captured while the lock is free: a destructor that posts to this
      // pool would otherwise wait for a mutex its own thread holds.
      job = nullptr;
      lock.lock();
      continue;
    }
    if (s->stopping) break;
    ++s->idle;
    bool woke = s->cv.wait_for(lock, s->keep_alive, [&] { return s->stopping || !s->jobs.empty(); });
    --s->idle;
    if (!woke) break;  // idle too long: let the pool shrink
  }
  --s->live;
  s->done_cv.notify_all();
}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : s_(std::make_shared<State>()) {
  s_->max_threads = max_threads == 0 ? 1 : max_threads;
  s_->keep_alive = keep_alive;
}

BlockingPool::~BlockingPool() {
  bool stopped;
  {
    std::lock_guard lock(s_->mu);
    stopped = s_->stopping;
  }
  // A pool whose bounded stop gave up on a worker is not waited for again.
  if (!stopped) stop();
}

void BlockingPool::post(Job job) {
  bool spawn = false;
  {
    std::lock_guard lock(s_->mu);
    if (s_->stopping) return;
    s_->jobs.push_back(std::move(job));
    // A notified worker counts as idle until it wakes, so idle is compared with the queue's
    // length: one idle worker and two queued jobs give 1 < 2 and a new thread. At max_threads the
    // job waits for a worker to come free.
    if (s_->idle < s_->jobs.size() && s_->live < s_->max_threads) {
      // Counted before the thread exists, so that posts at the same moment cannot pass the limit
      // and stop waits for this worker too.
      ++s_->live;
      spawn = true;
    }
  }
  if (spawn) {
    std::thread([s = s_] { worker(s); }).detach();
  } else {
    s_->cv.notify_one();
  }
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(s_->mu);
  return s_->live;
}

bool BlockingPool::stop(Deadline deadline) {
  std::unique_lock lock(s_->mu);
  s_->stopping = true;
  s_->cv.notify_all();
  // Workers are detached, so the live count reaching zero takes the place of joining them.
  return s_->done_cv.wait_until(lock, deadline, [&] { return s_->live == 0; });
}

struct KeyedLanes::State {
  std::mutex mu;
  // A key is present while a drainer owns it: from its first queued job until its queue is empty.
  std::unordered_map<std::string, std::deque<Job>> queues;
  bool stopping = false;
};

void KeyedLanes::drain(const std::shared_ptr<State>& s, const std::string& key) {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(s->mu);
      auto it = s->queues.find(key);
      // Finding the queue empty and erasing the key happen under one lock. A post therefore either
      // lands before this test and is run here, or finds no key and starts a new drainer; two
      // drainers never share a key.
      if (it->second.empty()) {
        s->queues.erase(it);
        return;
      }
      job = std::move(it->second.front());
      it->second.pop_front();
    }
    job();
  }
}

KeyedLanes::KeyedLanes(std::size_t max_threads) : s_(std::make_shared<State>()), pool_(max_threads) {}

KeyedLanes::~KeyedLanes() {
  bool stopped;
  {
    std::lock_guard lock(s_->mu);
    stopped = s_->stopping;
  }
  if (!stopped) (void)stop(Deadline::max());
}

void KeyedLanes::post(const std::string& key, Job job) {
  bool fresh;
  {
    std::lock_guard lock(s_->mu);
    if (s_->stopping) return;
    auto [it, inserted] = s_->queues.try_emplace(key);
    it->second.push_back(std::move(job));
    fresh = inserted;
  }
  // Two quick posts under one key start one drainer, which runs both in turn.
  if (fresh) pool_.post([s = s_, key] { drain(s, key); });
}

bool KeyedLanes::stop(Deadline deadline) {
  {
    std::lock_guard lock(s_->mu);
    s_->stopping = true;
  }
  return pool_.stop(deadline);
}

bool Lanes::stop(Deadline deadline) {
  // One deadline for the three: stopping them all takes no longer than it.
  bool settings_done = settings.stop(deadline);
  // Called even when the first stop used up the time: it still sets the flag that refuses new
  // jobs.
  bool terminals_done = terminals.stop(deadline);
  bool slow_done = slow.stop(deadline);
  return settings_done && terminals_done && slow_done;
}

}  // namespace velkor
