#pragma once
// Pages: one per window, whatever carries their messages (the window's script-message handler,
// the test host's WebSocket). Both speak the same JSON messages:
//
//   page -> core  {"t":"invoke","id":N,"cmd":NAME,"args":{...}}
//   core -> page  {"t":"reply","id":N,"ok":true,"value":V} | {"t":"reply","id":N,"ok":false,"error":TEXT}
//                 {"t":"event","event":NAME,"id":LISTENER,"payload":P}
//                 {"t":"chan","ch":ID,"index":I,"message":M} | {"t":"chan","ch":ID,"index":I,"end":true}
//                 {"t":"chan","ch":ID,"index":I,"bytes":BASE64} when the page takes no binary messages;
//                 otherwise a binary message: channel id and index as big-endian 64-bit, then the bytes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/event_sink.h"
#include "bridge/json.h"

namespace velkor {
class Application;
}

namespace velkor::host {

class WindowHost;
class PageHub;

class Page final : public EventSink, public std::enable_shared_from_this<Page> {
 public:
  using SendText = std::function<void(std::string)>;
  using SendBinary = std::function<void(std::vector<std::uint8_t>)>;

  Page(std::string label, SendText text, SendBinary binary = nullptr)
      : label_(std::move(label)), text_(std::move(text)), binary_(std::move(binary)) {}

  const std::string& label() const { return label_; }
  void send(const Json& message);

  // Channel messages created by this page come back to it alone.
  void event(std::string_view, const Json&, std::optional<std::string_view>) override {}
  void channel_message(std::uint64_t channel, std::uint64_t index, const Json& message) override;
  void channel_bytes(std::uint64_t channel, std::uint64_t index, std::span<const std::uint8_t> bytes) override;
  void channel_end(std::uint64_t channel, std::uint64_t index) override;
  // Once the hub has closed the page: its calls still queued that only read are dropped.
  bool gone() const override { return gone_.load(); }

 private:
  friend class PageHub;
  std::string label_;
  SendText text_;
  SendBinary binary_;
  std::atomic<bool> gone_{false};
  std::mutex send_mu_;  // one message at a time, whole
};

// Every open page, the event listeners they registered, and the routing of their calls:
// "plugin:..." names through the capability check to the plug-in commands, every other name to
// the command bridge.
class PageHub final : public EventSink, public std::enable_shared_from_this<PageHub> {
 public:
  PageHub(Application& app, WindowHost& windows);
  ~PageHub() override;

  // Attaches the hub to the application's events. Call once, after construction by
  // std::make_shared. Destroy the hub before the application.
  void start();

  std::shared_ptr<Page> open(std::string label, Page::SendText text, Page::SendBinary binary = nullptr);
  void close(const Page* page);
  std::vector<std::string> labels() const;

  // One text message from `page`. Malformed messages are dropped (an invoke with an id is
  // answered with the reason).
  void receive(const std::shared_ptr<Page>& page, std::string_view text);

  // Calls `name` as `page` would, answering through `reply`.
  void invoke(const std::shared_ptr<Page>& page, std::uint64_t id, std::string name, Json args);

  // Listeners of the event plug-in.
  std::uint64_t listen(const Page& page, std::string event, std::optional<std::string> target_label);
  void unlisten(const Page& page, std::string_view event, std::uint64_t id);

  // Application events reach the pages that listen to them.
  void event(std::string_view name, const Json& payload, std::optional<std::string_view> target) override;
  void channel_message(std::uint64_t, std::uint64_t, const Json&) override {}
  void channel_bytes(std::uint64_t, std::uint64_t, std::span<const std::uint8_t>) override {}
  void channel_end(std::uint64_t, std::uint64_t) override {}

  Application& app() { return app_; }
  WindowHost& windows() { return windows_; }

 private:
  struct Listener {
    std::uint64_t id;
    std::string event;
    std::optional<std::string> target;  // listens only to events sent to this window label
  };
  Application& app_;
  WindowHost& windows_;
  mutable std::mutex mu_;
  std::map<const Page*, std::weak_ptr<Page>> pages_;
  std::map<const Page*, std::vector<Listener>> listeners_;
  std::atomic<std::uint64_t> next_listener_{1};
  std::shared_ptr<EventSink> forwarder_;
};

// Base64 without line breaks, standard alphabet with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace velkor::host
