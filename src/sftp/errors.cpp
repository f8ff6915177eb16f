/*
 * Turns the failure libssh2 last recorded on a session into text, choosing between the SFTP status
 * and the session's own error. The choice rests on sftp_status, whose 0 sends both SFTP texts back
 * to the session error. The state read is the session's latest, so ask before another libssh2 call
 * on it can replace it.
 */
#include "sftp/errors.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace velkor::sftp {

namespace {

// Ordered by status code starting at 1, so an entry's place is its meaning: code 2 reads
// kStatus[1], "no such file".
constexpr std::array<std::string_view, 21> kStatus = {
    "end of file",        "no such file",           "permission denied",   "failure",
    "bad message",        "no connection",          "connection lost",     "operation unsupported",
    "invalid handle",     "no such path",           "file already exists", "file is write protected",
    "no media available", "no space on filesystem", "quota exceeded",      "unknown principal",
    "lock conflict",      "directory not empty",    "not a directory",     "invalid filename",
    "link loop",
};

std::string_view status_text(unsigned long code) {
  if (code >= 1 && code <= kStatus.size()) return kStatus[code - 1];
  return "unknown error";
}

std::pair<int, std::string> session_error(LIBSSH2_SESSION* session) {
  char* msg = nullptr;
  int len = 0;
  // The final 0 leaves the buffer with libssh2, so the text is copied below and msg is never freed
  // here.
  int code = libssh2_session_last_error(session, &msg, &len, 0);
  return {code, msg && len > 0 ? std::string(msg, static_cast<std::size_t>(len)) : std::string("unknown error")};
}

}  // namespace

std::string last_error(LIBSSH2_SESSION* session) {
  auto [code, msg] = session_error(session);
  return fmt::format("[Session({})] {}", code, msg);
}

unsigned long sftp_status(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp) {
  // libssh2 keeps the last SFTP status after later failures of other kinds, so it counts only
  // while the session's error is the SFTP protocol one.
  if (!sftp || libssh2_session_last_errno(session) != LIBSSH2_ERROR_SFTP_PROTOCOL) return 0;
  return libssh2_sftp_last_error(sftp);
}

std::string sftp_error(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp) {
  if (auto status = sftp_status(session, sftp)) return fmt::format("[SFTP({})] {}", status, status_text(status));
  return last_error(session);
}

std::string sftp_message(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp) {
  if (auto status = sftp_status(session, sftp)) return std::string(status_text(status));
  return session_error(session).second;
}

}  // namespace velkor::sftp
