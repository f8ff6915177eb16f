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
//
// A listener may ask for one string member of its events' payloads as bytes (listen's "bytes":
// the member's name, "data" for terminal output). A page that takes binary messages then gets
// each such event as one: 8 bytes 0xFF (no channel id: those are the page's 32-bit callback ids),
// the listener id as big-endian 64-bit, the length of a JSON head as big-endian 32-bit, the head
// [NAME,MEMBER,REST] (REST the payload without the member), then the member's UTF-8 as it is,
// neither escaped nor parsed again. Any other page, and any payload without that string member,
// gets the JSON message above.
//
// Flow: a transport that queues what it is given (the test host's WebSocket, the GTK host's way
// into the view) reports what the page has taken, so the page knows its backlog, the bytes handed
// over and not yet taken. Producers of an event wait while a page listening to it is backlogged (see
// PageHub::wait_for_room); a closed page no longer counts.
#include <atomic>
#include <chrono>
#include <condition_variable>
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
#include "host/page_json.h"

namespace velkor {
class Application;
}

namespace velkor::host {

class WindowHost;
class PageHub;

// One message's text as it leaves for a page: the whole text in `head`, or an answer written as
// text (bridge::JsonText) in `body` between the two ends of its envelope, so that an answer of
// tens of MiB is never copied into its message. A transport that sends pieces (the test host's
// WebSocket) sends the three one after another as one message; one that needs a single string
// joins them (or takes the message as one, through the conversion).
struct MessageText {
  std::string head;
  std::string body;
  std::string tail;

  MessageText() = default;
  // Not explicit: every whole text is a message.
  MessageText(std::string whole) : head(std::move(whole)) {}
  MessageText(std::string h, std::string b, std::string t)
      : head(std::move(h)), body(std::move(b)), tail(std::move(t)) {}

  std::size_t size() const { return head.size() + body.size() + tail.size(); }
  // The pieces in one string: the body's own, grown in place when it has the room.
  std::string joined() &&;
  // Not explicit either, so a transport that takes one string takes a message as it is.
  operator std::string() && { return std::move(*this).joined(); }
};

// Whether a page's transport reports what it has written (Page::written).
enum class Writes { Unreported, Reported };

// Wakes the producers that wait for pages to drain.
struct DrainSignal {
  std::mutex mu;
  std::condition_variable cv;
  void notify() {
    { std::lock_guard lock(mu); }
    cv.notify_all();
  }
};

class Page final : public EventSink, public std::enable_shared_from_this<Page> {
 public:
  using SendText = std::function<void(MessageText)>;
  using SendBinary = std::function<void(std::vector<std::uint8_t>)>;

  Page(std::string label, SendText text, SendBinary binary = nullptr, Writes writes = Writes::Unreported)
      : label_(std::move(label)),
        text_(std::move(text)),
        binary_(std::move(binary)),
        metered_(writes == Writes::Reported) {}

  const std::string& label() const { return label_; }
  void send(const Json& message);
  // A message already in its JSON text.
  void send_text(MessageText text);

  // Whether the transport carries binary messages.
  bool takes_binary() const { return static_cast<bool>(binary_); }
  // A binary message; only for a transport that takes them.
  void send_binary(std::vector<std::uint8_t> bytes);

  // Bytes handed to the transport and not yet reported taken; always 0 for a transport that
  // does not report.
  std::size_t backlog() const { return backlog_.load(std::memory_order_acquire); }
  // The transport's report: the page has taken `bytes` more of what it was handed (text or binary
  // message sizes), in the order handed over.
  void written(std::size_t bytes);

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
  const bool metered_;
  std::atomic<std::size_t> backlog_{0};
  std::shared_ptr<DrainSignal> drained_;  // set by the hub that opened the page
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

  // A page is backlogged above the high mark; its producers go on once it is at the low mark.
  // Small, because whatever waits in front of a page delays every other terminal's output on it.
  static constexpr std::size_t kBacklogHigh = 1024u << 10;
  static constexpr std::size_t kBacklogLow = 768u << 10;

  std::shared_ptr<Page> open(std::string label, Page::SendText text, Page::SendBinary binary = nullptr,
                             Writes writes = Writes::Unreported);
  void close(const Page* page);
  std::vector<std::string> labels() const;

  // One text message from `page`. Malformed messages are dropped (an invoke with an id is
  // answered with the reason).
  void receive(const std::shared_ptr<Page>& page, std::string_view text);

  // Calls `name` as `page` would, answering through `reply`. `repeated`: the keys the message
  // named twice (parse_page_json), for the arguments that refuse them.
  void invoke(const std::shared_ptr<Page>& page, std::uint64_t id, std::string name, Json args,
              const std::vector<RepeatedPath>& repeated = {});

  // Listeners of the event plug-in. `bytes_member`: the payloads' string member the page takes
  // as bytes, where it takes binary messages.
  std::uint64_t listen(const Page& page, std::string event, std::optional<std::string> target_label,
                       std::optional<std::string> bytes_member = std::nullopt);
  void unlisten(const Page& page, std::string_view event, std::uint64_t id);

  // Whether the page of window `label` listens to `event`.
  bool listens(std::string_view label, std::string_view event) const;

  // Application events reach the pages that listen to them.
  void event(std::string_view name, const Json& payload, std::optional<std::string_view> target) override;
  // True at once unless a page listening to `event` is backlogged above the high mark; then waits
  // up to `limit` until every such page is at the low mark (or closed, or no longer listening).
  bool wait_for_room(std::string_view event, std::chrono::milliseconds limit) override;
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
    std::optional<std::string> bytes_member;
  };
  Application& app_;
  WindowHost& windows_;
  mutable std::mutex mu_;
  std::map<const Page*, std::weak_ptr<Page>> pages_;
  std::map<const Page*, std::vector<Listener>> listeners_;
  std::atomic<std::uint64_t> next_listener_{1};
  std::shared_ptr<EventSink> forwarder_;
  std::shared_ptr<DrainSignal> drained_ = std::make_shared<DrainSignal>();

  // Whether a page listening to `event` has more than `mark` bytes backlogged.
  bool backlogged(std::string_view event, std::size_t mark) const;
};

// Base64 without line breaks, standard alphabet with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace velkor::host
