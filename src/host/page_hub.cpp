/*
 * Carries traffic between the web pages and the application. A page's text is parsed, routed to a
 * plug-in handler or the command dispatcher, and answered under the id the page chose. Application
 * events come in through a forwarder and fan out to the pages that listen for them, as JSON text
 * or as binary frames. Metered pages count the bytes still to be written, and producers can wait
 * until that backlog shrinks. The hub must be owned by a shared_ptr before start() is called, and
 * close() ends a page's part in all of this.
 */
#include "host/page_hub.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "bridge/command_table.h"
#include "lib/application.h"
#include "host/page_json.h"
#include "host/message_text.h"
#include "host/plugins/plugins.h"

namespace velkor::host {

namespace {

Json reply_message(std::uint64_t id, Result<Json> r) {
  Json m{{"t", "reply"}, {"id", id}, {"ok", r.has_value()}};
  if (r) m["value"] = std::move(*r);
  else m["error"] = std::move(r.error());
  return m;
}

// {"t":"reply","id":N,"ok":true,"value":V}, with V the answer's own text moved in, not copied:
// the same bytes the value's tree would have been written as.
MessageText reply_text(std::uint64_t id, Result<bridge::Answer>&& r) {
  if (r) {
    if (auto* text = std::get_if<bridge::JsonText>(&*r)) {
      std::string head = "{\"t\":\"reply\",\"id\":";
      head += std::to_string(id);
      head += ",\"ok\":true,\"value\":";
      return MessageText(std::move(head), std::move(*text).take(), "}");
    }
    return json_text(reply_message(id, std::move(std::get<Json>(*r))));
  }
  // A failed answer is wrapped anew because its Result type differs from the one reply_message()
  // takes; the error text is moved along.
  return json_text(reply_message(id, fail(std::move(r.error()))));
}

// Built on first use; the language makes other threads wait while the first caller fills it.
plugins::PluginTable& plugin_table() {
  static plugins::PluginTable table = [] {
    plugins::PluginTable t;
    plugins::register_all(t);
    return t;
  }();
  return table;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The exact length, as every started group of three bytes gives four characters: 4 bytes give (4
  // + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The bytes 4D 61 6E form 0x4D616E, which splits into 19, 22, 5 and 46, giving "TWFu". Adding to
  // i, rather than subtracting from the size, keeps the test right for empty input.
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  // One byte over gives two characters and two pad signs, so 4D becomes "TQ==". Two bytes over
  // give three and one, so 4D 61 becomes "TWE=".
  if (i + 1 == bytes.size()) {
    std::uint32_t v = bytes[i] << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (i + 2 == bytes.size()) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out += "=";
  }
  return out;
}

void Page::send(const Json& message) { send_text(json_text(message)); }

// Uses the message up. A text held in the head alone is moved out without a copy; otherwise the
// pieces are joined inside the body's buffer, which is likely the largest.
std::string MessageText::joined() && {
  if (body.empty() && tail.empty()) return std::move(head);
  body.insert(0, head);
  body += tail;
  head.clear();
  tail.clear();
  return std::move(body);
}

// The bytes are counted before the text is handed over, since written() may report them at once
// and the unsigned count would wrap below zero. The lock spans both steps, so messages from
// several threads reach the sender one at a time.
void Page::send_text(MessageText text) {
  std::lock_guard lock(send_mu_);
  if (metered_) backlog_.fetch_add(text.size(), std::memory_order_acq_rel);
  text_(std::move(text));
}

// Waiters are woken only by the write that crosses the low mark: from 10 above it, a write of 30
// notifies, and the next one does not. The reported sizes must add up to no more than was counted
// on sending.
void Page::written(std::size_t bytes) {
  if (!metered_) return;
  std::size_t before = backlog_.fetch_sub(bytes, std::memory_order_acq_rel);
  std::size_t after = before - bytes;
  if (before > PageHub::kBacklogLow && after <= PageHub::kBacklogLow && drained_) drained_->notify();
}

void Page::channel_message(std::uint64_t channel, std::uint64_t index, const Json& message) {
  send(Json{{"t", "chan"}, {"ch", channel}, {"index", index}, {"message", message}});
}

// A page without binary messages gets the bytes as base64 inside a JSON message. Otherwise the
// frame is the channel and the index, eight bytes each with the highest first, and then the data.
// Channel 258 starts the frame with 0 0 0 0 0 0 1 2.
void Page::channel_bytes(std::uint64_t channel, std::uint64_t index, std::span<const std::uint8_t> bytes) {
  if (!binary_) {
    send(Json{{"t", "chan"}, {"ch", channel}, {"index", index}, {"bytes", base64_encode(bytes)}});
    return;
  }
  std::vector<std::uint8_t> frame(16 + bytes.size());
  for (int i = 0; i < 8; ++i) {
    frame[i] = static_cast<std::uint8_t>(channel >> (56 - 8 * i));
    frame[8 + i] = static_cast<std::uint8_t>(index >> (56 - 8 * i));
  }
  std::copy(bytes.begin(), bytes.end(), frame.begin() + 16);
  send_binary(std::move(frame));
}

// Shares its lock and backlog with send_text(), so text and binary messages keep one common order.
// The whole frame counts, header included.
void Page::send_binary(std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(send_mu_);
  if (metered_) backlog_.fetch_add(bytes.size(), std::memory_order_acq_rel);
  binary_(std::move(bytes));
}

void Page::channel_end(std::uint64_t channel, std::uint64_t index) {
  send(Json{{"t", "chan"}, {"ch", channel}, {"index", index}, {"end", true}});
}

PageHub::PageHub(Application& app, WindowHost& windows) : app_(app), windows_(windows) {}

namespace {
// The application's events reach the hub through this, so the application never keeps the
// hub alive.
struct HubForwarder final : EventSink {
  std::weak_ptr<PageHub> hub;
  explicit HubForwarder(std::weak_ptr<PageHub> h) : hub(std::move(h)) {}
  void event(std::string_view name, const Json& payload, std::optional<std::string_view> target) override {
    if (auto h = hub.lock()) h->event(name, payload, target);
  }
  bool wait_for_room(std::string_view name, std::chrono::milliseconds limit) override {
    auto h = hub.lock();
    // With the hub gone there is no page to wait for, so the producer goes on.
    return !h || h->wait_for_room(name, limit);
  }
  // Channel output given to this sink is dropped; the methods of the same names on Page are what
  // reach a page.
  void channel_message(std::uint64_t, std::uint64_t, const Json&) override {}
  void channel_bytes(std::uint64_t, std::uint64_t, std::span<const std::uint8_t>) override {}
  void channel_end(std::uint64_t, std::uint64_t) override {}
};
}  // namespace

// The hub never outlives its application: it is destroyed first and detaches itself.
PageHub::~PageHub() {
  if (forwarder_) app_.handle().events().detach(forwarder_.get());
}

// Separate from the constructor because weak_from_this() yields nothing until a shared_ptr owns
// the hub. The forwarder is kept so that the destructor can detach it.
void PageHub::start() {
  forwarder_ = std::make_shared<HubForwarder>(weak_from_this());
  app_.handle().events().attach(forwarder_);
}

// The caller owns the page and the hub holds it weakly, under its address. close() must have
// cleared an address before another page can get it, or the new page would inherit the old
// listeners. The drain signal is shared, so it stays valid for a page that outlives the hub, and
// it is set before other threads can find the page.
std::shared_ptr<Page> PageHub::open(std::string label, Page::SendText text, Page::SendBinary binary, Writes writes) {
  auto page = std::make_shared<Page>(std::move(label), std::move(text), std::move(binary), writes);
  page->drained_ = drained_;
  std::lock_guard lock(mu_);
  pages_[page.get()] = page;
  return page;
}

// Works by address, so the entries go even if the page can no longer be locked. Closing a page
// twice removes nothing more.
void PageHub::close(const Page* page) {
  {
    std::lock_guard lock(mu_);
    if (auto it = pages_.find(page); it != pages_.end()) {
      if (auto p = it->second.lock()) p->gone_ = true;
    }
    pages_.erase(page);
    listeners_.erase(page);
  }
  // Its backlog no longer holds anyone back.
  drained_->notify();
}

std::vector<std::string> PageHub::labels() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [p, weak] : pages_) {
    if (auto page = weak.lock()) out.push_back(page->label());
  }
  return out;
}

// A message that can't be parsed, is not an invoke or has no unsigned id is dropped, as there is
// no call to answer. Once the id is known, each failure found here is sent back under it.
void PageHub::receive(const std::shared_ptr<Page>& page, std::string_view text) {
  Json msg;
  std::optional<std::string> refused;
  std::vector<RepeatedPath> repeated;
  if (!parse_page_json(text, msg, refused, repeated) || !msg.is_object()) return;
  auto t = msg.find("t");
  if (t == msg.end() || *t != "invoke") return;
  auto id_it = msg.find("id");
  if (id_it == msg.end() || !id_it->is_number_unsigned()) return;
  std::uint64_t id = id_it->get<std::uint64_t>();
  // Answered, so the page's call settles; nothing of the message runs.
  if (refused) {
    page->send(reply_message(id, fail(*refused)));
    return;
  }
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) {
    page->send(reply_message(id, fail("invoke message without a command name")));
    return;
  }
  Json args = Json::object();
  // Missing arguments become an empty object; present ones are passed on whatever their JSON type.
  if (auto a = msg.find("args"); a != msg.end()) args = std::move(*a);
  invoke(page, id, cmd->get<std::string>(), std::move(args), repeated);
}

