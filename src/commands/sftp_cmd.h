#pragma once
// Browsing and transfers on SSH hosts over SFTP, on the sessions of the sftp module's cache.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "bridge/json.h"
#include "bridge/path_arg.h"
#include "bridge/result.h"
#include "sftp/sftp.h"

namespace velkor::bridge {
class CommandTable;
}

namespace velkor::commands::sftp {

using velkor::sftp::SftpState;
using velkor::sftp::Target;
using Cache = bridge::State<SftpState>;
using bridge::PathArg;

struct SftpFileEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::string> modified;
};
void to_json(Json& j, const SftpFileEntry& e);

Result<std::string> sftp_connect(Target login, Cache state);
Result<void> sftp_disconnect(std::string host, std::uint16_t port, std::string username, Cache state);
Result<std::vector<SftpFileEntry>> sftp_list_dir(Target login, PathArg path, Cache state);
Result<void> sftp_create_dir(Target login, PathArg path, Cache state);
Result<void> sftp_rename(Target login, PathArg old_path, PathArg new_path, Cache state);
Result<void> sftp_delete(Target login, PathArg path, bool is_dir, Cache state);

// Transfers, on the sftp module's file_transfers.cpp.
Result<void> sftp_upload(Target login, PathArg local_path, PathArg remote_path, std::optional<std::uint32_t> mode,
                         Cache state);
// With `mode` the remote file must be new: it is created exclusively with that mode (a taken name
// fails, a failed copy is removed); without it an existing file is replaced, keeping its mode.
// A local source must be a regular file; a remote one too (a link to one is). A file may grow
// by 1 MiB while it is copied; past that the transfer fails. `max_bytes` refuses a larger
// remote file before a byte is copied (the editor asks no more than it opens).
Result<void> sftp_download(Target login, PathArg remote_path, PathArg local_path,
                           std::optional<std::uint64_t> max_bytes, Cache state);
Result<void> sftp_upload_base64(Target login, PathArg remote_path, bridge::Bytes rgba_data, std::uint32_t width,
                                std::uint32_t height, Cache state);
Result<std::string> sftp_upload_clipboard_image(Target login, Cache state, AppHandle app);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::sftp
