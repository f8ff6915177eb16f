#pragma once
// What the bridge's tests and benchmark share: the fake control panel (tests/support/fake_panel.py) and a
// client that finds the bridge as the control panel's helper does, through its descriptor.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/app_handle.h"
#include "cp_ipc/cp_ipc.h"
#include "support/python_peer.h"

namespace velkor::test {

class FakePanel : public PythonPeer {
 public:
  FakePanel();

  // Each route: {method, path, status, body, delay_ms, content_type}.
  void routes(const nlohmann::json& list) const;
  // The requests it took so far: method, path (with query), headers, body, closed.
  nlohmann::json log() const;
  void clear_log() const;
};

struct Descriptor {
  std::uint16_t port = 0;
  std::string token;
  std::string text;  // the file as written
};
std::optional<Descriptor> read_descriptor(const std::filesystem::path& file);

// What came back on one connection: the bytes up to the bridge's close, and whether it closed
// at all within the wait.
struct Exchange {
  std::string reply;
  bool closed = false;
};
// Connects to 127.0.0.1:`port`, sends `bytes`, shuts its sending side when `shut_write`, and
// reads until the bridge closes or `wait` passes.
Exchange exchange(std::uint16_t port, std::string_view bytes, bool shut_write = false,
                  std::chrono::milliseconds wait = std::chrono::seconds(30));
// A connected socket that has sent nothing yet; -1 on failure.
int connect_to(std::uint16_t port);
// Reads until the peer closes or `wait` passes.
Exchange read_to_close(int fd, std::chrono::milliseconds wait);

// One request line; the reply parsed (null when none came or it was no JSON).
nlohmann::ordered_json request(std::uint16_t port, const nlohmann::json& req);

// A bridge over its own settings database (the full schema, in memory) and folder.
struct TestBridge {
  explicit TestBridge(const std::filesystem::path& dir, cp_ipc::Limits limits = {});
  std::shared_ptr<AppShared> shared;
  std::shared_ptr<cp_ipc::CpIpcState> state;
  Descriptor descriptor;
  // Runs SQL on the settings database.
  void sql(const std::string& statements) const;
  std::optional<std::string> setting(const std::string& key) const;
  nlohmann::ordered_json call(nlohmann::json req) const;  // with the right token filled in
};

}  // namespace velkor::test
