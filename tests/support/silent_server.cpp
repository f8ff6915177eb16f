/*
 * Opens a listening loopback socket on a port the kernel picks, and leaves its connections in the
 * backlog. A failed set-up step leaves the port 0 and the descriptor -1.
 */
#include "support/silent_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velkor::test {

SilentServer::SilentServer() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Room for every connection a test keeps waiting at once.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 2048) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close();
    return;
  }
  port_ = ntohs(a.sin_port);
}

SilentServer::~SilentServer() { close(); }

bool SilentServer::connected_within(std::chrono::milliseconds limit) const {
  // A waiting connection makes the listener readable. Nothing is accepted, so a later call still
  // sees it.
  pollfd p{fd_, POLLIN, 0};
  return fd_ >= 0 && ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

void SilentServer::close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting the descriptor lets the destructor call this again after an explicit close.
  fd_ = -1;
}

}  // namespace velkor::test
