#pragma once
// The FTP commands. There is no FTP client yet: each decodes its arguments and then answers that
// FTP is not supported, except the two whose answer is true without one (nothing to disconnect,
// nothing listed).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_fwd.h"
#include "bridge/json.h"
#include "bridge/path_arg.h"
#include "bridge/result.h"

namespace velkor::commands::ftp {

inline constexpr std::string_view kNotSupported = "FTP is not supported yet";

// An FTP server's login, as an object or as an array of its five values in this order.
struct FtpConfig {
  static constexpr std::string_view record_name = "FtpConfig";
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
  bool use_ftps = false;
  template <class F>
  static void fields(F&& field, FtpConfig& c) {
    field("host", c.host);
    field("port", c.port);
    field("username", c.username);
    field("password", c.password);
    field("use_ftps", c.use_ftps);
  }
};

struct FtpFileEntry {
  std::string name;
  bool is_dir = false;
  std::optional<std::uint64_t> size;
};
void to_json(Json& j, const FtpFileEntry& e);

Result<void> ftp_connect(FtpConfig config);
Result<void> ftp_disconnect();
Result<std::vector<FtpFileEntry>> ftp_list_dir(std::string path);
Result<void> ftp_upload(bridge::PathArg local_path, std::string remote_path);
Result<void> ftp_download(std::string remote_path, bridge::PathArg local_path);
Result<void> ftp_delete(std::string path);
Result<void> ftp_mkdir(std::string path);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::ftp
