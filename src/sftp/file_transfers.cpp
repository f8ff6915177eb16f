// Transfers between this machine and an SSH host, and pictures written there as PNG files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "platform/files/files.h"
#include "sftp/sftp.h"

namespace velkor::sftp {

namespace {

// One buffer a transfer, reused for every chunk. libssh2 pipelines only the requests of one call,
// so an 8 KiB buffer waits a round trip per 8 KiB: 256 KiB is where the benchmark
// (bench/README.md, `velkor_sftp_bench`) stopped gaining.
constexpr std::size_t kCopyBuffer = 256 * 1024;

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::string local_failure(const platform::ReplaceFailure& f) {
  return f.error ? fmt::format("{} (os error {})", f.reason, f.error) : f.reason;
}

Result<void> write_whole(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    if (n == 0) return fail("failed to write whole buffer");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> write_png_on(const Sftp& s, const std::string& path, const std::vector<std::uint8_t>& png) {
  auto written = replace_file(s, path, [&](const RemoteWriter& w) {
    return w.write(std::span(reinterpret_cast<const char*>(png.data()), png.size()));
  });
  if (written) return {};
  if (written.error().step == ReplaceStep::Create) {
    return fail(fmt::format("Failed to create remote file: {}", written.error().reason));
  }
  return fail(fmt::format("Failed to write file: {}", written.error().reason));
}

// How far a file may grow past the size it had when a transfer began. Files of /proc report a
// size of 0 and still have a little to read; a file that goes on giving (a log being written
// fast, /proc's pagemap) ends the transfer with an error instead of running for ever.
constexpr std::uint64_t kGrowthAllowance = 1u << 20;

// "64 MiB" for a cap of whole mebibytes, as the local reads word it; bytes otherwise.
std::string larger_than(std::uint64_t cap) {
  constexpr std::uint64_t kMiB = 1u << 20;
  if (cap >= kMiB && cap % kMiB == 0) return fmt::format("the file is larger than {} MiB", cap / kMiB);
  return fmt::format("the file is larger than {} bytes", cap);
}

std::string grew_past(std::uint64_t limit) {
  return fmt::format("the file grew past {} bytes while it was copied", limit);
}

// A local source must be a regular file, opened without blocking (a FIFO would wait in open()
// for a writer for ever) and its type read from the open descriptor, as read_regular_file does.
Result<platform::UniqueFd> open_local_source(const std::string& path, std::uint64_t& size) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

std::uint64_t epoch_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

Result<void> upload_file(SftpState& state, const Target& target, const std::string& local_path,
                         const std::string& remote_path, std::optional<std::uint32_t> mode) {
  // Checked before the account's guard is taken: a source that cannot be sent holds nobody up.
  std::uint64_t size = 0;
  auto local = open_local_source(local_path, size);
  if (!local) return fail(fmt::format("Failed to open local file: {}", local.error()));
  const std::uint64_t limit = size + kGrowthAllowance;
  return use_sftp(state, target, [&](const Sftp& s) -> Result<void> {
    const auto copy = [&](const RemoteWriter& w) -> Result<void> {
      auto buf = std::make_unique<char[]>(kCopyBuffer);
      std::uint64_t sent = 0;
      for (;;) {
        ssize_t n = ::read(local->get(), buf.get(), kCopyBuffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error(errno));
        if (n == 0) return {};
        sent += static_cast<std::uint64_t>(n);
        if (sent > limit) return fail(grew_past(limit));
        if (auto r = w.write(std::span<const char>(buf.get(), static_cast<std::size_t>(n))); !r) return r;
      }
    };
    // With a mode the file is new, created exclusively with it (attachments under the host's
    // /tmp); without one an existing file is replaced as before.
    auto copied =
        mode ? create_new_file(s, remote_path, static_cast<long>(*mode), copy) : replace_file(s, remote_path, copy);
    if (copied) return {};
    if (copied.error().step == ReplaceStep::Create) {
      return fail(fmt::format("Failed to create remote file: {}", copied.error().reason));
    }
    return fail(fmt::format("Failed to upload file: {}", copied.error().reason));
  });
}

Result<void> download_file(SftpState& state, const Target& target, const std::string& remote_path,
                           const std::string& local_path, std::optional<std::uint64_t> max_bytes) {
  return use_sftp(state, target, [&](const Sftp& s) -> Result<void> {
    // Only a regular file is read (a link to one is): /dev/zero or a FIFO would never end, and
    // opening a FIFO would hold the host's SFTP server itself.
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (libssh2_sftp_stat_ex(s.sftp, remote_path.data(), static_cast<unsigned>(remote_path.size()), LIBSSH2_SFTP_STAT,
                             &attrs) != 0) {
      return fail(fmt::format("Failed to open remote file: {}", s.error()));
    }
    if ((attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && !LIBSSH2_SFTP_S_ISREG(attrs.permissions)) {
      return fail("Failed to open remote file: not a regular file");
    }
    const std::uint64_t size = (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) ? attrs.filesize : 0;
    if (max_bytes && size > *max_bytes) {
      return fail(fmt::format("Failed to download file: {}", larger_than(*max_bytes)));
    }
    std::uint64_t limit = size + kGrowthAllowance;
    if (max_bytes) limit = std::min(limit, *max_bytes);
    LIBSSH2_SFTP_HANDLE* remote =
        libssh2_sftp_open_ex(s.sftp, remote_path.data(), static_cast<unsigned>(remote_path.size()), LIBSSH2_FXF_READ,
                             0644, LIBSSH2_SFTP_OPENFILE);
    if (!remote) return fail(fmt::format("Failed to open remote file: {}", s.error()));
    std::unique_ptr<LIBSSH2_SFTP_HANDLE, decltype(&libssh2_sftp_close_handle)> owned(remote, libssh2_sftp_close_handle);
    // Beside the target and renamed over it: a failure midway leaves the old file as it was.
    auto copied = platform::replace_file_with(
        std::filesystem::path(local_path),
        [&](int fd) -> Result<void> {
          auto buf = std::make_unique<char[]>(kCopyBuffer);
          std::uint64_t got = 0;
          for (;;) {
            ssize_t n = libssh2_sftp_read(remote, buf.get(), kCopyBuffer);
            if (n < 0) return fail(s.message());
            if (n == 0) return {};
            got += static_cast<std::uint64_t>(n);
            if (got > limit) {
              if (max_bytes && limit == *max_bytes) {
                return fail(larger_than(*max_bytes));
              }
              return fail(grew_past(limit));
            }
            if (auto r = write_whole(fd, buf.get(), static_cast<std::size_t>(n)); !r) return r;
          }
        },
        0666 & ~platform::current_umask());
    if (copied) return {};
    if (copied.error().creating)
      return fail(fmt::format("Failed to create local file: {}", local_failure(copied.error())));
    return fail(fmt::format("Failed to download file: {}", local_failure(copied.error())));
  });
}

Result<void> write_png(SftpState& state, const Target& target, const std::string& path,
                       const std::vector<std::uint8_t>& png) {
  return use_sftp(state, target, [&](const Sftp& s) { return write_png_on(s, path, png); });
}

Result<std::string> write_clip_png(const Target& target, const Timeouts& timeouts,
                                   const std::vector<std::uint8_t>& png) {
  // A session of its own for this one call, closed with it.
  auto session = open_session(target, timeouts);
  if (!session) return fail(session.error());
  std::string path;
  auto used = use_sftp(**session, [&](const Sftp& s) -> Result<void> {
    // Another user of the host must neither guess the name nor read the picture.
    auto written = write_new_file(s, fmt::format("/tmp/tarnix_clip_{}", epoch_ms()), png, 0600);
    if (!written) return fail(written.error());
    path = std::move(*written);
    return {};
  });
  if (!used) return fail(used.error());
  return path;
}

}  // namespace velkor::sftp
