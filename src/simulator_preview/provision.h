#pragma once
// The Android preview helper (the scrcpy server jar) and its digest, found beside the
// executable, and a byte-identical copy of it on the preview host: on this machine the file
// itself; on an SSH host "<home>/.velkor/scrcpy-server-v5.0.1", reused when its digest matches,
// else uploaded over our own SFTP client on a channel of the borrowed connection and verified.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.h"
#include "bridge/result.h"
#include "simulator_preview/transport.h"

namespace velkor::simulator_preview::provision {

inline constexpr std::string_view kHelperName = "scrcpy-server-v5.0.1";
inline constexpr std::string_view kHelperVersion = "5.0.1";
inline constexpr std::string_view kDigestList = "SHA256SUMS.txt";

struct HelperArtifact {
  std::string file_name;
  std::string content;
  std::string expected_sha256;
  std::string local_path;
};

struct ProvisionOutcome {
  std::string path;
  std::string sha256;
  bool uploaded = false;
  bool skipped_cached = false;
  std::uint64_t bytes = 0;
};
void to_json(Json& j, const ProvisionOutcome& o);

// "<exe dir>/scrcpy", "<exe dir>/assets/scrcpy": there is no resource folder apart from them here.
std::vector<std::filesystem::path> default_helper_dirs();
Result<HelperArtifact> resolve_bundled_artifact(const std::vector<std::filesystem::path>& candidates);

// The digest list's entry for `name`, as sha256sum and shasum write the list.
std::optional<std::string> digest_for(std::string_view list, std::string_view name);
std::string host_jar_path(std::string_view home, std::string_view name);
std::optional<std::string> parse_hash_output(std::string_view output);
Result<std::optional<std::string>> remote_sha256(const transport::HostTarget& host, const std::string& path,
                                                 std::chrono::milliseconds timeout);

// Null host: this machine. One provision of a host at a time: two at once would share the
// temporary file, and the second's verification could remove the first's good copy.
Result<ProvisionOutcome> provision(const transport::HostTarget& host, const HelperArtifact& artifact, bool force,
                                   std::chrono::milliseconds host_timeout = transport::kExecTimeout);

// ---- the SFTP client -----------------------------------------------------------------------

// The bytes an SFTP session runs on: a channel of the borrowed connection, or (in tests) a pipe
// to a local sftp-server.
class ByteLink {
 public:
  virtual ~ByteLink() = default;
  virtual Result<void> write(std::string_view bytes) = 0;
  // Bytes, an empty text when nothing came within `wait`, or the link's end as an error.
  virtual Result<std::string> read(std::chrono::milliseconds wait) = 0;
};

struct SftpLimits {
  std::uint64_t max_packet = 262'144;
  std::uint64_t max_write = 0;  // 0: the packet length less the write's header
  std::uint64_t max_handles = 0;
};

// Version 3, as OpenSSH's sftp-server speaks it; OpenSSH's limits extension is asked for and
// kept. Every request but the writes waits `reply_wait` for its answer; at most 8 writes wait
// for theirs at a time, each as long as the server keeps answering within 60 s. Failures are the
// server's message or the link's.
class SftpClient {
 public:
  static Result<SftpClient> start(ByteLink& link, std::chrono::milliseconds reply_wait = std::chrono::seconds(10));
  const SftpLimits& limits() const { return limits_; }
  bool has_extension(std::string_view name) const;

  // Whether the path exists; a failed query counts as "no".
  bool exists(const std::string& path);
  Result<void> mkdir(const std::string& path);
  Result<std::string> open_write(const std::string& path);  // WRITE|CREAT|TRUNC, no attributes
  Result<void> write_all(const std::string& handle, std::string_view data);
  Result<void> close(const std::string& handle);
  Result<void> remove(const std::string& path);
  Result<void> rename(const std::string& from, const std::string& to);

 private:
  struct Reply {
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    std::string body;  // after the id
  };
  SftpClient(ByteLink& link, std::chrono::milliseconds wait) : link_(&link), wait_(wait) {}
  Result<void> send(std::uint8_t type, std::uint32_t id, std::string_view body);
  Result<Reply> receive(std::optional<std::chrono::milliseconds> wait);
  Result<Reply> request(std::uint8_t type, std::string_view body);
  Result<void> status_ok(const Reply& r);

  ByteLink* link_;
  std::chrono::milliseconds wait_;
  std::string in_;
  std::uint32_t next_id_ = 1;
  SftpLimits limits_;
  std::vector<std::string> extensions_;
};

}  // namespace velkor::simulator_preview::provision
