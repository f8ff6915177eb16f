#pragma once
// The ways work leaves the caller's thread: the sync lane (one thread, arrival order, one job at
// a time), keyed lanes (one after another per key, keys side by side on threads of their own)
// and the blocking pool (grows while every worker is busy, shrinks when idle).
//
// Every stop takes a deadline: a job stuck in a read that never returns must not keep the
// program from ending. Threads keep what they use alive themselves, so a queue may be destroyed
// while a job it gave up on still runs.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace velkor {

using Deadline = std::chrono::steady_clock::time_point;

class SyncLane {
 public:
  SyncLane();
  ~SyncLane();
  SyncLane(const SyncLane&) = delete;
  SyncLane& operator=(const SyncLane&) = delete;

  void post(std::function<void()> job);
  // Finishes the jobs already queued, then stops the thread. Later posts are dropped.
  void stop() { (void)stop(Deadline::max()); }
  // As stop(), waiting no longer than `deadline`; false when a job was still running then (the
  // thread is left to end by itself).
  bool stop(Deadline deadline);
  bool on_lane() const { return std::this_thread::get_id() == id_; }

 private:
  struct State;
  static void loop(const std::shared_ptr<State>& s);
  std::shared_ptr<State> s_;
  std::thread thread_;
  std::thread::id id_;
};

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512, std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(std::function<void()> job);
  // Runs what is queued, then joins every worker.
  void stop() { (void)stop(Deadline::max()); }
  // As stop(), waiting no longer than `deadline`; false when workers were still busy then.
  bool stop(Deadline deadline);
  std::size_t threads() const;

 private:
  struct State;
  static void worker(const std::shared_ptr<State>& s);
  std::shared_ptr<State> s_;
};

// Jobs posted under one key run one at a time in the order they were posted; jobs of different
// keys run side by side, on at most `max_threads` threads of the lanes' own.
class KeyedLanes {
 public:
  explicit KeyedLanes(std::size_t max_threads);
  ~KeyedLanes();
  KeyedLanes(const KeyedLanes&) = delete;
  KeyedLanes& operator=(const KeyedLanes&) = delete;

  void post(const std::string& key, std::function<void()> job);
  // Finishes the jobs already queued, waiting no longer than `deadline`. Later posts are dropped.
  bool stop(Deadline deadline);

 private:
  struct State;
  static void drain(const std::shared_ptr<State>& s, const std::string& key);
  std::shared_ptr<State> s_;
  BlockingPool pool_;
};

// Where synchronous commands run (docs/DESIGN.md, Threading): the settings lane for short work,
// a lane per terminal for what only hands work to a terminal, and lanes per folder or file for
// work that may wait on the network or on a file.
struct Lanes {
  SyncLane settings;
  KeyedLanes terminals{16};
  KeyedLanes slow{64};

  // Stops all three by one deadline; false when a job was still running then.
  bool stop(Deadline deadline);
};

}  // namespace velkor
