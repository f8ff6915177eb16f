#pragma once
// Local terminals. The module offers
//   - the terminal manager: one pseudo-terminal per id, its reader and controller threads, and
//     the events they send (pty_manager.h);
//   - the child on the pseudo-terminal, its process group and end, and short shell probes
//     (child.h), with the environment it starts with (pty_env.h);
//   - the terminal mode tracker that lets a view restore a running program's modes
//     (mode_tracker.h);
//   - the UTF-8 reader that carries a cut-off character to the next read (utf8_stream.h), which
//     the SSH terminals share.
#include "pty/child.h"
#include "pty/mode_tracker.h"
#include "pty/pty_env.h"
#include "pty/pty_manager.h"
#include "pty/utf8_stream.h"
