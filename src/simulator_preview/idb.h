#pragma once
// idb command lines and the companion checks: the companion serves one simulator on a Unix
// socket of a fixed name, and a companion whose socket is gone only makes idb fail.
#include <chrono>
#include <string>
#include <string_view>

#include "bridge/result.h"
#include "simulator_preview/transport.h"

namespace velkor::simulator_preview::idb {

std::string idb_prefix(std::string_view idb, std::string_view companion);
std::string idb_command(std::string_view idb, std::string_view companion, std::string_view args);
// 1 to 64 ASCII letters, digits and "-": only such a UDID enters a command line unquoted.
bool is_safe_udid(std::string_view udid);
std::string companion_socket_path(std::string_view udid);
std::string companion_ready_script(std::string_view udid);
bool is_stale_companion_error(std::string_view text);
bool is_recoverable_companion_failure(std::string_view text);

// The line run by kill_stale_companions: for a UDID its companions and socket; for none, the sweep
// of every companion whose "--grpc-domain-sock" socket no longer exists.
std::string kill_stale_companions_command(std::string_view udid);
// Runs it on the host (transport::exec's bound); the result is not read.
void kill_stale_companions(const transport::HostTarget& host, std::string_view udid,
                           std::chrono::milliseconds timeout = transport::kExecTimeout);

// Whether a companion serves the simulator: the readiness script answers "ready".
bool companion_ready(const transport::HostTarget& host, std::string_view udid,
                     std::chrono::milliseconds timeout = transport::kExecTimeout);
// Makes sure a companion serves the simulator: a ready one is left alone (one command runs);
// otherwise idb lets go of it, stale companions end and a new one starts, bounded by `start_timeout`.
Result<void> ensure_companion(const transport::HostTarget& host, const std::string& idb, const std::string& companion,
                              const std::string& udid, std::chrono::milliseconds timeout = transport::kExecTimeout,
                              std::chrono::milliseconds start_timeout = std::chrono::seconds(15));
std::string companion_start_command(std::string_view companion, std::string_view udid);
Result<std::string> run_idb(const transport::HostTarget& host, std::chrono::milliseconds timeout,
                            const std::string& idb, const std::string& companion, std::string_view args);

}  // namespace velkor::simulator_preview::idb
