#pragma once
// A TCP peer on 127.0.0.1 that takes connections and never answers: the kernel completes each
// handshake into a backlog that nobody accepts from, so a client waits as long as it is willing
// to. Closing it resets every waiting connection.
#include <chrono>
#include <cstdint>

namespace velkor::test {

class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Whether a connection has arrived within `limit` (it is left waiting).
  bool connected_within(std::chrono::milliseconds limit) const;
  void close();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace velkor::test
