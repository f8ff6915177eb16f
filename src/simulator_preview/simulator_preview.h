#pragma once
// The device preview's engine. The module offers
//   - the host transport: commands, streams and shell text for this machine or an SSH host
//     reached through a borrowed terminal connection (transport.h);
//   - the device tools, their lookup and their command lines (toolchain.h), and idb's (idb.h);
//   - the device lists' parsers and the host probe (devices.h);
//   - the byte formats of the video stream, H.264, the frame envelope and the control messages
//     (protocol.h, pure);
//   - the running preview's records, viewers, signals and pumps (session.h), and what the
//     commands do with it: start, stop, input, screenshots, boots (preview.h);
//   - the helper jar found beside the executable and put on the host (provision.h).
#include "simulator_preview/devices.h"
#include "simulator_preview/idb.h"
#include "simulator_preview/preview.h"
#include "simulator_preview/protocol.h"
#include "simulator_preview/provision.h"
#include "simulator_preview/session.h"
#include "simulator_preview/toolchain.h"
#include "simulator_preview/transport.h"
