#pragma once
// The steps of opening a connection that the libssh2 sessions and the libssh connections for
// large reads share, so both reach a host by the same road and trust it by the same check.
// Private to the module.
#include <string>
#include <vector>

#include "bridge/result.h"
#include "platform/files/files.h"
#include "sftp/sftp.h"

namespace velkor::sftp {

// TCP within `timeouts.connect` over every resolved address, with the socket time-outs set.
// "Failed to connect: {}".
Result<platform::UniqueFd> connect_tcp(const Target& t, const Timeouts& timeouts);

// What must hold before the handshake: the known-hosts file open for appending (created private
// when missing) and the key types it records for the host and port, the server's choice among
// which comes first.
struct Trust {
  platform::UniqueFd file;
  std::vector<std::string> recorded;
};
Result<Trust> prepare_trust(const Target& t);

// The server's host key (its wire blob and LIBSSH2_HOSTKEY_TYPE_*) against the known-hosts file
// (docs/DESIGN.md, "The SFTP sessions"): a match passes, another key of its type or of another
// recorded type fails with the mismatch text, and a host with nothing recorded gets the key
// appended as one plain line. `scratch` is any libssh2 session, for the list's allocation and
// errors.
Result<void> check_host_key(LIBSSH2_SESSION* scratch, const Target& t, int trust_fd, const char* key,
                            std::size_t key_len, int type);

// libssh2's one start, before any of its sessions.
void init_libssh2();

}  // namespace velkor::sftp
