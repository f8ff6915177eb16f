#pragma once
// Self-update: read the update feed, download the new executable, verify its minisign
// signature against the built-in public key and put it in place of the running executable.
// Endpoint, key and target are parameters, so the same code runs against a feed of our own
// in tests and against the product's feed in the product.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/json.h"
#include "bridge/result.h"

namespace velkor::updater {

struct HttpOptions {
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds total_timeout{900};
  // Plain http is refused unless this is set; only tests serving 127.0.0.1 set it.
  bool allow_insecure_http = false;
  // With allow_insecure_http: plain http to 127.0.0.1 only, and a redirect only to https, so a
  // feed of the test host's own cannot send the download anywhere else in the clear.
  bool insecure_http_loopback_only = false;
};

// The feed's offer for this platform, when it is newer than the running version.
struct Update {
  std::string version;
  std::string current_version;
  std::string date;  // the feed's pub_date, as written
  std::string body;  // the release notes
  std::string url;
  std::string signature;  // base64 of a minisign signature file
};

// What the page sees of an update: {version, currentVersion, date, body}.
Json update_json(const Update& update);

// The feed's key for this platform, e.g. "linux-x86_64".
std::string_view platform_key();

// -1, 0 or 1 by semantic-version precedence; a leading "v" is accepted. Fails on a version
// that is not MAJOR.MINOR.PATCH with optional pre-release and build parts.
Result<int> compare_versions(std::string_view a, std::string_view b);

// Reads the feed at `endpoint`. None when its version is not newer than `current_version`.
Result<std::optional<Update>> check(std::string_view endpoint, std::string_view current_version,
                                    const HttpOptions& http = {});

// The feed's offer, from the feed's text; none when it is not newer than `current_version`.
Result<std::optional<Update>> parse_feed(std::string_view text, std::string_view current_version);

// Verifies `data` against a minisign signature (base64 of the signature file) made by the key
// (base64 of the public-key file). Both the pure ("Ed") and the prehashed ("ED") forms are
// accepted; the trusted comment is verified too.
Result<void> verify_minisign(std::string_view pubkey_b64, std::span<const std::uint8_t> data,
                             std::string_view signature_b64);

// The same check fed chunk by chunk as a download arrives. The prehashed form hashes each chunk
// at once, so the check at the end makes no second pass over a large file; the pure form signs
// the data itself and is checked over the whole of it at the end. A key or signature that
// cannot serve fails at the start, before anything is downloaded.
class MinisignVerifier {
 public:
  static Result<MinisignVerifier> start(std::string_view pubkey_b64, std::string_view signature_b64);
  MinisignVerifier(MinisignVerifier&&) noexcept;
  MinisignVerifier& operator=(MinisignVerifier&&) noexcept;
  ~MinisignVerifier();

  void update(std::span<const std::uint8_t> chunk);
  // `whole` is everything that was fed, in order.
  Result<void> finish(std::span<const std::uint8_t> whole);

 private:
  struct State;
  explicit MinisignVerifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

struct Progress {
  enum class Kind { Started, Progress, Finished };
  Kind kind;
  std::optional<std::uint64_t> content_length;  // Started: none when the server did not say
  std::uint64_t chunk_length = 0;               // Progress
};

// The channel message for a progress step: {event:"Started", data:{contentLength}} (null when
// unknown),
// {event:"Progress", data:{chunkLength}}, {event:"Finished"}.
Json progress_json(const Progress& progress);

using ProgressFn = std::function<void(const Progress&)>;

// Downloads the update, verifies it and replaces `target` with it (a temporary file in the same
// folder, with the target's mode, renamed over it). Nothing is written unless the signature
// verifies.
Result<void> download_and_install(const Update& update, std::string_view pubkey_b64,
                                  const std::filesystem::path& target, const ProgressFn& progress,
                                  const HttpOptions& http = {});

// The file of the running executable.
Result<std::filesystem::path> running_executable();

}  // namespace velkor::updater
