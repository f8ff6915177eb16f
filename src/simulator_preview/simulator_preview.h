#pragma once
// The device preview's engine. The module offers
//   - the host transport: commands, streams and shell text for this machine or an SSH host
//     reached through a borrowed terminal connection (transport.h);
//   - the device tools, their lookup and their command lines (toolchain.h), and idb's (idb.h);
//   - the device lists' parsers and the host probe (devices.h);
//   - the byte formats of the video stream, H.264, the frame envelope and the control messages
//     (protocol.h, pure).
#include "simulator_preview/devices.h"
#include "simulator_preview/idb.h"
#include "simulator_preview/protocol.h"
#include "simulator_preview/toolchain.h"
#include "simulator_preview/transport.h"
