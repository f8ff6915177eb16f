#pragma once
// The agent module: what the agents have done, read back from their own files and stores, and
// the headless turns the chat runs through them, here and on SSH hosts. This door gathers the
// module's five; a file includes the ones it uses:
//   - records.h: the records (sessions, transcript messages and pages, models, quotas, steps),
//     their one JSON writer, the paging and text cuts, the rendering of tool calls;
//   - history.h: the session lists and transcripts of each agent, read from its files and stores;
//   - runs.h: one headless turn on this machine and its pieces (steps and events, argument lists,
//     tool policy, output parsers, the running turns), and what the chat asks beside a turn;
//   - models.h: the model lists of the agents on this machine, and Antigravity's quota;
//   - remote.h: commands, turns, session lists, pages and model lists on SSH hosts.
#include "cli_sessions/history.h"
#include "cli_sessions/models.h"
#include "cli_sessions/records.h"
#include "cli_sessions/remote.h"
#include "cli_sessions/runs.h"