void PageHub::invoke(const std::shared_ptr<Page>& page, std::uint64_t id, std::string name, Json args,
                     const std::vector<RepeatedPath>& repeated) {
  std::weak_ptr<Page> weak = page;
  // The answer may come long after the call, so it holds the page weakly and is dropped if the
  // page is gone.
  auto reply = [weak, id](Result<bridge::Answer> r) {
    if (auto p = weak.lock()) p->send_text(reply_text(id, std::move(r)));
  };
  if (name.starts_with("plugin:")) {
    const auto* handler = plugin_table().find(name);
    // An unknown plug-in command and a forbidden one get the same answer.
    if (!handler || !plugins::allowed(page->label(), name, args)) {
      reply(fail(plugins::not_allowed(name)));
      return;
    }
    (*handler)(plugins::PluginCall{page, *this, std::move(args)},
               [reply = std::move(reply)](Result<Json> r) { reply(std::move(r)); });
    return;
  }
  bridge::CallArgs call;
  call.json = std::move(args);
  // Only what lies in "args" concerns the command: its steps become the argument's.
  for (const auto& r : repeated) {
    // The length counts the steps down to and including the repeated key. For args, opts, size it
    // is 3 and the entry becomes {opts, size, 1}, one step below the argument; for args, opts it
    // is 2 and gives {opts, opts, 0}. If args itself is repeated, no single argument is meant and
    // the name stays empty. Above length 2 the head must hold at least two steps.
    if (r.head.empty() || r.head[0] != "args") continue;
    if (r.length == 1) call.repeated.push_back({"", r.key, 0});
    else if (r.length == 2) call.repeated.push_back({r.key, r.key, 0});
    else call.repeated.push_back({r.head[1], r.key, r.length - 2});
  }
  call.page = page;
  call.window = page->label();
  app_.dispatcher().invoke(std::move(name), std::move(call), std::move(reply));
}

