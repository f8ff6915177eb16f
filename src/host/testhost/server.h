#pragma once
// The test host's loopback door: HTTP for the interface's assets and a WebSocket at "/ipc" per
// page, both admitted only with the host's token (see admission.h).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/result.h"

namespace velkor::host {
class Page;
class PageHub;
}  // namespace velkor::host

namespace velkor::testhost {

struct AssetResponse {
  int status = 200;
  std::string mime;
  std::shared_ptr<const std::string> body;  // shared with the provider's cache, never changed
};

// Answers a request target (path and query, as sent) with an asset; misses get the entry page.
using AssetProvider = std::function<AssetResponse(std::string_view target)>;

struct ServerOptions {
  std::shared_ptr<host::PageHub> hub;  // started
  AssetProvider assets;
  std::string content_security_policy;  // sent with every answer
  // When set, asked for the policy of each answer in place of content_security_policy.
  std::function<std::string()> page_policy;
  std::string token;  // new_token() when empty
  // Called on the server's thread with each page a WebSocket opens, before its first message.
  std::function<void(const std::shared_ptr<host::Page>&)> on_page;

  // A connection whose request has not been admitted by then (counted from its accept) is closed.
  std::chrono::milliseconds admission_timeout = std::chrono::seconds(5);
  // Connections not yet admitted, at most; past this the oldest of them is closed.
  std::size_t max_unadmitted = 256;
  // How long accepting pauses after a failed accept (out of descriptors, above all).
  std::chrono::milliseconds accept_pause = std::chrono::milliseconds(100);
  // A page is closed when a message reaches it while more than this waits unwritten before it.
  std::size_t page_queue_limit = std::size_t{128} << 20;
};

class Server {
 public:
  // Listening on 127.0.0.1 at a port the system picks, serving from a thread of its own.
  static Result<std::unique_ptr<Server>> start(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;

  // Closes the listener and every connection (their pages close), joins the thread and lets go of
  // the hub. Idempotent.
  void stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velkor::testhost
