/*
 * Lists, changes and transfers files on SSH hosts through libssh2's SFTP calls. Folder operations
 * run as callbacks inside use_sftp, which takes the shared cache and the login and hands each
 * callback an Sftp to work on; file copies go to the sftp module's own transfer functions. Names
 * keep the server's raw bytes while folders are read and removed, and become UTF-8 only in
 * listings and error texts. Pictures are checked against their dimensions and encoded as PNG
 * before they are handed on for writing.
 */
#include "commands/sftp_cmd.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>

#include <fmt/format.h>

#include "bridge/app_handle.h"
#include "bridge/command_table.h"
#include "platform/clipboard/clipboard.h"
#include "platform/paths/paths.h"
#include "platform/png/png.h"

namespace velkor::commands::sftp {

using velkor::sftp::Sftp;
using velkor::sftp::Target;

void to_json(Json& j, const SftpFileEntry& e) {
  // "modified" starts as null so that the key is present even when the server sent no time.
  j = Json{{"name", e.name}, {"path", e.path}, {"is_dir", e.is_dir}, {"size", e.size}, {"modified", nullptr}};
  if (e.modified) j["modified"] = *e.modified;
}

namespace {

// One entry of a folder as the server sent it: the name's bytes are kept, since recursion and
// removal must name exactly what the server listed; only answers show them as UTF-8.
struct RawEntry {
  std::string name;
  std::string path;
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  bool is_dir() const {
    // The permissions field holds the file type only if the server flagged it as sent. Without the
    // flag an entry counts as no folder, so a recursive delete unlinks it instead of entering it.
    return (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && LIBSSH2_SFTP_S_ISDIR(attrs.permissions);
  }
};

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // Adds a slash only where one is missing: "/srv" and "a" give "/srv/a", "/" and "a" give "/a".
  // An empty folder leaves the name relative.
  if (!out.empty() && !out.ends_with('/')) out += '/';
  out += name;
  return out;
}

// The whole folder or nothing: "." and ".." dropped, the server's order kept.
Result<std::vector<RawEntry>> read_folder(const Sftp& s, const std::string& folder) {
  LIBSSH2_SFTP_HANDLE* dir =
      libssh2_sftp_open_ex(s.sftp, folder.data(), static_cast<unsigned>(folder.size()), 0, 0, LIBSSH2_SFTP_OPENDIR);
  if (!dir) return fail(s.error());
  std::vector<RawEntry> out;
  // One buffer serves every entry. The call returns the name's length, so each name is cut by that
  // count and not by a terminator; a name that does not fit makes the call fail, and the whole
  // listing with it.
  std::string name(4096, '\0');
  Result<void> r;
  for (;;) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    int n = libssh2_sftp_readdir_ex(dir, name.data(), name.size(), nullptr, 0, &attrs);
    if (n == 0) break;
    if (n < 0) {
      // The error text is taken before the handle is closed, since closing is another libssh2 call
      // that may replace the last error. Leaving by break rather than return lets the close below
      // run on failure too.
      r = fail(s.error());
      break;
    }
    std::string entry(name.data(), static_cast<std::size_t>(n));
    if (entry == "." || entry == "..") continue;
    out.push_back(RawEntry{entry, join(folder, entry), attrs});
  }
  libssh2_sftp_close_handle(dir);
  if (!r) return fail(r.error());
  return out;
}

// Works depth first, because SFTP's rmdir removes only empty folders: the contents go before the
// folder itself. read_folder has closed its handle by the time the recursion starts, so nested
// levels do not pile up open handles. The first failure stops everything, and what was removed
// before it stays removed.
Result<void> delete_dir_recursive(const Sftp& s, const std::string& folder) {
  auto entries = read_folder(s, folder);
  if (!entries)
    return fail(fmt::format("Failed to read directory {}: {}", platform::utf8_lossy(folder), entries.error()));
  for (const auto& e : *entries) {
    if (e.is_dir()) {
      // The inner error is passed up unchanged, so the message names the path that failed and not
      // the folder the caller asked for.
      if (auto r = delete_dir_recursive(s, e.path); !r) return r;
      continue;
    }
    // Links, files and everything else are removed as entries; a link's target is never entered.
    if (libssh2_sftp_unlink_ex(s.sftp, e.path.data(), static_cast<unsigned>(e.path.size())) != 0) {
      return fail(fmt::format("Failed to delete file {}: {}", platform::utf8_lossy(e.path), s.error()));
    }
  }
  if (libssh2_sftp_rmdir_ex(s.sftp, folder.data(), static_cast<unsigned>(folder.size())) != 0) {
    return fail(fmt::format("Failed to delete directory {}: {}", platform::utf8_lossy(folder), s.error()));
  }
  return {};
}

}  // namespace

