/*
 * Finds the helper file and its listed SHA-256 in a local directory, and puts that file under
 * .velkor in a host's home directory unless a matching one is there. An artifact from
 * resolve_bundled_artifact goes to provision, which compares the host's hash, uploads over SFTP to
 * a .part name, renames it and hashes the result again. With no host set, the local path is
 * returned and nothing is copied. Digests from both the list and the host are lowercased when
 * parsed, so plain string comparison is enough.
 */
#include "simulator_preview/provision.h"

#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ssh/ssh.h"
#include "text/text.h"

namespace velkor::simulator_preview::provision {

namespace fs = std::filesystem;

void to_json(Json& j, const ProvisionOutcome& o) {
  j = Json::object();
  j["path"] = o.path;
  j["sha256"] = o.sha256;
  j["uploaded"] = o.uploaded;
  j["skippedCached"] = o.skipped_cached;
  j["bytes"] = o.bytes;
}

namespace {

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// An empty file gives an empty string, not an error: copying no characters sets the fail bit on
// ss, which isn't checked.
Result<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}: {}", p.string(), std::strerror(errno)));
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::unexpected(fmt::format("cannot read {}: {}", p.string(), std::strerror(errno)));
  return ss.str();
}

// Lets SftpClient talk over an SSH stream. It owns the stream and closes it on destruction, so it
// must outlive the client that uses it.
class StreamLink final : public ByteLink {
 public:
  explicit StreamLink(transport::Stream s) : s_(std::move(s)) {}
  ~StreamLink() override { s_.close(); }
  Result<void> write(std::string_view b) override { return s_.write(b); }
  Result<std::string> read(std::chrono::milliseconds wait) override {
    for (;;) {
      auto c = s_.next_chunk(wait);
      if (c.kind == transport::ChunkKind::End) return std::unexpected(std::string("the SFTP channel closed"));
      // Stderr text must not reach the SFTP parser, which expects only protocol bytes. Each
      // skipped chunk starts a new wait of the full length.
      if (c.kind == transport::ChunkKind::Err) continue;  // the server's own stderr
      return std::move(c.bytes);
    }
  }

 private:
  transport::Stream s_;
};

}  // namespace

// For an executable at /opt/v/app this gives /opt/v/scrcpy, then /opt/v/assets/scrcpy. If the link
// can't be read the list is empty.
std::vector<fs::path> default_helper_dirs() {
  std::vector<fs::path> out;
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    out.push_back(exe.parent_path() / "scrcpy");
    out.push_back(exe.parent_path() / "assets" / "scrcpy");
  }
  return out;
}