std::uint64_t PageHub::listen(const Page& page, std::string event, std::optional<std::string> target_label,
                              std::optional<std::string> bytes_member) {
  // One counter serves all pages, so an id is never shared between two listeners of this hub.
  std::uint64_t id = next_listener_.fetch_add(1);
  std::lock_guard lock(mu_);
  listeners_[&page].push_back(Listener{id, std::move(event), std::move(target_label), std::move(bytes_member)});
  return id;
}

void PageHub::unlisten(const Page& page, std::string_view event, std::uint64_t id) {
  {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(&page);
    if (it == listeners_.end()) return;
    std::erase_if(it->second, [&](const Listener& l) { return l.id == id && l.event == event; });
  }
  // A producer may have been waiting on this page only because of the listener just removed. This
  // comes after mu_ is released: wait_for_room() takes mu_ while holding the drain mutex, so the
  // two must not be taken the other way round.
  drained_->notify();
}

namespace {

// Writes the highest byte first: 300 in four bytes is 0 0 1 44. The buffer must already reach to
// at + bytes.
void put_be(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// An event for listener `id`, which takes `member` as bytes (see page_hub.h): its frame, or
// nothing when the payload has no such string member.
std::optional<std::vector<std::uint8_t>> bytes_frame(std::string_view name, std::uint64_t id, const Json& payload,
                                                     const std::string& member) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find(member);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  // For event "out", member "data" and payload {"data":"hi","n":1} the head is
  // ["out","data",{"n":1}], 22 bytes long. The text "hi" follows it raw, without JSON escaping, so
  // the frame takes 20 + 22 + 2 = 44 bytes.
  std::string head = "[";
  append_json_string(head, name);
  head += ',';
  append_json_string(head, member);
  head += ",{";
  bool first = true;
  for (auto m = payload.begin(); m != payload.end(); ++m) {
    if (m.key() == member) continue;
    if (!first) head += ',';
    first = false;
    append_json_string(head, m.key());
    head += ':';
    append_json(head, m.value());
  }
  head += "}]";
  const auto& text = it->get_ref<const std::string&>();
  std::vector<std::uint8_t> frame(20 + head.size() + text.size());
  // Eight FF bytes stand where a channel frame has its channel number, which tells the two kinds
  // apart; no channel may therefore have the highest 64-bit number. The listener id follows at 8,
  // the head's length at 16 and the head at 20.
  std::fill_n(frame.begin(), 8, std::uint8_t{0xFF});
  put_be(frame, 8, id, 8);
  put_be(frame, 16, head.size(), 4);
  std::copy(head.begin(), head.end(), frame.begin() + 20);
  std::copy(text.begin(), text.end(), frame.begin() + 20 + static_cast<std::ptrdiff_t>(head.size()));
  return frame;
}

}  // namespace

