/*
 * Builds the shell lines that drive idb and its companion on a host, and runs them through
 * transport. ensure_companion ties them together: it probes for a companion, clears away the old
 * one, starts a new one and probes again. The start line and the probe meet in the socket path
 * that companion_socket_path derives from the UDID. Arguments given to idb_command go into the
 * line as they are, so the caller quotes them first. No state is kept between calls.
 */
#include "simulator_preview/idb.h"

#include <fmt/format.h>

#include "text/text.h"

namespace velkor::simulator_preview::idb {

std::string idb_prefix(std::string_view idb, std::string_view companion) {
  return fmt::format("env PYTHONUNBUFFERED=1 {} --companion-path {}", text::shell_quote(idb),
                     text::shell_quote(companion));
}

std::string idb_command(std::string_view idb, std::string_view companion, std::string_view args) {
  return idb_prefix(idb, companion) + " " + std::string(args);
}

bool is_safe_udid(std::string_view udid) {
  if (udid.empty() || udid.size() > 64) return false;
  for (char c : udid) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string companion_socket_path(std::string_view udid) { return fmt::format("/tmp/idb/{}_companion.sock", udid); }

// Both a socket and a process must be there, since a socket file can outlive the companion that
// made it. The brackets in "[i]db_companion" match the process name but not grep's own command
// line, which ps lists too.
std::string companion_ready_script(std::string_view udid) {
  return fmt::format(
      "if [ -S {} ] && ps -Ao pid=,command= 2>/dev/null | grep -q {}; then echo ready; else echo missing; fi",
      text::shell_quote(companion_socket_path(udid)),
      text::shell_quote(fmt::format("[i]db_companion --udid {}", udid)));
}

bool is_stale_companion_error(std::string_view t) {
  return t.find("Failed to connect to companion") != std::string_view::npos ||
         t.find("No such file or directory") != std::string_view::npos;
}

bool is_recoverable_companion_failure(std::string_view t) {
  return is_stale_companion_error(t) || t.find("timed out after") != std::string_view::npos;
}

std::string kill_stale_companions_command(std::string_view udid) {
  if (!udid.empty()) {
    const auto q = text::shell_quote(udid);
    return fmt::format("pkill -9 -f 'idb_companion --udid {0}' 2>/dev/null; rm -f /tmp/idb/{0}_companion.sock; true",
                       q);
  }
  // A companion started without "--grpc-domain-sock" serves something else: it is left alone.
  return "ps -Ao pid=,command= 2>/dev/null | grep '[i]db_companion' | while read -r pid rest; do "
         "sock=$(printf '%s\\n' \"$rest\" | sed -n 's/.*--grpc-domain-sock \\([^ ]*\\).*/\\1/p'); "
         "if [ -n \"$sock\" ] && [ ! -S \"$sock\" ]; then kill -9 \"$pid\" 2>/dev/null; fi; done; true";
}

void kill_stale_companions(const transport::HostTarget& host, std::string_view udid,
                           std::chrono::milliseconds timeout) {
  (void)transport::exec_with_timeout(host, kill_stale_companions_command(udid), timeout);
}

bool companion_ready(const transport::HostTarget& host, std::string_view udid, std::chrono::milliseconds timeout) {
  auto r = transport::exec_with_timeout(host, companion_ready_script(udid), timeout);
  // A command that failed or timed out counts as not ready, just like the answer "missing".
  return r && text::trim(*r) == "ready";
}

// The companion runs in the background with its three streams redirected, so the command can
// return while it lives on. The loop waits for the socket at most 20 times 0.5 s = 10 s, within
// ensure_companion's default start_timeout of 15 s. The closing "true" hides a wait that ran out.
std::string companion_start_command(std::string_view companion, std::string_view udid) {
  const auto sock = text::shell_quote(companion_socket_path(udid));
  return fmt::format(
      "nohup {0} --udid {1} --grpc-domain-sock {2} --only simulator </dev/null >/dev/null 2>&1 & "
      "for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do [ -S {2} ] && break; sleep 0.5; done; true",
      text::shell_quote(companion), udid, sock);
}

Result<void> ensure_companion(const transport::HostTarget& host, const std::string& idb, const std::string& companion,
                              const std::string& udid, std::chrono::milliseconds timeout,
                              std::chrono::milliseconds start_timeout) {
  // The UDID enters the start line unquoted: only a plain one may.
  if (!is_safe_udid(udid)) return std::unexpected(fmt::format("invalid simulator UDID '{}'", udid));
  if (companion_ready(host, udid, timeout)) return {};
  (void)transport::exec_with_timeout(host, idb_command(idb, companion, "disconnect " + text::shell_quote(udid)),
                                     timeout);
  // Must come before the start, whose wait loop ends at the first socket found under this name,
  // even an old one.
  kill_stale_companions(host, udid, timeout);
  auto started = transport::exec_with_timeout(host, companion_start_command(companion, udid), start_timeout);
  if (!started) return std::unexpected(started.error());
  // The start line succeeds even when no socket appeared, so this second probe decides the result.
  if (companion_ready(host, udid, timeout)) return {};
  return std::unexpected(fmt::format("the idb companion for {} could not be started on the host", udid));
}

Result<std::string> run_idb(const transport::HostTarget& host, std::chrono::milliseconds timeout,
                            const std::string& idb, const std::string& companion, std::string_view args) {
  return transport::exec_with_timeout(host, idb_command(idb, companion, args), timeout);
}

}  // namespace velkor::simulator_preview::idb
