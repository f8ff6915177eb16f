/*
 * Turns the byte streams of a preview into video events and packs input for the device. Demuxer
 * reads a stream framed by headers, AnnexBSplitter one marked by start codes; AvcAssembler takes
 * single H.264 units, such as the splitter's, and joins them into length-prefixed samples, with a
 * decoder configuration made from the parameter sets. These three keep state between pushes, so
 * input must arrive in order, and finish() on the last two gives out what is still held. The
 * message builders write their numbers big-endian and, like the key and coordinate mappings, keep
 * no state.
 */
#include "simulator_preview/protocol.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/paths/paths.h"
#include "text/text.h"

namespace velkor::simulator_preview::protocol {

namespace {

// The bytes are read as unsigned, since a signed char of 0x80 or more would spread its sign over
// the higher bits. 00 00 01 2C gives 300.
std::uint32_t be32(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}
std::uint64_t be64(const char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

// Writes the low `bytes` bytes of v, highest first: 300 in 2 bytes is 01 2C. Higher bits are
// dropped, so the width must suit the value.
void put_be(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Asks for every cache line of a small push before the push is read. A push from memory the
// caches do not hold otherwise has its lines fetched a few at a time by the copy that reads it,
// and 1 KiB pushes cost a third more than 64 KiB ones; asked for at once, they come together.
// A push just read from a socket is in the caches already, and the asking costs next to nothing.
// Large pushes are read by copies that stream past this by themselves.
void prefetch_small(std::string_view chunk) {
  constexpr std::size_t kSmall = 16u << 10, kLine = 64;
  if (chunk.size() > kSmall) return;
  for (std::size_t i = 0; i < chunk.size(); i += kLine) __builtin_prefetch(chunk.data() + i);
}

}  // namespace

const char* codec_name(VideoCodec c) {
  switch (c) {
    case VideoCodec::H264: return "h264";
    case VideoCodec::H265: return "h265";
    case VideoCodec::Av1: return "av1";
    case VideoCodec::Vp8: return "vp8";
    case VideoCodec::Vp9: return "vp9";
  }
  return "";
}

// ---- Demuxer -------------------------------------------------------------------------------

Demuxer::Demuxer(bool expect_dummy) : state_(expect_dummy ? State::ExpectDummy : State::ExpectName) {}

// Headers gather in buf_ only when a push cuts one short; payloads go from the chunk straight
// into the packet's own buffer, sized from its header: each byte is copied once, whatever the
// size of the pushes.
void Demuxer::push(std::string_view chunk, std::vector<Event>& out) {
  if (broken_) return;
  prefetch_small(chunk);
  // One push may hold many headers and payloads or a part of one. The loop runs until a header or
  // payload comes up short; what came of it is kept for the next push.
  for (;;) {
    if (in_payload_) {
      const std::size_t take = std::min(chunk.size(), payload_size_ - payload_.size());
      payload_.append(chunk.data(), take);
      chunk.remove_prefix(take);
      if (payload_.size() < payload_size_) return;
      in_payload_ = false;
      // Flags of the saved header: bit 62 marks a config, bit 61 a key frame, and the 61 bits
      // below go into the event as one number. Config is tested first, so its key bit is not
      // looked at.
      if (head_ & (1ull << 62)) {
        // exchange leaves payload_ empty, which a bare move would not promise; the next payload's
        // progress is counted by its size.
        out.emplace_back(ConfigEvent{std::exchange(payload_, Bytes())});
      } else {
        const bool key = (head_ & (1ull << 61)) != 0;
        out.emplace_back(PacketEvent{std::exchange(payload_, Bytes()), head_ & ((1ull << 61) - 1), key});
      }
      continue;
    }
    const std::size_t need = state_ == State::ExpectDummy   ? 1
                             : state_ == State::ExpectName  ? 64
                             : state_ == State::ExpectCodec ? 4
                                                            : 12;
    const char* p = nullptr;
    // A header that lies whole in the chunk is read in place. p then points into the caller's
    // bytes, which remove_prefix leaves alone, or into buf_, which is cleared only after the
    // header was used.
    if (buf_.empty() && chunk.size() >= need) {
      p = chunk.data();
      chunk.remove_prefix(need);
    } else {
      const std::size_t take = std::min(chunk.size(), need - buf_.size());
      buf_.append(chunk.data(), take);
      chunk.remove_prefix(take);
      if (buf_.size() < need) return;
      p = buf_.data();
    }
    if (state_ == State::ExpectDummy) {
      state_ = State::ExpectName;
    } else if (state_ == State::ExpectName) {
      std::string_view field(p, 64);
      auto nul = field.find('\0');
      if (nul != std::string_view::npos) field = field.substr(0, nul);
      std::string name(text::trim(platform::utf8_lossy(field)));
      if (!name.empty()) out.emplace_back(DeviceNameEvent{std::move(name)});
      state_ = State::ExpectCodec;
    } else if (state_ == State::ExpectCodec) {
      static constexpr std::pair<std::uint32_t, VideoCodec> kIds[] = {{0x68323634, VideoCodec::H264},
                                                                      {0x68323635, VideoCodec::H265},
                                                                      {0x00617631, VideoCodec::Av1},
                                                                      {0x00767038, VideoCodec::Vp8},
                                                                      {0x00767039, VideoCodec::Vp9}};
      const std::uint32_t id = be32(p);
      for (auto [code, codec] : kIds) {
        if (code == id) {
          codec_ = codec;
          out.emplace_back(CodecEvent{codec});
        }
      }
      state_ = State::ExpectPackets;
    } else {
      const std::uint64_t head = be64(p);
      // Bit 63 marks a header without a payload: its last 8 bytes are two numbers, and another
      // header follows directly.
      if (head & (1ull << 63)) {
        out.emplace_back(SessionEvent{be32(p + 4), be32(p + 8)});
      } else {
        const std::size_t n = be32(p + 8);
        if (n > kMaxUnit) {
          broken_ = true;
          buf_.clear();
          return;
        }
        // Kept because the flags are needed again when the payload is complete, which may be
        // several pushes later.
        head_ = head;
        payload_size_ = n;
        in_payload_ = true;
        // What the header declares, up to a few frames' worth until the bytes come.
        payload_.reserve(std::min(n, kPayloadReserve));
      }
    }
    buf_.clear();
  }
}

// ---- Annex B ------------------------------------------------------------------------------

std::optional<StartCode> find_start_code(std::string_view d, std::size_t from) {
  const std::size_t n = d.size();
  for (std::size_t i = from; i + 3 <= n; ++i) {
    // Most bytes are not zero: skip to the next zero at memchr's pace.
    if (d[i] != 0) {
      const void* z = std::memchr(d.data() + i, 0, n - i);
      if (!z) return std::nullopt;
      i = static_cast<const char*>(z) - d.data();
      if (i + 3 > n) return std::nullopt;
    }
    // For 00 00 00 01 this test fails at the first zero and the next one matches there, so the
    // 4-byte form is reported whole and its first zero does not end up in the unit before it.
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return StartCode{i, 3};
    if (i + 4 <= n && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1) return StartCode{i, 4};
  }
  return std::nullopt;
}

// Finds the start codes first, then takes the bytes between neighbours. 00 00 01 A B 00 00 00 01 C
// has codes at 0 (length 3) and 5 (length 4), so the units are A B and C. Bytes before the first
// code are left out. The views point into d, which must outlive them.
std::vector<std::string_view> split_nal_units(std::string_view d) {
  std::vector<StartCode> codes;
  std::size_t i = 0;
  while (auto sc = find_start_code(d, i)) {
    codes.push_back(*sc);
    i = sc->pos + sc->len;
  }
  std::vector<std::string_view> units;
  for (std::size_t k = 0; k < codes.size(); ++k) {
    const std::size_t begin = codes[k].pos + codes[k].len;
    const std::size_t end = k + 1 < codes.size() ? codes[k + 1].pos : d.size();
    // Empty units are skipped, so callers can read u[0] without a check.
    if (end > begin) units.push_back(d.substr(begin, end - begin));
  }
  return units;
}

// Once a start code was met, buf_ holds the unit after it. A unit that came over several pushes
// is most of the buffer when it ends: the buffer itself is handed on and only what follows the
// next start code is copied to a new one, sized for a unit like it, so small pushes cost no more
// copies than large ones.
//
// A small push in the middle of a unit gathers in a small buffer the caches hold (stage_) and
// reaches the unit's buffer kStage bytes at a time: appended a KiB at a time, every store into
// the unit's buffer waited for its line to be fetched, and 1 KiB pushes cost half as much again
// as 64 KiB ones; one large append streams past that.
bool AnnexBSplitter::start_code_ends_in(std::string_view chunk) const {
  if (find_start_code(chunk, 0)) return true;
  // 00 00 01 with its 01 among the chunk's first three bytes and its zeros before it.
  auto before = [&](std::size_t back) -> int {  // the byte `back` places before the chunk
    // Looks back through stage_ first, as it holds the newer bytes, and then through buf_.
    if (back <= stage_.size()) return static_cast<unsigned char>(stage_[stage_.size() - back]);
    back -= stage_.size();
    if (back <= buf_.size()) return static_cast<unsigned char>(buf_[buf_.size() - back]);
    return -1;
  };
  auto at = [&](long i) -> int {  // i < 0 reaches before the chunk
    if (i >= 0) return i < static_cast<long>(chunk.size()) ? static_cast<unsigned char>(chunk[i]) : -1;
    return before(static_cast<std::size_t>(-i));
  };
  // With 00 00 at the end of the stage and 01 first in the chunk, j = 0 matches. A missing byte
  // reads as -1 and matches nothing. A 4-byte code needs no test of its own, as it ends in the
  // 3-byte one.
  for (long j = 0; j < 3; ++j) {
    if (at(j) == 1 && at(j - 1) == 0 && at(j - 2) == 0) return true;
  }
  return false;
}

// The staged bytes follow those in buf_, so this must run before anything else is appended to buf_
// or a unit is taken from it.
void AnnexBSplitter::unstage() {
  buf_.append(stage_);
  stage_.clear();
}

void AnnexBSplitter::break_stream() {
  broken_ = true;
  started_ = false;
  buf_.clear();
  stage_.clear();
}

std::vector<Bytes> AnnexBSplitter::push(std::string_view chunk) {
  std::vector<Bytes> units;
  if (broken_) return units;
  // Open only when no unit can end in this chunk; then there is nothing to hand out and the bytes
  // are just kept.
  if (started_ && chunk.size() < kStage && !start_code_ends_in(chunk)) {
    if (buf_.size() + stage_.size() + chunk.size() > kMaxUnit) {
      break_stream();
      return units;
    }
    if (stage_.capacity() < kStage) stage_.reserve(kStage);
    if (stage_.size() + chunk.size() > kStage) unstage();
    stage_.append(chunk);
    return units;
  }
  unstage();
  const std::size_t old = buf_.size();
  buf_.append(chunk);
  std::string_view v(buf_);
  // Positions whose 4-byte check the buffer's old end cut short are looked at again.
  std::size_t resume = old >= 3 ? old - 3 : 0;
  std::size_t begin = 0;  // the current unit's first byte
  if (!started_) {
    auto first = find_start_code(v, resume);
    if (!first) {
      // Bytes before the first start code belong to no unit; past 4 MiB they are let go, so a
      // stream without codes does not fill the memory.
      if (buf_.size() > (std::size_t{4} << 20)) buf_.clear();
      return units;
    }
    started_ = true;
    begin = resume = first->pos + first->len;
  }
  for (;;) {
    auto next = find_start_code(v, resume);
    if (!next) break;
    if (next->pos > begin) {
      const std::size_t size = next->pos - begin;
      const std::size_t after = next->pos + next->len;
      // begin is 0 when the unit lies at the front of the buffer. If it is also no smaller than
      // what follows, the buffer moves out and only the rest is copied: for a unit of 100,000
      // bytes followed by 500, that is 500. Otherwise the unit itself is copied below.
      if (begin == 0 && size >= v.size() - after) {
        Bytes rest;
        rest.reserve(std::max({size + size / 2, kMinUnitBuffer, v.size() - after}));
        rest.append(v.substr(after));
        buf_.resize(size);
        units.push_back(std::exchange(buf_, std::move(rest)));
        v = buf_;
        begin = resume = 0;
        continue;
      }
      units.emplace_back(v.substr(begin, size));
    }
    begin = resume = next->pos + next->len;
  }
  // What is left is a unit still open. If it is too long the stream is given up, but the units
  // completed in this push are still returned.
  if (buf_.size() - begin > kMaxUnit) {
    break_stream();
    return units;
  }
  buf_.erase(0, begin);
  return units;
}

// A unit ends at the next start code and the last one has none, so it comes out here. Afterwards
// the splitter waits for a first start code again.
std::optional<Bytes> AnnexBSplitter::finish() {
  if (!started_) return std::nullopt;
  started_ = false;
  unstage();
  Bytes unit = std::exchange(buf_, Bytes());
  if (unit.empty()) return std::nullopt;
  return unit;
}

// ---- avcC, samples, SPS --------------------------------------------------------------------

std::optional<Bytes> build_avcc(std::string_view sps, std::string_view pps) {
  // Bytes 1 to 3 of the SPS are copied below, so it needs at least 4, and both sizes must fit a
  // 16-bit field.
  if (sps.size() <= 3 || pps.empty() || sps.size() >= 65536 || pps.size() >= 65536) return std::nullopt;
  Bytes r;
  r.reserve(11 + sps.size() + pps.size());
  r.push_back(1);
  r.append(sps.substr(1, 3));
  // The two low bits hold the length size minus one: 3 announces the 4-byte lengths that
  // avcc_sample and AvcAssembler::flush write. The two must stay in step.
  r.push_back(static_cast<char>(0xFF));
  r.push_back(static_cast<char>(0xE1));
  put_be(r, sps.size(), 2);
  r.append(sps);
  r.push_back(1);
  put_be(r, pps.size(), 2);
  r.append(pps);
  return r;
}

std::optional<Bytes> avcc_from_annexb(std::string_view config) {
  std::optional<std::string_view> sps, pps;
  for (auto u : split_nal_units(config)) {
    const int t = static_cast<unsigned char>(u[0]) & 0x1F;
    if (t == 7 && !sps) sps = u;
    if (t == 8 && !pps) pps = u;
  }
  if (!sps || !pps) return std::nullopt;
  return build_avcc(*sps, *pps);
}

// Swaps each start code for a 4-byte length: a unit of 300 bytes gets 00 00 01 2C in front. A
// frame without start codes gives none.
std::optional<Bytes> avcc_sample(std::string_view frame) {
  auto units = split_nal_units(frame);
  if (units.empty()) return std::nullopt;
  std::size_t total = 0;
  for (auto u : units) total += 4 + u.size();
  Bytes r;
  r.reserve(total);
  for (auto u : units) {
    put_be(r, u.size(), 4);
    r.append(u);
  }
  return r;
}

std::optional<std::string> codec_string_from_avcc(std::string_view avcc) {
  if (avcc.size() < 4) return std::nullopt;
  static const char* kHex = "0123456789ABCDEF";
  std::string s = "avc1.";
  for (int i = 1; i <= 3; ++i) {
    auto b = static_cast<unsigned char>(avcc[i]);
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s;
}

namespace {

// Reads from the highest bit of each byte down. A read past the end returns false, so a cut-off
// SPS gives no size. It holds a reference, so the bytes must outlive it.
class BitReader {
 public:
  explicit BitReader(const Bytes& d) : d_(d) {}
  bool bit(std::uint32_t& v) {
    if (pos_ >= d_.size() * 8) return false;
    v = (static_cast<unsigned char>(d_[pos_ / 8]) >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return true;
  }
  bool skip(std::size_t n) {
    if (pos_ + n > d_.size() * 8) return false;
    pos_ += n;
    return true;
  }
  // Exp-Golomb: count the zeros before the first 1, then read as many bits. 00101 has two zeros
  // and the rest 01, so the value is 4 - 1 + 1 = 4. A run of 32 zeros is refused, which keeps the
  // largest value, 2^32 - 2, within 32 bits.
  bool ue(std::uint32_t& v) {
    int zeros = 0;
    for (;;) {
      std::uint32_t b;
      if (!bit(b)) return false;
      if (b) break;
      if (++zeros >= 32) return false;
    }
    std::uint32_t rest = 0;
    for (int i = 0; i < zeros; ++i) {
      std::uint32_t b;
      if (!bit(b)) return false;
      rest = (rest << 1) | b;
    }
    v = static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + rest);
    return true;
  }
  bool se(std::int64_t& v) {
    std::uint32_t k;
    if (!ue(k)) return false;
    // Signed values alternate: 1, 2, 3, 4 stand for 1, -1, 2, -2.
    v = (k & 1) ? static_cast<std::int64_t>((std::uint64_t{k} + 1) / 2) : -static_cast<std::int64_t>(k / 2);
    return true;
  }

 private:
  const Bytes& d_;
  std::size_t pos_ = 0;
};

bool checked_mul(std::uint32_t a, std::uint32_t b, std::uint32_t& r) {
  std::uint64_t p = std::uint64_t{a} * b;
  if (p > 0xFFFFFFFFu) return false;
  r = static_cast<std::uint32_t>(p);
  return true;
}
bool checked_add(std::uint32_t a, std::uint32_t b, std::uint32_t& r) {
  std::uint64_t s = std::uint64_t{a} + b;
  if (s > 0xFFFFFFFFu) return false;
  r = static_cast<std::uint32_t>(s);
  return true;
}

}  // namespace

// Walks the SPS field by field: the size comes after fields of variable length, so even values of
// no interest must be read to reach it. Data that ends too early gives no result.
std::optional<std::pair<std::uint32_t, std::uint32_t>> sps_dimensions(std::string_view sps) {
  if (sps.size() < 2) return std::nullopt;
  Bytes rbsp;
  rbsp.reserve(sps.size());
  int zeros = 0;
  for (std::size_t i = 1; i < sps.size(); ++i) {
    const char c = sps[i];
    // H.264 puts a 03 after two zeros so that no start code appears inside a unit. It belongs to
    // no field and would shift each bit after it.
    if (c == 3 && zeros >= 2) {
      zeros = 0;
      continue;
    }
    zeros = c == 0 ? zeros + 1 : 0;
    rbsp.push_back(c);
  }
  if (rbsp.size() < 3) return std::nullopt;
  const unsigned profile = static_cast<unsigned char>(rbsp[0]);
  BitReader r(rbsp);
  std::uint32_t v, flag;
  if (!r.skip(24) || !r.ue(v)) return std::nullopt;
  std::uint32_t chroma = 1;
  static constexpr unsigned kHigh[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  if (std::find(std::begin(kHigh), std::end(kHigh), profile) != std::end(kHigh)) {
    if (!r.ue(chroma)) return std::nullopt;
    if (chroma == 3 && !r.skip(1)) return std::nullopt;
    if (!r.ue(v) || !r.ue(v) || !r.skip(1) || !r.bit(flag)) return std::nullopt;
    if (flag) {
      const int lists = chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        std::uint32_t present;
        if (!r.bit(present)) return std::nullopt;
        if (!present) continue;
        const int size = i < 6 ? 16 : 64;
        std::int64_t last = 8, next = 8;
        for (int j = 0; j < size; ++j) {
          // Once next is 0, the data holds no more deltas for this list, so none may be read.
          if (next != 0) {
            std::int64_t delta;
            if (!r.se(delta)) return std::nullopt;
            // % keeps the sign in C++, so a second step brings the value into 0 to 255: 8 - 300 +
            // 256 = -36 becomes 220.
            next = ((last + delta + 256) % 256 + 256) % 256;
          }
          if (next != 0) last = next;
        }
      }
    }
  }
  std::uint32_t poc_type;
  if (!r.ue(v) || !r.ue(poc_type)) return std::nullopt;
  if (poc_type == 0) {
    if (!r.ue(v)) return std::nullopt;
  } else if (poc_type == 1) {
    std::int64_t s;
    std::uint32_t cycle;
    if (!r.skip(1) || !r.se(s) || !r.se(s) || !r.ue(cycle)) return std::nullopt;
    // The count comes from the stream and may be huge, but each se takes at least one bit, so the
    // loop ends with the data at the latest.
    for (std::uint32_t i = 0; i < cycle; ++i) {
      if (!r.se(s)) return std::nullopt;
    }
  }
  std::uint32_t w_mbs, h_units, frame_mbs_only, cropping;
  if (!r.ue(v) || !r.skip(1) || !r.ue(w_mbs) || !r.ue(h_units) || !r.bit(frame_mbs_only)) return std::nullopt;
  if (!frame_mbs_only && !r.skip(1)) return std::nullopt;
  if (!r.skip(1) || !r.bit(cropping)) return std::nullopt;
  std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
  if (cropping && (!r.ue(left) || !r.ue(right) || !r.ue(top) || !r.ue(bottom))) return std::nullopt;

  // Crop offsets count in units set by the chroma format, doubled in height when frame_mbs_only is
  // 0. With chroma 1 and frame_mbs_only 1, w_mbs 119 gives 120 x 16 = 1920, h_units 67 gives 68 x
  // 16 = 1088, and bottom 4 times crop_y 2 takes off 8: 1920 x 1080.
  const std::uint32_t crop_x = (chroma == 1 || chroma == 2) ? 2 : 1;
  const std::uint32_t sub_h = chroma == 1 ? 2 : 1;
  const std::uint32_t crop_y = sub_h * (2 - frame_mbs_only);
  constexpr std::uint32_t kMaxMbs = (1u << 28) - 1;
  std::uint32_t wm, hm, hu, width, height, cx, cy, sx, sy;
  if (!checked_add(w_mbs, 1, wm) || wm > kMaxMbs) return std::nullopt;
  if (!checked_add(h_units, 1, hu) || !checked_mul(hu, 2 - frame_mbs_only, hm) || hm > kMaxMbs) return std::nullopt;
  if (!checked_mul(wm, 16, width) || !checked_mul(hm, 16, height)) return std::nullopt;
  if (!checked_add(left, right, sx) || !checked_mul(sx, crop_x, cx)) return std::nullopt;
  if (!checked_add(top, bottom, sy) || !checked_mul(sy, crop_y, cy)) return std::nullopt;
  if (cx > width || cy > height) return std::nullopt;
  return std::pair{width - cx, height - cy};
}

// ---- AvcAssembler --------------------------------------------------------------------------

std::vector<AvcEvent> AvcAssembler::push(std::string_view nal) { return push(Bytes(nal)); }

std::vector<AvcEvent> AvcAssembler::push(Bytes&& nal) {
  std::vector<AvcEvent> out;
  if (nal.empty()) return out;
  const int t = static_cast<unsigned char>(nal[0]) & 0x1F;
  if (t == 1 || t == 5) {
    // A slice begins with the number of its first macroblock in Exp-Golomb form, where a top bit
    // of 1 means 0. Such a slice opens a new picture, so the pending one is complete; other slices
    // join it. key_ is set only after this flush, which resets it.
    if (nal.size() > 1 && !pending_.empty() && (static_cast<unsigned char>(nal[1]) & 0x80)) flush(out);
    pending_.push_back(std::move(nal));
    if (t == 5) key_ = true;
  } else if (t == 7 || t == 8) {
    // The pending picture belongs to the old parameter sets, so it must go out before a new
    // configuration does.
    flush(out);
    auto& slot = t == 7 ? sps_ : pps_;
    if (!slot || *slot != nal) slot = std::move(nal);
    check_config(out);
  } else if (t == 9) {
    // A delimiter ends the picture. It is not stored itself, nor are unit types without a branch
    // here.
    flush(out);
  }
  return out;
}

std::vector<AvcEvent> AvcAssembler::finish() {
  std::vector<AvcEvent> out;
  flush(out);
  return out;
}

// Joins the pending slices into one sample, each behind its 4-byte length. It is marked as key if
// one of them had type 5. With nothing pending no event is added.
void AvcAssembler::flush(std::vector<AvcEvent>& out) {
  if (!pending_.empty()) {
    std::size_t total = 0;
    for (const auto& u : pending_) total += 4 + u.size();
    Bytes sample;
    sample.reserve(total);
    for (const auto& u : pending_) {
      put_be(sample, u.size(), 4);
      sample.append(u);
    }
    out.emplace_back(AccessUnit{std::move(sample), key_});
  }
  pending_.clear();
  key_ = false;
}

void AvcAssembler::check_config(std::vector<AvcEvent>& out) {
  if (!sps_ || !pps_) return;
  auto avcc = build_avcc(*sps_, *pps_);
  if (!avcc) return;
  auto codec = codec_string_from_avcc(*avcc);
  if (!codec) return;
  auto dims = sps_dimensions(*sps_);
  if (!dims) return;
  AvcConfig cfg{std::move(*avcc), std::move(*codec), dims->first, dims->second};
  // Parameter sets may be repeated in the stream; an equal configuration is not announced again.
  if (last_config_ && *last_config_ == cfg) return;
  last_config_ = cfg;
  out.emplace_back(std::move(cfg));
}

Bytes encode_frame_envelope(std::uint8_t flags, std::uint64_t timestamp, std::string_view payload) {
  Bytes r;
  r.reserve(13 + payload.size());
  r.push_back(static_cast<char>(flags));
  put_be(r, timestamp, 8);
  put_be(r, payload.size(), 4);
  r.append(payload);
  return r;
}

// ---- control -------------------------------------------------------------------------------

Bytes keycode_message(std::uint8_t action, std::uint32_t keycode, std::uint32_t repeat, std::uint32_t metastate) {
  Bytes r;
  r.reserve(14);
  r.push_back(0);
  r.push_back(static_cast<char>(action));
  put_be(r, keycode, 4);
  put_be(r, repeat, 4);
  put_be(r, metastate, 4);
  return r;
}

Bytes text_message(std::string_view text) {
  std::size_t n = std::min<std::size_t>(text.size(), 300);
  // Back to the start of the character that byte n falls in, so no character is cut in two.
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  Bytes r;
  r.reserve(5 + n);
  r.push_back(1);
  put_be(r, n, 4);
  r.append(text.substr(0, n));
  return r;
}

Bytes touch_message(std::uint8_t action, std::uint64_t pointer_id, std::uint32_t x, std::uint32_t y,
                    std::uint16_t width, std::uint16_t height, float pressure, std::uint32_t action_button,
                    std::uint32_t buttons) {
  std::uint32_t p = 0;
  if (!std::isnan(pressure)) {
    // Pressure becomes a 16-bit fraction: 0.5 gives 32768, while 1.0 gives 65536, one too many,
    // and is held at 65535. NaN does not get here and stays 0.
    const double scaled = std::clamp(static_cast<double>(pressure), 0.0, 1.0) * 65536.0;
    p = std::min<std::uint32_t>(static_cast<std::uint32_t>(scaled), 0xFFFF);
  }
  Bytes r;
  // 1 + 1 + 8 + 4 + 4 + 2 + 2 + 2 + 4 + 4 bytes; the receiver finds fields by position, so order
  // and widths must stay.
  r.reserve(32);
  r.push_back(2);
  r.push_back(static_cast<char>(action));
  put_be(r, pointer_id, 8);
  put_be(r, x, 4);
  put_be(r, y, 4);
  put_be(r, width, 2);
  put_be(r, height, 2);
  put_be(r, p, 2);
  put_be(r, action_button, 4);
  put_be(r, buttons, 4);
  return r;
}

std::optional<std::uint8_t> ios_hid_keycode(std::string_view key) {
  static constexpr std::pair<std::string_view, std::uint8_t> kKeys[] = {
      {" ", 44},         {"Tab", 43},       {"End", 77},       {"Home", 74},      {"Enter", 40},
      {"Escape", 41},    {"Delete", 76},    {"PageUp", 75},    {"ArrowUp", 82},   {"PageDown", 78},
      {"Backspace", 42}, {"ArrowLeft", 80}, {"ArrowDown", 81}, {"ArrowRight", 79}};
  for (auto [name, code] : kKeys) {
    if (name == key) return code;
  }
  return std::nullopt;
}

std::pair<std::uint32_t, std::uint32_t> to_screen_point(std::uint32_t x, std::uint32_t y, std::uint32_t vw,
                                                        std::uint32_t vh, std::uint32_t sw, std::uint32_t sh) {
  auto axis = [](std::uint64_t c, std::uint64_t v, std::uint64_t s) -> std::uint32_t {
    if (v == 0 || s == 0) return 0;
    // Adding v / 2 rounds to the nearest point. For 1080 pixels on 390 points, 540 gives 211140 /
    // 1080 = 195, and 1079 gives 390, held at 389, the last point.
    return static_cast<std::uint32_t>(std::min((c * s + v / 2) / v, s - 1));
  };
  return {axis(x, vw, sw), axis(y, vh, sh)};
}

}  // namespace velkor::simulator_preview::protocol