// Collects the receivers under the lock and sends after releasing it, so no page's sender runs
// while mu_ is held. Each delivery keeps its page alive until then, and a listener removed in
// between can still get this event.
void PageHub::event(std::string_view name, const Json& payload, std::optional<std::string_view> target) {
  struct Delivery {
    std::shared_ptr<Page> page;
    std::uint64_t id;
    std::optional<std::string> bytes_member;  // set where the page takes it as bytes
  };
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, list] : listeners_) {
      auto pit = pages_.find(key);
      if (pit == pages_.end()) continue;
      auto page = pit->second.lock();
      if (!page) continue;
      for (const auto& l : list) {
        if (l.event != name) continue;
        // An event for one window reaches that window's listeners, and listeners that asked
        // for that window's events.
        if (target && page->label() != *target && l.target != std::optional<std::string>(std::string(*target))) {
          continue;
        }
        // A listener that asked for bytes falls back to JSON text when its page takes no binary
        // messages.
        deliveries.push_back(Delivery{page, l.id, page->takes_binary() ? l.bytes_member : std::nullopt});
      }
    }
  }
  if (deliveries.empty()) return;
  // The payload is written once for every listener: {"t":"event","event":NAME,"id":ID,"payload":P}.
  std::string head, tail;
  for (auto& [page, id, member] : deliveries) {
    if (member) {
      if (auto frame = bytes_frame(name, id, payload, *member)) {
        page->send_binary(std::move(*frame));
        continue;
      }
    }
    // Written when the first listener needs text, so an event that goes out only as frames never
    // pays for it. An empty head means it is not written yet.
    if (head.empty()) {
      head = "{\"t\":\"event\",\"event\":";
      append_json_string(head, name);
      head += ",\"id\":";
      tail = ",\"payload\":";
      append_json(tail, payload);
      tail += '}';
    }
    std::string text;
    // 20 is the most digits a 64-bit id can have, so the text is built without growing.
    text.reserve(head.size() + 20 + tail.size());
    text += head;
    text += std::to_string(id);
    text += tail;
    page->send_text(std::move(text));
  }
}

// Looks at the label of the listening page only; the window a listener chose as its target plays
// no part.
bool PageHub::listens(std::string_view label, std::string_view event) const {
  std::lock_guard lock(mu_);
  for (const auto& [key, list] : listeners_) {
    auto pit = pages_.find(key);
    if (pit == pages_.end()) continue;
    auto page = pit->second.lock();
    if (!page || page->label() != label) continue;
    if (std::any_of(list.begin(), list.end(), [&](const Listener& l) { return l.event == event; })) return true;
  }
  return false;
}

// One listening page above the mark is enough. A backlog of exactly the mark does not count, which
// matches the crossing that written() announces.
bool PageHub::backlogged(std::string_view event, std::size_t mark) const {
  std::lock_guard lock(mu_);
  for (const auto& [key, list] : listeners_) {
    if (std::none_of(list.begin(), list.end(), [&](const Listener& l) { return l.event == event; })) continue;
    auto pit = pages_.find(key);
    if (pit == pages_.end()) continue;
    if (auto page = pit->second.lock(); page && page->backlog() > mark) return true;
  }
  return false;
}

// Waiting starts above the high mark but ends only at the low one, so a producer does not stop and
// start with every write. False means the limit ran out first. The caller sleeps here, so it must
// not be the thread that reports bytes as written.
bool PageHub::wait_for_room(std::string_view event, std::chrono::milliseconds limit) {
  if (!backlogged(event, kBacklogHigh)) return true;
  std::unique_lock lock(drained_->mu);
  return drained_->cv.wait_for(lock, limit, [&] { return !backlogged(event, kBacklogLow); });
}

}  // namespace velkor::host
