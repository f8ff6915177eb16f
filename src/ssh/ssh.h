#pragma once
// SSH terminals. The module offers
//   - connecting a remote shell (or tmux session) on a pseudo-terminal, and the map of live
//     terminals the commands and session tasks share, with borrowing of a live connection
//     (client.h);
//   - trust on first use of host keys, kept in the settings database (host_keys.h);
//   - the application's OpenSSH-format known-hosts file (known_hosts.h);
//   - the output coalescer that paces terminal output (output_coalescer.h).
// connection.h is private to the module; mailbox.h comes with client.h.
#include "ssh/client.h"
#include "ssh/host_keys.h"
#include "ssh/known_hosts.h"
#include "ssh/output_coalescer.h"
