/*
 * Keeps the state that a running preview shares between its session and its pump threads, and
 * holds the small helpers that start and identify emulators. A stop signal and a control queue
 * carry requests to the pumps; each learns from its sender handles when the session's side has
 * gone, so dropping a handle is enough to end the work. Frames go the other way through one shared
 * viewer list, and stream details through a locked record that is stored before the page is told.
 */
#include "simulator_preview/session.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/json_strict.h"
#include "platform/random/random.h"
#include "simulator_preview/devices.h"
#include "text/text.h"

namespace velkor::simulator_preview::session {

void to_json(Json& j, const SimPreviewInfo& i) {
  j = Json::object();
  j["previewId"] = i.preview_id;
  j["sshSessionId"] = i.ssh_session_id;
  j["serial"] = i.serial;
  j["platform"] = i.platform;
  j["port"] = i.port;
  j["deviceName"] = i.device_name;
  j["codec"] = i.codec;
  j["codecString"] = i.codec_string;
  j["width"] = i.width;
  j["height"] = i.height;
  j["description"] = i.description;
  j["control"] = i.control;
  j["serverPath"] = i.server_path;
  j["serverUploaded"] = i.server_uploaded;
}

Result<IdbDescribe> parse_idb_describe(std::string_view line) {
  Json v;
  try {
    // The parser throws on malformed text; the catch turns that into an error result, as for a
    // record that does not decode.
    v = Json::parse(line);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  auto r = bridge::Kind<IdbDescribe>::from(v);
  if (!r) return std::unexpected(r.error());
  return *r;
}

// ---- stop signal ------------------------------------------------------------------------------

void StopSignal::send(bool v) {
  {
    std::lock_guard g(mu_);
    // Changed under the lock, so that a waiter cannot miss the change between its check and its
    // sleep. Sending false does not end the signal.
    value_ = v;
  }
  cv_.notify_all();
}

void StopSignal::drop_sender() {
  {
    std::lock_guard g(mu_);
    // Nothing sets this back, so the signal stays ended whatever the value is.
    sender_ = false;
  }
  cv_.notify_all();
}

bool StopSignal::ended() const {
  std::lock_guard g(mu_);
  return value_ || !sender_;
}

bool StopSignal::value() const {
  std::lock_guard g(mu_);
  // Tells a stop that was sent from a sender that merely went away, which ended() does not.
  return value_;
}

bool StopSignal::wait_ended(std::chrono::milliseconds limit) const {
  std::unique_lock g(mu_);
  // Returns at once if the signal has already ended; at the limit the result is the condition's
  // last state.
  return cv_.wait_for(g, limit, [&] { return value_ || !sender_; });
}

StopSender& StopSender::operator=(StopSender&& o) noexcept {
  if (this != &o) {
    // The signal held so far loses its only sender here, so its watchers stop before the new one
    // is taken over. The pointer is null after a move.
    if (s_) s_->drop_sender();
    s_ = std::move(o.s_);
  }
  return *this;
}

StopSender::~StopSender() {
  if (s_) s_->drop_sender();
}

// ---- control queue ------------------------------------------------------------------------------

Result<void> ControlQueue::push(protocol::Bytes m) {
  {
    std::lock_guard g(mu_);
    // Checked under the lock that close_receiver takes, so no message can slip in after the queue
    // was cleared.
    if (!receiver_) return std::unexpected(std::string("control channel is closed"));
    items_.push_back(std::move(m));
  }
  cv_.notify_all();
  return {};
}

ControlQueue::Pop ControlQueue::pop(protocol::Bytes& out, std::chrono::milliseconds wait) {
  std::unique_lock g(mu_);
  // A wait of zero only looks. With no sender registered this never blocks.
  cv_.wait_for(g, wait, [&] { return !items_.empty() || senders_ == 0; });
  // Messages come before the end: what was queued is still delivered after the last sender has
  // gone. A queue that never had a sender reads as ended, so a sender must exist before the pump
  // starts.
  if (!items_.empty()) {
    out = std::move(items_.front());
    items_.pop_front();
    return Pop::Message;
  }
  return senders_ == 0 ? Pop::Ended : Pop::Empty;
}

void ControlQueue::close_receiver() {
  std::lock_guard g(mu_);
  receiver_ = false;
  items_.clear();
}

void ControlQueue::add_sender() {
  std::lock_guard g(mu_);
  ++senders_;
}

void ControlQueue::drop_sender() {
  {
    std::lock_guard g(mu_);
    --senders_;
  }
  // Wakes a waiting pop, which then sees that the last sender has gone.
  cv_.notify_all();
}

ControlSender& ControlSender::operator=(ControlSender&& o) noexcept {
  if (this != &o) {
    // Gives up this handle's count on the old queue. The moved handle's count comes along with its
    // pointer, so nothing is added: two handles on one queue leave a count of 1.
    if (q_) q_->drop_sender();
    q_ = std::move(o.q_);
  }
  return *this;
}

ControlSender::~ControlSender() {
  if (q_) q_->drop_sender();
}

// ---- viewers and events -------------------------------------------------------------------------

PreviewViewers::PreviewViewers() : inner_(std::make_shared<Inner>()) {}

void PreviewViewers::attach(Channel channel) const {
  std::lock_guard g(inner_->mu);
  inner_->channels.push_back(std::move(channel));
}

bool PreviewViewers::send(std::string_view bytes) const {
  std::lock_guard g(inner_->mu);
  auto& list = inner_->channels;
  if (list.empty()) return false;
  const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // Sends and prunes in one pass under the lock, so attach and size wait until the frame has gone
  // to each channel.
  std::erase_if(list, [&](const Channel& c) {
    // A page that has gone takes nothing more: that is this channel's failed send.
    if (c.gone()) return true;
    c.send_bytes(body);
    return false;
  });
  return !list.empty();
}

std::size_t PreviewViewers::size() const {
  std::lock_guard g(inner_->mu);
  // May still count a page that has gone since the last send, as only send removes channels.
  return inner_->channels.size();
}

void emit_stage(const AppHandle& app, std::string_view stage, std::string_view detail) {
  Json p = Json::object();
  p["stage"] = std::string(stage);
  p["detail"] = std::string(detail);
  app.emit("sim-preview-stage", p);
}

void emit_error(const AppHandle& app, std::string_view message) {
  app.emit("sim-preview-error", Json(std::string(message)));
}

void publish_info(const AppHandle& app, SharedInfo& shared, const SimPreviewInfo& info) {
  {
    std::lock_guard g(shared.mu);
    // Stored before the event goes out, so a reader that reacts to the event finds this info or a
    // newer one. The lock is released before emitting.
    shared.info = info;
  }
  Json j;
  to_json(j, info);
  app.emit("sim-preview-info", j);
}

// ---- helpers ------------------------------------------------------------------------------------

std::string first_output_line(std::string_view t) { return devices::first_line(t); }

bool boot_completed(std::string_view output) {
  std::size_t at = 0;
  while (at <= output.size()) {
    auto nl = output.find('\n', at);
    auto line = text::trim(output.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    // One trimmed line must be exactly "1", so notices around it do no harm: "starting\n1\n"
    // counts as booted, "10" does not.
    if (line == "1") return true;
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return false;
}

std::string android_boot_command(std::string_view emulator, std::string_view avd) {
  // The redirections and the final & let the command return while the emulator runs on; nohup
  // keeps it alive when the shell's session ends.
  return fmt::format("nohup {} -avd {} -no-window -no-audio >/dev/null 2>&1 &", text::shell_quote(emulator),
                     text::shell_quote(avd));
}

std::optional<std::string> running_emulator_serial(std::string_view line) {
  auto words = text::split_words(line);
  // "emulator-5554 device" gives "emulator-5554"; an "offline" emulator, a phone or the heading
  // line gives nothing.
  if (words.size() >= 2 && words[0].starts_with("emulator-") && words[1] == "device") return words[0];
  return std::nullopt;
}

std::vector<std::string> running_avd_names(const transport::HostTarget& host, std::string_view adb,
                                           std::chrono::milliseconds timeout) {
  // "|| true" makes a failing adb look like an empty listing. Each emulator found costs one more
  // command with its own timeout.
  auto listing = transport::exec_with_timeout(host, fmt::format("{} devices 2>/dev/null || true", adb), timeout);
  std::vector<std::string> names;
  if (!listing) return names;
  std::size_t at = 0;
  const std::string& out = *listing;
  while (at <= out.size()) {
    auto nl = out.find('\n', at);
    auto line = std::string_view(out).substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (auto serial = running_emulator_serial(line)) {
      // The emulator console answers with the name and then "OK"; head keeps the name alone.
      auto name = transport::exec_with_timeout(
          host, fmt::format("{} -s {} emu avd name 2>/dev/null | head -1", adb, text::shell_quote(*serial)), timeout);
      if (name) {
        auto n = std::string(text::trim(*name));
        if (!n.empty()) names.push_back(std::move(n));
      }
    }
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return names;
}

// Expects hexadecimal digits only. Clearing the top bit keeps the value within the 31 bits scrcpy
// accepts: a tail of "9abcdef0" becomes "1abcdef0".
std::string scid_from_uuid_hex(std::string_view hex) {
  std::uint32_t v = 0;
  auto tail = hex.size() >= 8 ? hex.substr(hex.size() - 8) : hex;
  for (char c : tail) {
    v = v * 16 + static_cast<std::uint32_t>(c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0');
  }
  return fmt::format("{:08x}", v & 0x7FFFFFFFu);
}

std::string new_scid() { return scid_from_uuid_hex(platform::random_uuid_hex()); }

// The cut falls just before the UUID's fixed version digit, so all 12 digits are random.
std::string new_token() { return platform::random_uuid_hex().substr(0, 12); }

}  // namespace velkor::simulator_preview::session
