#pragma once
// Inside the listener module: the record of one started listener, shared by the commands, its
// accept thread and its connection threads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <libssh/libssh.h>
#include <libssh/server.h>

#include "platform/files/files.h"
#include "pty/child.h"
#include "ssh_listener/ssh_listener.h"

namespace velkor::ssh_listener {

// What the commands may do to one connection from outside its thread: ask it to end, and end its
// shell. Everything of the libssh session itself stays on the connection's thread.
struct ConnectionHandle {
  platform::UniqueFd wake;  // an eventfd in the connection's poll set
  std::atomic<bool> stop{false};
  std::shared_ptr<pty::Child> shell;  // set while a shell runs, under Shared::mu
  std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
  std::atomic<bool> authenticated{false};
  // Under Shared::mu: the connection's socket until its thread closes it, and whether it was
  // dropped from outside.
  int socket = -1;
  bool dropped = false;

  void request_stop();
  // Ends the connection from outside its thread, wherever that thread waits: the socket's shut
  // down, so a key exchange blocked on a silent client returns at once. Under Shared::mu.
  void drop();
};

struct Shared {
  std::string password;
  std::uint16_t port = 0;  // the bound port
  std::atomic<bool> running{true};
  std::atomic<std::uint64_t> next_id{1};
  ServerSettings settings;

  std::mutex mu;  // guards connections and every handle's shell
  std::map<std::uint64_t, std::shared_ptr<ConnectionHandle>> connections;

  std::uint64_t shell_count();
};

// Runs one accepted connection to its end on the calling thread; takes over `session`.
void serve_connection(std::shared_ptr<Shared> shared, std::uint64_t id, std::shared_ptr<ConnectionHandle> handle,
                      ssh_session session);

}  // namespace velkor::ssh_listener
