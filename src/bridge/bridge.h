#pragma once
// The bridge: the bottom of the core, which every other module may use and which uses no other
// module. It offers
//   - the JSON value, the strict reading of a record's JSON, the JSON text writer and answers
//     written as text, and results as texts (json.h, json_strict.h, json_text.h, result.h);
//   - the command table, the argument decoding and the dispatcher, the only door into the core
//     (command_table.h, command_fwd.h, decode.h with path_arg.h, dispatcher.h);
//   - the sync lane and the blocking pool, and the runtime's event loop (work_queue.h, runtime.h);
//   - events and channel messages out of the core (event_sink.h);
//   - the shared states and the handle handlers receive (state_registry.h, app_handle.h).
// This header gathers them; a file that needs one piece may include that piece alone, to keep
// its build light.
#include "bridge/app_handle.h"
#include "bridge/command_fwd.h"
#include "bridge/command_table.h"
#include "bridge/decode.h"
#include "bridge/dispatcher.h"
#include "bridge/event_sink.h"
#include "bridge/json.h"
#include "bridge/json_strict.h"
#include "bridge/json_text.h"
#include "bridge/path_arg.h"
#include "bridge/result.h"
#include "bridge/runtime.h"
#include "bridge/state_registry.h"
#include "bridge/work_queue.h"
