#pragma once
// Private to the database console: starting a client, shared by the connection test and
// exec_query.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/db_manager.h"
#include "platform/process/process.h"

namespace velkor::commands::db_manager {

// mongosh's --eval text: connect with the URI from the environment, then run `script`.
std::string mongo_eval_line(std::string_view script);

// Runs the client with `extra` after its own arguments and `input` on standard input (none: an
// empty one). Failures: "Failed to run <program>: <reason>", "<program> timed out after <n>s"
// (its process group stopped), "<program> output exceeds <n> MiB". A client that ran and failed
// is an outcome.
Result<platform::process::Outcome> run_client(const ClientCommand& cmd, const std::vector<std::string>& extra,
                                              const std::optional<std::string>& input, const ClientLimits& limits);

}  // namespace velkor::commands::db_manager
