/*
 * Runs a loopback TCP server on a thread of its own, and probes loopback ports as a client. The
 * constructor binds and listens before it starts the thread, so clients can connect as soon as it
 * returns.
 */
#include "support/line_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace velkor::test {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

LineServer::LineServer(std::string line) : line_(std::move(line)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  auto a = loopback(0);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd_, 16);
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  // The default text needs the port, and must be in place before the thread starts, since the
  // thread reads `line_` without a lock.
  if (line_.empty()) line_ = "hello from " + std::to_string(port) + "\n";
  thread_ = std::thread([this] {
    // shutdown() in the destructor makes accept fail, which ends this loop.
    for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ::close(c)) {
      (void)!::send(c, line_.data(), line_.size(), MSG_NOSIGNAL);
    }
  });
}

LineServer::~LineServer() {
  ::shutdown(fd_, SHUT_RDWR);
  // Joining before the close keeps accept off a descriptor number that may already belong to
  // something else.
  thread_.join();
  ::close(fd_);
}

std::string read_through(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto a = loopback(port);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    char buf[256];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

bool refuses(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto a = loopback(port);
  // Every failure of connect counts, not just ECONNREFUSED.
  bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  ::close(fd);
  return refused;
}

}  // namespace velkor::test
