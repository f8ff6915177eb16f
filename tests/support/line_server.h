#pragma once
// A TCP server on 127.0.0.1 that answers every connection with one line and closes it, so a
// client at the far end of a tunnel can tell that bytes made it through, and from which server.
#include <cstdint>
#include <string>
#include <thread>

namespace velkor::test {

class LineServer {
 public:
  // Without a line, each connection reads "hello from <port>\n".
  explicit LineServer(std::string line = {});
  ~LineServer();
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  std::uint16_t port = 0;

 private:
  int fd_ = -1;
  std::string line_;
  std::thread thread_;
};

// What a client of 127.0.0.1:`port` reads until the server closes; empty when it is refused.
// Five silent seconds end the read, so a tunnel that swallows the bytes fails instead of hanging.
std::string read_through(std::uint16_t port);

// Whether a connection to 127.0.0.1:`port` is turned away.
bool refuses(std::uint16_t port);

}  // namespace velkor::test
