/*
 * Ties one libssh session to its own poll event, a duplicate of its socket and the mutex that
 * guards them. A borrower locks that mutex through a lease; giving the lease back wakes the
 * session task, because the borrower's reads may have brought in packets meant for it.
 * Disconnecting takes effect once, under the same mutex, while the session's memory is freed only
 * when the shared core is destroyed.
 */
#include "ssh/connection.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace velkor::ssh {

Waker::Waker() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
Waker::~Waker() {
  if (fd_ >= 0) ::close(fd_);
}
void Waker::wake() const {
  std::uint64_t one = 1;
  // An eventfd adds up its writes, so several wakes before a clear merge into one.
  [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}
void Waker::clear() const {
  std::uint64_t v;
  [[maybe_unused]] auto n = ::read(fd_, &v, sizeof v);
}

ConnectionCore::ConnectionCore(ssh_session s, std::shared_ptr<Waker> w) : session(s), waker(std::move(w)) {
  // Having our own descriptor means a thread still polling it does not end up on a number reused
  // after libssh closes its own.
  poll_fd = ::fcntl(ssh_get_fd(s), F_DUPFD_CLOEXEC, 0);
  event = ssh_event_new();
  if (event) ssh_event_add_session(event, session);
}

int ConnectionCore::pump_locked() {
  if (disconnected || !event) return SSH_ERROR;
  int rc = ssh_event_dopoll(event, 0);
  if (rc == SSH_ERROR || !ssh_is_connected(session)) return SSH_ERROR;
  return rc == SSH_AGAIN ? SSH_AGAIN : SSH_OK;
}

ConnectionCore::~ConnectionCore() {
  {
    std::lock_guard lock(mu);
    disconnect_locked();
  }
  if (event) ssh_event_free(event);
  ssh_free(session);
  if (poll_fd >= 0) ::close(poll_fd);
}

void ConnectionCore::disconnect_locked() {
  if (disconnected) return;
  disconnected = true;
  if (event) ssh_event_remove_session(event, session);
  // libssh sends SSH_MSG_DISCONNECT with reason 11 (by application) and closes its descriptor;
  // the shutdown reaches the socket itself, which our duplicate would otherwise keep open.
  ssh_disconnect(session);
  if (poll_fd >= 0) ::shutdown(poll_fd, SHUT_RDWR);
  if (waker) waker->wake();
}

}  // namespace velkor::ssh

namespace velkor::ssh::client {

SshConnection::~SshConnection() { disconnect(); }

SshConnection::Lease::Lease(ConnectionCore* core) : core_(core), lock_(core->mu) {}
SshConnection::Lease::~Lease() {
  if (!lock_.owns_lock()) return;
  // Unlocked before the wake, or the woken task could run straight into a mutex that is still
  // held.
  lock_.unlock();
  if (core_->waker) core_->waker->wake();
}
ssh_session_struct* SshConnection::Lease::session() const { return core_->disconnected ? nullptr : core_->session; }

SshConnection::Lease SshConnection::lease() { return Lease(core_.get()); }
int SshConnection::fd() const { return core_->poll_fd; }

void SshConnection::disconnect() {
  std::lock_guard lock(core_->mu);
  core_->disconnect_locked();
}

}  // namespace velkor::ssh::client