Result<std::string> sftp_connect(Target login, Cache state) {
  const Target& t = login;
  // Called for its effect on the cache: the session is not used further here, only its failure
  // matters. The answer is the key that sftp_disconnect rebuilds from user, host and port.
  auto session = state->get_ssh_session(t);
  if (!session) return fail(session.error());
  return velkor::sftp::session_key(t);
}

Result<void> sftp_disconnect(std::string host, std::uint16_t port, std::string username, Cache state) {
  // This overload takes the user name first, unlike the command's own order of host, port,
  // username.
  state->invalidate_session(velkor::sftp::session_key(username, host, port));
  return {};
}

Result<std::vector<SftpFileEntry>> sftp_list_dir(Target login, PathArg path, Cache state) {
  std::vector<SftpFileEntry> out;
  auto used = velkor::sftp::use_sftp(*state, login, [&](const Sftp& s) -> Result<void> {
    auto entries = read_folder(s, path);
    if (!entries) return fail(fmt::format("Failed to read directory: {}", entries.error()));
    for (const auto& e : *entries) {
      SftpFileEntry entry;
      entry.name = platform::utf8_lossy(e.name);
      // Built from the displayed name, so path and name in an answer agree. The slash test keeps
      // the root from giving "//etc".
      entry.path = path.ends_with('/') ? path + entry.name : path + "/" + entry.name;
      entry.is_dir = e.is_dir();
      // A size the server did not send is shown as 0, so 0 does not prove an empty file.
      entry.size = (e.attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) ? e.attrs.filesize : 0;
      // The time goes out as decimal text of whole seconds since 1970, such as "1700000000", not
      // as a number.
      if (e.attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) entry.modified = std::to_string(e.attrs.mtime);
      out.push_back(std::move(entry));
    }
    return {};
  });
  if (!used) return fail(used.error());
  // Folders first, then by the names' bytes.
  std::stable_sort(out.begin(), out.end(), [](const SftpFileEntry& a, const SftpFileEntry& b) {
    // With equal kinds the order is by bytes, so "Z" (90) comes before "a" (97). A folder "z"
    // still comes before a file "a".
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });
  return out;
}

Result<void> sftp_create_dir(Target login, PathArg path, Cache state) {
  return velkor::sftp::use_sftp(*state, login, [&](const Sftp& s) -> Result<void> {
    // The mode asks for full access for the owner and read and enter for everyone else; the server
    // may narrow it by its own mask.
    if (libssh2_sftp_mkdir_ex(s.sftp, path.data(), static_cast<unsigned>(path.size()), 0755) != 0) {
      return fail(fmt::format("Failed to create directory: {}", s.error()));
    }
    return {};
  });
}

Result<void> sftp_rename(Target login, PathArg old_path, PathArg new_path, Cache state) {
  return velkor::sftp::use_sftp(*state, login, [&](const Sftp& s) -> Result<void> {
    // The flags ask the server to replace an existing target in one step. How far they are
    // honoured depends on the server and the protocol version it speaks.
    if (libssh2_sftp_rename_ex(
            s.sftp, old_path.data(), static_cast<unsigned>(old_path.size()), new_path.data(),
            static_cast<unsigned>(new_path.size()),
            LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE) != 0) {
      return fail(fmt::format("Failed to rename: {}", s.error()));
    }
    return {};
  });
}

