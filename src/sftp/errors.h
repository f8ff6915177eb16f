#pragma once
// libssh2's failures as the texts the commands answer: "[Session(n)] message" for a library
// error, "[SFTP(n)] message" for an SFTP status. Private to the module.
#include <string>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
typedef struct _LIBSSH2_SFTP LIBSSH2_SFTP;

namespace velkor::sftp {

// The session's last error, "[Session(n)] message".
std::string last_error(LIBSSH2_SESSION* session);
// The last error of an SFTP call: the SFTP status when the server refused, else the session's.
std::string sftp_error(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp);
// The same without the bracketed code.
std::string sftp_message(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp);
// The status code of the last SFTP failure, 0 when the failure was not the server's answer.
unsigned long sftp_status(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp);

}  // namespace velkor::sftp
