#pragma once
// The loopback bridge of the control panel's helper: a TCP listener on 127.0.0.1 whose port and
// token lie in "cp-ipc.json" beside the settings database. A client that presents the token gets
// one request served per connection: the saved secret of an SSH connection, or a call to the
// Pandrel control panel made with the URL and API key the user saved here.
//
// The bridge is an engine: the key read and the HTTP client belong to command groups, so the
// composition lends them as functions (`PanelAccess`).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/app_handle.h"
#include "bridge/result.h"

namespace velkor::db {
class Connection;
}

namespace velkor::cp_ipc {

inline constexpr const char* kDescriptorFile = "cp-ipc.json";
// Connections served at once; a further one is told the bridge is busy.
inline constexpr std::uint32_t kMaxInFlight = 8;
// Busy answers being given at once; a connection past them is closed unanswered.
inline constexpr std::uint32_t kMaxBusyInFlight = 8;
// The longest request line, its line feed counted.
inline constexpr std::size_t kMaxLine = 65'536;

// One call to the control panel as the HTTP client is to send it.
struct SiteCall {
  std::string url;
  std::string method;
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
};

// The panel's answer, any status.
struct SiteResponse {
  std::uint16_t status = 0;
  std::string body;
};

struct PanelAccess {
  using LoadKey = std::function<std::optional<std::string>(db::Connection& conn)>;
  using Execute = std::function<Result<SiteResponse>(const SiteCall& call, std::chrono::milliseconds limit)>;
  // The saved API key; the caller holds the lock of `conn`.
  LoadKey load_api_key;
  // One call that ends, answered or not, within `limit`; an error text when no answer was had.
  Execute execute;
};

// Every wait of the bridge; tests shorten them. Each is one deadline for the whole step, never a
// limit per read or write, so a client trickling bytes cannot stretch it.
struct Limits {
  // From the accept to the request line's end.
  std::chrono::milliseconds request_time{5'000};
  // For the whole reply.
  std::chrono::milliseconds write_time{10'000};
  // A busy answer must leave at once, whatever the client does.
  std::chrono::milliseconds busy_read_time{250};
  std::chrono::milliseconds busy_write_time{1'000};
  std::chrono::milliseconds call_limit{30'000};
};

struct Bridge;

// The running bridge, kept among the shared states. Releasing it stops the bridge as
// remove_descriptor() does.
class CpIpcState {
 public:
  CpIpcState(std::filesystem::path data_dir, std::shared_ptr<Bridge> bridge)
      : data_dir_(std::move(data_dir)), bridge_(std::move(bridge)) {}
  ~CpIpcState();
  CpIpcState(const CpIpcState&) = delete;
  CpIpcState& operator=(const CpIpcState&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path descriptor() const { return data_dir_ / kDescriptorFile; }

 private:
  friend void remove_descriptor(CpIpcState& state);
  std::filesystem::path data_dir_;
  std::shared_ptr<Bridge> bridge_;  // shared with the accept thread
};

// Binds 127.0.0.1 on a port the system picks, writes the descriptor {port, token, pid, version}
// into `data_dir` (made when missing) and starts the accept thread "cp-ipc". Every start has a
// new port and token and overwrites an earlier run's descriptor.
Result<std::shared_ptr<CpIpcState>> start(AppHandle app, std::filesystem::path data_dir, PanelAccess panel,
                                          Limits limits = {});

// Stops the bridge and deletes its descriptor; a second call does nothing more.
void remove_descriptor(CpIpcState& state);

// `text` with each API-key header, bearer token and "token=" value, from its marker up to the
// next double quote, line feed or closing brace, replaced by "[redacted]". Markers are found
// whatever their ASCII case: HTTP header names and schemes are case-insensitive.
std::string redact_secrets(std::string_view text);

}  // namespace velkor::cp_ipc
