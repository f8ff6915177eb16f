#pragma once
// The device preview's byte formats, all pure: the preview helper's video socket (Demuxer), an
// H.264 Annex B stream cut into NAL units and access units (AnnexBSplitter, AvcAssembler), the
// avcC record and codec string the page's decoder is configured with, the frame envelope of the
// page's binary channel, and the control messages and input mapping sent back to a device.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velkor::simulator_preview::protocol {

using Bytes = std::string;

// A declared packet or a NAL unit longer than this breaks its stream: a peer that announces
// 4 GiB would otherwise make us buffer it. No frame of a phone's screen comes near it.
inline constexpr std::size_t kMaxUnit = std::size_t{64} << 20;

// ---- video socket ------------------------------------------------------------------------
enum class VideoCodec { H264, H265, Av1, Vp8, Vp9 };
const char* codec_name(VideoCodec c);

struct DeviceNameEvent {
  std::string name;
  bool operator==(const DeviceNameEvent&) const = default;
};
struct CodecEvent {
  VideoCodec codec;
  bool operator==(const CodecEvent&) const = default;
};
struct SessionEvent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const SessionEvent&) const = default;
};
struct ConfigEvent {
  Bytes payload;
  bool operator==(const ConfigEvent&) const = default;
};
struct PacketEvent {
  Bytes payload;
  std::uint64_t pts = 0;
  bool key = false;
  bool operator==(const PacketEvent&) const = default;
};
using Event = std::variant<DeviceNameEvent, CodecEvent, SessionEvent, ConfigEvent, PacketEvent>;

class Demuxer {
 public:
  explicit Demuxer(bool expect_dummy);
  // Appends `chunk` and adds the events of every item it completes, in stream order.
  void push(std::string_view chunk, std::vector<Event>& out);
  std::optional<VideoCodec> codec() const { return codec_; }
  // A packet declared longer than kMaxUnit came: nothing more is read, the stream is over.
  bool broken() const { return broken_; }

 private:
  enum class State { ExpectDummy, ExpectName, ExpectCodec, ExpectPackets };
  static constexpr std::size_t kPayloadReserve = std::size_t{4} << 20;
  State state_;
  std::optional<VideoCodec> codec_;
  Bytes buf_;  // a header cut short by the end of a push
  bool in_payload_ = false;
  std::uint64_t head_ = 0;  // the header of the packet whose payload is coming
  std::size_t payload_size_ = 0;
  Bytes payload_;
  bool broken_ = false;
};

// ---- H.264 ---------------------------------------------------------------------------------
struct StartCode {
  std::size_t pos = 0;
  std::size_t len = 0;
};
std::optional<StartCode> find_start_code(std::string_view data, std::size_t from);
// The NAL units of `data` as views into it, start codes removed, empty ones skipped.
std::vector<std::string_view> split_nal_units(std::string_view data);

class AnnexBSplitter {
 public:
  std::vector<Bytes> push(std::string_view chunk);
  std::optional<Bytes> finish();
  // A NAL unit grew past kMaxUnit without its end: the stream is over.
  bool broken() const { return broken_; }

 private:
  static constexpr std::size_t kMinUnitBuffer = 64u << 10;
  // Pushes smaller than this with no start code gather in stage_ until it holds this much.
  static constexpr std::size_t kStage = 16u << 10;
  // Whether a start code ends within `chunk` (one begun in the bytes held before it counts).
  bool start_code_ends_in(std::string_view chunk) const;
  void unstage();
  // A unit longer than kMaxUnit: the stream is over.
  void break_stream();
  Bytes buf_;             // before the first start code, what came; after it, the unit it begins
  Bytes stage_;           // the unit's latest bytes, after buf_'s
  bool started_ = false;  // a start code was met
  bool broken_ = false;
};

struct AvcConfig {
  Bytes avcc;
  std::string codec_string;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const AvcConfig&) const = default;
};
struct AccessUnit {
  Bytes sample;
  bool key = false;
  bool operator==(const AccessUnit&) const = default;
};
using AvcEvent = std::variant<AvcConfig, AccessUnit>;

class AvcAssembler {
 public:
  std::vector<AvcEvent> push(std::string_view nal);
  // The same, keeping the unit's own buffer instead of a copy.
  std::vector<AvcEvent> push(Bytes&& nal);
  std::vector<AvcEvent> finish();

 private:
  void flush(std::vector<AvcEvent>& out);
  void check_config(std::vector<AvcEvent>& out);
  std::vector<Bytes> pending_;
  std::optional<Bytes> sps_;
  std::optional<Bytes> pps_;
  std::optional<AvcConfig> last_config_;
  bool key_ = false;
};

std::optional<Bytes> build_avcc(std::string_view sps, std::string_view pps);
std::optional<Bytes> avcc_from_annexb(std::string_view config);
std::optional<Bytes> avcc_sample(std::string_view frame);
std::optional<std::string> codec_string_from_avcc(std::string_view avcc);
// Width and height from a whole SPS NAL unit (header byte included).
std::optional<std::pair<std::uint32_t, std::uint32_t>> sps_dimensions(std::string_view sps);

Bytes encode_frame_envelope(std::uint8_t flags, std::uint64_t timestamp, std::string_view payload);

// ---- control messages and input ------------------------------------------------------------
Bytes keycode_message(std::uint8_t action, std::uint32_t keycode, std::uint32_t repeat, std::uint32_t metastate);
Bytes text_message(std::string_view text);
Bytes touch_message(std::uint8_t action, std::uint64_t pointer_id, std::uint32_t x, std::uint32_t y,
                    std::uint16_t width, std::uint16_t height, float pressure, std::uint32_t action_button,
                    std::uint32_t buttons);
std::optional<std::uint8_t> ios_hid_keycode(std::string_view key);
std::pair<std::uint32_t, std::uint32_t> to_screen_point(std::uint32_t x, std::uint32_t y, std::uint32_t view_width,
                                                        std::uint32_t view_height, std::uint32_t screen_width,
                                                        std::uint32_t screen_height);

}  // namespace velkor::simulator_preview::protocol