// Reads lines of a digest followed by a file name, where the name may carry the "*" that sha256sum
// puts before binary files. Blank lines, "#" lines and those without a 64-digit hex first word are
// skipped. If a name is listed twice, the last entry wins.
std::optional<std::string> digest_for(std::string_view list, std::string_view name) {
  std::optional<std::string> found;
  std::size_t at = 0;
  // The bound includes size() so that text ending in a newline is handled: for a 70-byte list with
  // its newline at 69, at becomes 70, substr gives an empty line and the loop breaks.
  while (at <= list.size()) {
    auto nl = list.find('\n', at);
    auto line = list.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    if (!line.empty() && !line.starts_with("#")) {
      auto words = text::split_words(line);
      if (words.size() >= 2 && is_hex64(words[0])) {
        std::string_view file = words[1];
        while (file.starts_with("*")) file.remove_prefix(1);
        if (file == name) found = text::ascii_lower(words[0]);
      }
    }
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return found;
}

// The first directory holding both files decides. Once it is chosen, a read failure or an unlisted
// name is an error, and later directories aren't tried.
Result<HelperArtifact> resolve_bundled_artifact(const std::vector<fs::path>& candidates) {
  std::vector<fs::path> dirs;
  for (const auto& c : candidates) {
    if (std::find(dirs.begin(), dirs.end(), c) == dirs.end()) dirs.push_back(c);
  }
  std::vector<std::string> missing;
  for (const auto& d : dirs) {
    const auto helper = d / std::string(kHelperName);
    const auto list = d / std::string(kDigestList);
    std::error_code e1, e2;
    if (!fs::exists(helper, e1) || !fs::exists(list, e2)) {
      missing.push_back(d.string());
      continue;
    }
    auto content = read_whole(helper);
    if (!content) return std::unexpected(content.error());
    auto sums = read_whole(list);
    if (!sums) return std::unexpected(sums.error());
    auto digest = digest_for(*sums, kHelperName);
    if (!digest) return std::unexpected(fmt::format("{} does not list {}", list.string(), kHelperName));
    return HelperArtifact{std::string(kHelperName), std::move(*content), *digest, helper.string()};
  }
  std::string joined;
  for (const auto& m : missing) joined += (joined.empty() ? "" : ", ") + m;
  return std::unexpected(fmt::format("bundled scrcpy-server not found \u2014 {} and {} were not found in: {}",
                                     kHelperName, kDigestList, joined));
}

std::string host_jar_path(std::string_view home, std::string_view name) {
  while (home.ends_with("/")) home.remove_suffix(1);
  return fmt::format("{}/.velkor/{}", home, name);
}

std::optional<std::string> parse_hash_output(std::string_view output) {
  auto words = text::split_words(output);
  if (words.empty() || !is_hex64(words[0])) return std::nullopt;
  return text::ascii_lower(words[0]);
}

// An error means the command could not be run; an empty optional means the host gave no hash, as
// for a missing file. The final "|| true" keeps that case from ending in a failing exit status.
Result<std::optional<std::string>> remote_sha256(const transport::HostTarget& host, const std::string& path,
                                                 std::chrono::milliseconds timeout) {
  const auto p = text::shell_quote(path);
  auto out = transport::exec_with_timeout(
      host, fmt::format("shasum -a 256 {0} 2>/dev/null || sha256sum {0} 2>/dev/null || true", p), timeout);
  if (!out) return std::unexpected(out.error());
  return parse_hash_output(*out);
}

Result<ProvisionOutcome> provision(const transport::HostTarget& host, const HelperArtifact& a, bool force,
                                   std::chrono::milliseconds timeout) {
  const std::uint64_t size = a.content.size();
  if (!host) return ProvisionOutcome{a.local_path, a.expected_sha256, false, true, size};
  // One provision of a host at a time.
  auto lock = transport::connection_lock(host, "provision");
  // Held until return, final hash check included, so a second unforced caller for the same host
  // waits and then finds the finished file.
  std::lock_guard one(*lock);
  auto home_out = transport::exec_with_timeout(host, "printf %s \"$HOME\"", timeout);
  if (!home_out) return std::unexpected(home_out.error());
  const auto home = std::string(text::trim(*home_out));
  if (home.empty() || !home.starts_with("/")) {
    return std::unexpected(fmt::format("could not resolve the remote home directory (got '{}')", home));
  }
  // Trimmed the same way as in host_jar_path, so the folder made below is the helper's parent:
  // "/home/u/" gives "/home/u/.velkor", and "/" gives "/.velkor".
  std::string_view h = home;
  while (h.ends_with("/")) h.remove_suffix(1);
  const auto helper = host_jar_path(home, a.file_name);
  const auto folder = fmt::format("{}/.velkor", h);
  const auto part = helper + ".part";
  if (!force) {
    auto have = remote_sha256(host, helper, timeout);
    if (!have) return std::unexpected(have.error());
    if (*have && **have == a.expected_sha256) return ProvisionOutcome{helper, **have, false, true, size};
  }
  {
    // This block's end closes the SFTP channel before the hash is taken.
    auto stream = transport::open_sftp_stream(host);
    if (!stream) return std::unexpected(stream.error());
    StreamLink link(std::move(*stream));
    auto sftp = SftpClient::start(link);
    if (!sftp) return std::unexpected("SFTP session failed: " + sftp.error());
    // The result is dropped because a folder that is still missing makes open_write fail, and that
    // error is reported.
    if (!sftp->exists(folder)) (void)sftp->mkdir(folder);
    auto handle = sftp->open_write(part);
    if (!handle) return std::unexpected(fmt::format("SFTP create {} failed: {}", part, handle.error()));
    if (auto w = sftp->write_all(*handle, a.content); !w) {
      return std::unexpected(fmt::format("SFTP upload to {} failed: {}", part, w.error()));
    }
    // A server may report a failed write only at close, so this is checked before the rename.
    if (auto c = sftp->close(*handle); !c)
      return std::unexpected(fmt::format("SFTP flush of {} failed: {}", part, c.error()));
    // SFTP version 3 rename fails when the target exists, so the old helper goes first, and only
    // once the new one is fully written.
    if (sftp->exists(helper)) (void)sftp->remove(helper);
    if (auto r = sftp->rename(part, helper); !r) {
      return std::unexpected(fmt::format("SFTP rename {} -> {} failed: {}", part, helper, r.error()));
    }
  }
  auto got = remote_sha256(host, helper, timeout);
  if (!got) return std::unexpected(got.error());
  if (!*got) {
    return std::unexpected(
        fmt::format("scrcpy-server was uploaded to {} but the host reported no hash for it", helper));
  }
  // A mismatched file is removed from its final path before the error is returned.
  if (**got != a.expected_sha256) {
    (void)transport::exec_with_timeout(host, "rm -f " + text::shell_quote(helper), timeout);
    return std::unexpected(fmt::format("scrcpy-server upload verification failed at {}: host hash {} != expected {}",
                                       helper, **got, a.expected_sha256));
  }
  return ProvisionOutcome{helper, **got, true, false, size};
}

}  // namespace velkor::simulator_preview::provision
