#pragma once
// A local terminal's controller: the input waiting for the terminal, the resizes in their order
// with it, and the kill. Its thread never blocks on the terminal, so a program that does not read
// can neither hold a command nor the kill (docs/DESIGN.md, Threading).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/result.h"
#include "pty/child.h"
#include "pty/pty_manager.h"

namespace velkor::pty {

class Controller {
 public:
  // Takes `master`, which must be non-blocking; the thread closes it when it ends.
  Controller(int master, std::shared_ptr<Child> child, std::string id, Emitter emit);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Starts the thread; false when none could be started (the master closes with the controller).
  static bool start(const std::shared_ptr<Controller>& c);

  // Queues input behind what waits; refused whole when it would make more than kInputWaitCap
  // bytes wait. Input for a terminal whose shell has ended is accepted and goes nowhere.
  Result<void> input(std::string_view bytes);
  void resize(std::uint16_t cols, std::uint16_t rows);
  // Drops the waiting input and has the thread end the child's process group now. False when the
  // thread has already ended with the shell: then nobody reports this end but the caller.
  bool kill();
  void emit_exited() const;
  // The owner is gone: the thread ends without touching the child.
  void release();
  // The reader saw the end of output: once the child is reaped the thread ends and closes the
  // terminal, so a shell that exited keeps neither a thread nor a descriptor.
  void output_ended();
  // Whether the shell is known to have ended (its end was reported or is about to be).
  bool exited() const;

 private:
  struct Input {
    std::string bytes;
    std::size_t written = 0;
  };
  struct Resize {
    std::uint16_t cols;
    std::uint16_t rows;
  };
  void run();
  // Writes what the terminal takes now; true when input still waits for room.
  bool flush_locked();
  void wake_locked();

  const std::string id_;
  const Emitter emit_;
  const std::shared_ptr<Child> child_;
  mutable std::mutex mu_;
  int master_;
  int wake_;  // eventfd: the thread's poll wakes for new work
  std::deque<std::variant<Input, Resize>> queue_;
  std::size_t waiting_ = 0;  // input bytes queued and not yet written
  bool killed_ = false;
  bool released_ = false;
  bool ended_ = false;
  bool gone_ = false;  // the thread has ended and closed the terminal
};

}  // namespace velkor::pty
