/*
 * Keeps the FTP command names callable with handlers that do no network work: they either return
 * the kNotSupported text as an error or succeed at once. Nothing is kept between calls, so their
 * order does not matter.
 */
#include "commands/ftp.h"

#include "bridge/command_table.h"

namespace velkor::commands::ftp {

void to_json(Json& j, const FtpFileEntry& e) {
  j = Json::object();
  j["name"] = e.name;
  j["is_dir"] = e.is_dir;
  // An unset size is written as null, which keeps the key present and an unknown size distinct
  // from 0.
  j["size"] = e.size ? Json(*e.size) : Json(nullptr);
}

namespace {
// Saying so, rather than answering success, keeps the interface from showing a transfer or a
// connection that never happened.
std::unexpected<std::string> not_supported() { return fail(std::string(kNotSupported)); }
}  // namespace

Result<void> ftp_connect(FtpConfig) { return not_supported(); }
Result<void> ftp_disconnect() { return {}; }
Result<std::vector<FtpFileEntry>> ftp_list_dir(std::string) { return std::vector<FtpFileEntry>{}; }
Result<void> ftp_upload(bridge::PathArg, std::string) { return not_supported(); }
Result<void> ftp_download(std::string, bridge::PathArg) { return not_supported(); }
Result<void> ftp_delete(std::string) { return not_supported(); }
Result<void> ftp_mkdir(std::string) { return not_supported(); }

void register_commands(bridge::CommandTable& t) {
  using bridge::keys;
  using bridge::Lane;
  t.add<&ftp_connect>("ftp_connect", Lane::Async, keys("config"));
  t.add<&ftp_disconnect>("ftp_disconnect", Lane::Async);
  t.add<&ftp_list_dir>("ftp_list_dir", Lane::Async, keys("path"));
  // The keys follow the handler's parameter order, which differs between the two transfers: local
  // path first here, remote path first for the download.
  t.add<&ftp_upload>("ftp_upload", Lane::Async, keys("localPath", "remotePath"));
  t.add<&ftp_download>("ftp_download", Lane::Async, keys("remotePath", "localPath"));
  t.add<&ftp_delete>("ftp_delete", Lane::Async, keys("path"));
  t.add<&ftp_mkdir>("ftp_mkdir", Lane::Async, keys("path"));
}

}  // namespace velkor::commands::ftp
