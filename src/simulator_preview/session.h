#pragma once
// The one running preview and what travels with it: the records the page sends and receives,
// the viewers that get its frames, its stop signal and control queue, the waits every step of a
// preview is bounded by, and the pumps that move its bytes on threads of their own.
//
// Lock order: the slot, then the viewer list, then the shared info. The pumps take the viewer
// list and the info one at a time and never the slot.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/app_handle.h"
#include "bridge/decode.h"
#include "bridge/json.h"
#include "bridge/result.h"
#include "simulator_preview/protocol.h"
#include "simulator_preview/transport.h"

namespace velkor::simulator_preview::session {

// Every wait of a preview, in one place so that tests can shorten them. The texts keep naming
// the product's bounds (150 s, 10 s, 60 s, 20 s).
struct Limits {
  std::chrono::milliseconds boot_wait{150'000};
  std::chrono::milliseconds boot_step{1'000};
  int listener_probes = 40;
  std::chrono::milliseconds listener_step{250};
  std::chrono::milliseconds host_command{20'000};
  std::chrono::milliseconds describe{60'000};
  std::chrono::milliseconds stream_open{20'000};
  std::chrono::milliseconds companion_start{15'000};
  std::chrono::milliseconds idb_ui{60'000};
  // How long a pump waits for bytes before it looks at its stop signal again.
  std::chrono::milliseconds pump_wake{100};
};

// ---- records ---------------------------------------------------------------------------------

struct SimPreviewInfo {
  std::string preview_id;
  std::string ssh_session_id;
  std::string serial;
  std::string platform;
  std::uint16_t port = 0;
  std::string device_name;
  std::string codec = "h264";
  std::string codec_string;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string description;
  bool control = true;
  std::string server_path;
  bool server_uploaded = false;
  bool operator==(const SimPreviewInfo&) const = default;
};
// All fourteen keys, never null.
void to_json(Json& j, const SimPreviewInfo& info);

// A key named twice is refused: which device or port was meant cannot be told.
struct SimPreviewOptions {
  static constexpr std::string_view record_name = "SimPreviewOptions";
  static constexpr bool strict_keys = true;
  std::string serial;
  std::optional<std::string> platform;
  std::optional<std::string> server_jar_path;
  std::optional<std::string> device_jar_path;
  std::optional<std::uint16_t> port;
  std::optional<std::uint32_t> max_size;
  std::optional<std::uint32_t> video_bit_rate;
  std::optional<std::uint32_t> max_fps;
  std::optional<bool> control;
  std::optional<std::string> adb;
  std::optional<std::string> idb;
  template <class F>
  static void fields(F&& field, SimPreviewOptions& o) {
    field("serial", o.serial);
    field("platform", o.platform);
    field("serverJarPath", o.server_jar_path);
    field("deviceJarPath", o.device_jar_path);
    field("port", o.port);
    field("maxSize", o.max_size);
    field("videoBitRate", o.video_bit_rate);
    field("maxFps", o.max_fps);
    field("control", o.control);
    field("adb", o.adb);
    field("idb", o.idb);
  }
};

struct IdbScreenDimensions {
  static constexpr std::string_view record_name = "IdbScreenDimensions";
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint32_t> width_points;
  std::optional<std::uint32_t> height_points;
  template <class F>
  static void fields(F&& field, IdbScreenDimensions& d) {
    field("width", d.width);
    field("height", d.height);
    field("width_points", d.width_points);
    field("height_points", d.height_points);
  }
};
struct IdbDescribe {
  static constexpr std::string_view record_name = "IdbDescribe";
  std::string name;
  std::string state;
  std::optional<IdbScreenDimensions> screen_dimensions;
  template <class F>
  static void fields(F&& field, IdbDescribe& d) {
    field("name", d.name);
    field("state", d.state);
    field("screen_dimensions", d.screen_dimensions);
  }
};
// The line's record, or the reader's message.
Result<IdbDescribe> parse_idb_describe(std::string_view json_line);

// ---- signals and queues ----------------------------------------------------------------------

// A watched boolean: the session sends, the pumps watch. The sender's end counts as a stop.
class StopSignal {
 public:
  void send(bool value);
  void drop_sender();
  // True once the value is true or the sender has gone.
  bool ended() const;
  bool value() const;
  // Waits up to `limit` for the signal to end; whether it has.
  bool wait_ended(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool value_ = false;
  bool sender_ = true;
};

// The session's end of the stop signal: dropping it counts as a stop.
class StopSender {
 public:
  StopSender() : s_(std::make_shared<StopSignal>()) {}
  StopSender(StopSender&& o) noexcept = default;
  StopSender& operator=(StopSender&& o) noexcept;
  StopSender(const StopSender&) = delete;
  ~StopSender();
  void send(bool v) const { s_->send(v); }
  std::shared_ptr<StopSignal> watch() const { return s_; }

 private:
  std::shared_ptr<StopSignal> s_;
};

// The unbounded control queue of an Android preview. Its receiver is the control pump; with no
// pump (control off, or the pump ended) a push fails.
class ControlQueue {
 public:
  Result<void> push(protocol::Bytes message);
  enum class Pop { Message, Ended, Empty };
  // A message, the end of every sender, or nothing within `wait`.
  Pop pop(protocol::Bytes& out, std::chrono::milliseconds wait);
  void close_receiver();
  void add_sender();
  void drop_sender();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<protocol::Bytes> items_;
  int senders_ = 0;
  bool receiver_ = true;
};

class ControlSender {
 public:
  explicit ControlSender(std::shared_ptr<ControlQueue> q) : q_(std::move(q)) { q_->add_sender(); }
  ControlSender(ControlSender&&) noexcept = default;
  ControlSender& operator=(ControlSender&&) noexcept;
  ControlSender(const ControlSender&) = delete;
  ~ControlSender();
  Result<void> push(protocol::Bytes m) const { return q_->push(std::move(m)); }
  const std::shared_ptr<ControlQueue>& queue() const { return q_; }

 private:
  std::shared_ptr<ControlQueue> q_;
};

// ---- viewers and info ------------------------------------------------------------------------

// The page channels that receive the frames; every copy shares one list.
class PreviewViewers {
 public:
  PreviewViewers();
  void attach(Channel channel) const;
  // To every channel in attachment order; a channel whose page has gone is dropped. True while
  // at least one is left.
  bool send(std::string_view bytes) const;
  std::size_t size() const;

 private:
  struct Inner {
    std::mutex mu;
    std::vector<Channel> channels;
  };
  std::shared_ptr<Inner> inner_;
};

struct SharedInfo {
  std::mutex mu;
  SimPreviewInfo info;
};

void emit_stage(const AppHandle& app, std::string_view stage, std::string_view detail);
void emit_error(const AppHandle& app, std::string_view message);
// Stores a copy in the shared slot, then emits "sim-preview-info".
void publish_info(const AppHandle& app, SharedInfo& shared, const SimPreviewInfo& info);

// ---- the running session ----------------------------------------------------------------------

struct AndroidSession {
  std::string serial;
  std::string scid;
  std::string adb;  // the path, unquoted
  std::optional<ControlSender> control;
  std::uint32_t rotation = 0;
  std::uint16_t port = 0;
};
struct Point {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};
struct IosSession {
  std::string udid;
  std::string idb;
  std::string companion;
  std::string pid_file;
  std::optional<Point> touch_start;
  std::uint32_t width_points = 0;
  std::uint32_t height_points = 0;
};
using SessionPlatform = std::variant<AndroidSession, IosSession>;

struct ActiveSession {
  std::string host;
  SessionPlatform platform;
  StopSender stop;
  PreviewViewers viewers;
  std::shared_ptr<SharedInfo> info;
};

// The slot of the one running preview. `starting` lets one start run at a time: a second start
// would otherwise put a session the first then drops uncleaned. `stops` counts the stops (under
// `mu`, `stopped` told of each): a start that sees it change before its session is in the slot
// was stopped while pending, and ends at once instead of putting a session nobody wants.
struct PreviewSlot {
  std::mutex mu;
  std::optional<ActiveSession> session;
  std::mutex starting;
  std::uint64_t stops = 0;
  std::condition_variable stopped;
};

// ---- shared helpers --------------------------------------------------------------------------

std::string first_output_line(std::string_view text);
bool boot_completed(std::string_view output);
std::string android_boot_command(std::string_view emulator, std::string_view avd);
// The serial of an online emulator's line of `adb devices`, or nothing.
std::optional<std::string> running_emulator_serial(std::string_view line);
std::vector<std::string> running_avd_names(const transport::HostTarget& host, std::string_view adb,
                                           std::chrono::milliseconds timeout);
// 8 lower-case hexadecimal digits, the first from 0 to 7.
std::string scid_from_uuid_hex(std::string_view uuid_hex);
std::string new_scid();
// The first 12 digits of a random version-4 UUID.
std::string new_token();

// ---- pumps -------------------------------------------------------------------------------------

struct PumpContext {
  AppHandle app;
  PreviewViewers viewers;
  std::shared_ptr<SharedInfo> shared;
  SimPreviewInfo info;  // the pump's working copy
  std::shared_ptr<StopSignal> stop;
  std::chrono::milliseconds wake{100};
  std::uint64_t seed = 0;  // the order of each wait's two sources
};

// Sends or publishes one assembler event; false once no viewer is left.
bool forward_avc_event(const AppHandle& app, const PreviewViewers& viewers, SharedInfo& shared, SimPreviewInfo& info,
                       std::chrono::steady_clock::time_point start, std::uint64_t& last_ts,
                       const protocol::AvcEvent& event);

void run_video_pump(PumpContext ctx, transport::Stream stream);
void run_ios_video_pump(PumpContext ctx, transport::Stream stream);
void run_control_pump(transport::Stream stream, std::shared_ptr<ControlQueue> queue, std::shared_ptr<StopSignal> stop,
                      std::chrono::milliseconds wake, std::uint64_t seed);

// The same pumps on threads of their own, which nothing joins.
void spawn_video_pump(PumpContext ctx, transport::Stream stream);
void spawn_ios_video_pump(PumpContext ctx, transport::Stream stream);
void spawn_control_pump(transport::Stream stream, std::shared_ptr<ControlQueue> queue, std::shared_ptr<StopSignal> stop,
                        std::chrono::milliseconds wake, std::uint64_t seed);

}  // namespace velkor::simulator_preview::session
