#pragma once
// Private to the module: the shared core of a connection and the session task's start.
#include <libssh/libssh.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ssh/client.h"

namespace velkor::ssh {

struct ConnectionCore {
  ConnectionCore(ssh_session s, std::shared_ptr<Waker> w);
  ~ConnectionCore();
  ConnectionCore(const ConnectionCore&) = delete;
  ConnectionCore& operator=(const ConnectionCore&) = delete;

  // Call with `mu` held.
  void disconnect_locked();
  // Reads what the socket holds and runs the packets (channel callbacks included) without
  // waiting; SSH_ERROR once the connection is gone, SSH_AGAIN when the socket had nothing for
  // it. Call with `mu` held.
  int pump_locked();

  ssh_session session;
  // The session's socket in a poll context of its own, so packets are run whatever state the
  // terminal's channel is in (libssh's channel polls stop reading after the end of data).
  ssh_event event = nullptr;
  std::mutex mu;
  bool disconnected = false;     // under mu; the session's channels are gone with it
  int poll_fd = -1;              // our own duplicate of the socket, closed last
  std::shared_ptr<Waker> waker;  // the session task's
};

struct TaskStart {
  AppHandle app;
  std::string session_id;
  std::shared_ptr<ConnectionCore> core;
  ssh_channel channel;
  std::shared_ptr<Mailbox<std::string>> input;
  std::shared_ptr<Mailbox<client::Size>> resize;
  std::shared_ptr<Waker> waker;
  std::shared_ptr<std::atomic<bool>> alive;
  std::shared_ptr<std::atomic<bool>> closing;
  std::shared_ptr<SessionMap> sessions;
  client::Timings timings;
};

// Installs the channel's callbacks at once (so nothing the shell prints is missed) and returns
// the function that runs the task; the caller starts it on its own thread.
std::function<void()> prepare_session_task(TaskStart start);

}  // namespace velkor::ssh