Result<void> sftp_delete(Target login, PathArg path, bool is_dir, Cache state) {
  return velkor::sftp::use_sftp(*state, login, [&](const Sftp& s) -> Result<void> {
    // A link to a folder is removed as the link: reading the folder through it would empty
    // the target, which the caller never asked to touch.
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    // LSTAT looks at the entry itself, where a plain stat would follow the link and report its
    // target. The attributes are read only after the call succeeded and flagged permissions as
    // present; otherwise the entry counts as no link.
    const bool link = libssh2_sftp_stat_ex(s.sftp, path.data(), static_cast<unsigned>(path.size()), LIBSSH2_SFTP_LSTAT,
                                           &attrs) == 0 &&
                      (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && LIBSSH2_SFTP_S_ISLNK(attrs.permissions);
    // is_dir is the caller's word: when it is false the path goes to unlink, never to the
    // recursive removal.
    if (is_dir && !link) return delete_dir_recursive(s, path);
    if (libssh2_sftp_unlink_ex(s.sftp, path.data(), static_cast<unsigned>(path.size())) != 0) {
      return fail(fmt::format("Failed to delete file: {}", s.error()));
    }
    return {};
  });
}

namespace {

// The byte count of width × height RGBA pixels, when `bytes` is exactly that.
bool fills_picture(std::size_t bytes, std::uint32_t width, std::uint32_t height) {
  // Computed in 128 bits because the product can pass 64: 2147483648 by 2147483648 needs exactly
  // 2^64 bytes, which would wrap to 0 and match an empty buffer. A 2 by 3 picture needs 24 bytes.
  unsigned __int128 need = static_cast<unsigned __int128>(width) * 4 * height;
  return need <= UINT64_MAX && need == bytes;
}

}  // namespace

Result<void> sftp_upload(Target login, PathArg local_path, PathArg remote_path, std::optional<std::uint32_t> mode,
                         Cache state) {
  // 07777 covers the nine permission bits plus setuid, setgid and sticky. Anything above, such as
  // octal 10000, is refused before a connection is asked for, and the message shows it in octal.
  if (mode && *mode > 07777) return fail(fmt::format("Invalid file mode: {:o}", *mode));
  return velkor::sftp::upload_file(*state, login, local_path, remote_path, mode);
}

Result<void> sftp_download(Target login, PathArg remote_path, PathArg local_path,
                           std::optional<std::uint64_t> max_bytes, Cache state) {
  return velkor::sftp::download_file(*state, login, remote_path, local_path, max_bytes);
}

Result<void> sftp_upload_base64(Target login, PathArg remote_path, bridge::Bytes rgba_data, std::uint32_t width,
                                std::uint32_t height, Cache state) {
  // Data of any other length than the picture's is refused, before any connection.
  if (!fills_picture(rgba_data.size(), width, height)) return fail("Failed to create image from RGBA data");
  // Encoding also comes before the connection, so a picture that cannot be encoded costs no
  // network traffic.
  auto png = platform::png::encode_rgba(rgba_data, width, height);
  if (!png) return fail(fmt::format("PNG encode failed: {}", png.error()));
  return velkor::sftp::write_png(*state, login, remote_path, *png);
}

Result<std::string> sftp_upload_clipboard_image(Target login, Cache state, AppHandle app) {
  // Starts out as a failure, so a clipboard without a pixel reader ends in this message instead of
  // an unset result.
  Result<std::optional<platform::clipboard::Pixels>> read = fail("the clipboard cannot give pictures");
  platform::clipboard::with_clipboard(app.states(), [&](const platform::clipboard::ClipboardAccess& clip) {
    if (clip.pixels) read = clip.pixels();
  });
  if (!read) return fail(fmt::format("Failed to read clipboard image: {}", read.error()));
  // Two layers are told apart: a failed read was answered above with its reason, while a
  // successful read without a picture, or with an empty one, lands here. The order matters, since
  // *read may only be opened after the check for failure.
  if (!*read || (*read)->rgba.empty() || (*read)->width == 0 || (*read)->height == 0) {
    return fail("No image on clipboard");
  }
  const auto& pixels = **read;
  // Pixels whose length does not match the stated dimensions must not reach the encoder, which is
  // given the buffer and both sizes.
  if (!fills_picture(pixels.rgba.size(), pixels.width, pixels.height)) {
    return fail("Failed to create image from clipboard data");
  }
  auto png = platform::png::encode_rgba(pixels.rgba, pixels.width, pixels.height);
  if (!png) return fail(fmt::format("PNG encode failed: {}", png.error()));
  // Only the cache's timeouts are handed on here, not the cache itself as in the other transfers.
  return velkor::sftp::write_clip_png(login, state->timeouts(), *png);
}

void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  // sftp::Target from "host", "port", "username", "password", "keyPath".
  constexpr auto login = bridge::Key::flat_record("login");
  // Every one may wait on the network and on the account's channel guard: all run on the
  // blocking pool, answering in whatever order they finish.
  table.add<&sftp_connect>("sftp_connect", Lane::Async, keys(login, "state"));
  // Here and in the other entries the keys stand in the order of the function's parameters; a
  // change to a signature needs the same change here.
  table.add<&sftp_disconnect>("sftp_disconnect", Lane::Async, keys("host", "port", "username", "state"));
  table.add<&sftp_list_dir>("sftp_list_dir", Lane::Async, keys(login.checked_after("path"), "path", "state"));
  table.add<&sftp_create_dir>("sftp_create_dir", Lane::Async, keys(login.checked_after("path"), "path", "state"));
  table.add<&sftp_rename>("sftp_rename", Lane::Async,
                          keys(login.checked_after("newPath"), "oldPath", "newPath", "state"));
  table.add<&sftp_delete>("sftp_delete", Lane::Async, keys(login.checked_after("isDir"), "path", "isDir", "state"));

  table.add<&sftp_upload>("sftp_upload", Lane::Async,
                          keys(login.checked_after("remotePath"), "localPath", "remotePath", "mode", "state"));
  table.add<&sftp_download>("sftp_download", Lane::Async,
                            keys(login.checked_after("localPath"), "remotePath", "localPath", "maxBytes", "state"));
  table.add<&sftp_upload_base64>(
      "sftp_upload_base64", Lane::Async,
      keys(login.checked_after("height"), "remotePath", "rgbaData", "width", "height", "state"));
  table.add<&sftp_upload_clipboard_image>("sftp_upload_clipboard_image", Lane::Async, keys(login, "state", "app"));
}

}  // namespace velkor::commands::sftp
