#pragma once
// Hand-made H.264 parameter sets for the format tests: an SPS written field by field, with the
// emulation-prevention bytes an encoder inserts.
#include <cstdint>
#include <string>
#include <vector>

namespace velkor::test {

class BitWriter {
 public:
  void bit(unsigned b) {
    cur_ = static_cast<unsigned char>((cur_ << 1) | (b & 1));
    if (++n_ == 8) flush_byte();
  }
  void bits(std::uint32_t v, int count) {
    for (int i = count - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  void ue(std::uint32_t v) {
    std::uint64_t x = std::uint64_t{v} + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    for (int i = 0; i < len; ++i) bit(0);
    for (int i = len; i >= 0; --i) bit((x >> i) & 1);
  }
  void se(std::int32_t v) { ue(v > 0 ? static_cast<std::uint32_t>(2 * v - 1) : static_cast<std::uint32_t>(-2 * v)); }
  // The RBSP with its stop bit, then escaped.
  std::string finish_escaped() {
    bit(1);
    while (n_ != 0) bit(0);
    std::string out;
    int zeros = 0;
    for (unsigned char c : bytes_) {
      if (zeros >= 2 && c <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(static_cast<char>(c));
      zeros = c == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  void flush_byte() {
    bytes_.push_back(cur_);
    cur_ = 0;
    n_ = 0;
  }
  std::vector<unsigned char> bytes_;
  unsigned char cur_ = 0;
  int n_ = 0;
};

struct SpsFields {
  unsigned profile = 66;
  unsigned constraints = 0xE0;
  unsigned level = 30;
  std::uint32_t chroma = 1;  // written only for the high profiles
  bool scaling_matrix = false;
  std::uint32_t poc_type = 2;
  std::vector<std::int32_t> poc_cycle;  // offsets of POC type 1
  std::uint32_t width_mbs_minus1 = 79;
  std::uint32_t height_units_minus1 = 44;
  bool frame_mbs_only = true;
  std::uint32_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
};

// A whole SPS NAL unit (header 0x67), escaped.
inline std::string make_sps(const SpsFields& f) {
  BitWriter w;
  w.bits(f.profile, 8);
  w.bits(f.constraints, 8);
  w.bits(f.level, 8);
  w.ue(0);  // seq_parameter_set_id
  const unsigned high[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  bool is_high = false;
  for (unsigned h : high) is_high |= h == f.profile;
  if (is_high) {
    w.ue(f.chroma);
    if (f.chroma == 3) w.bit(0);
    w.ue(0);
    w.ue(0);
    w.bit(0);
    w.bit(f.scaling_matrix);
    if (f.scaling_matrix) {
      const int lists = f.chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        const bool present = i == 0 || i == 6;
        w.bit(present);
        if (!present) continue;
        // A list of deltas that ends early (next_scale 0), as JVT's default matrices do not.
        const int size = i < 6 ? 16 : 64;
        int last = 8;
        for (int j = 0; j < size; ++j) {
          const int next = j == size - 1 ? 0 : 16 + j % 5;
          int delta = next - last;
          if (delta > 127) delta -= 256;
          if (delta < -128) delta += 256;
          w.se(delta);
          if (next == 0) break;
          last = next;
        }
      }
    }
  }
  w.ue(0);  // log2_max_frame_num_minus4
  w.ue(f.poc_type);
  if (f.poc_type == 0) {
    w.ue(2);
  } else if (f.poc_type == 1) {
    w.bit(0);
    w.se(-3);
    w.se(0);  // offset_for_top_to_bottom_field 0: zero bytes, which need escaping below
    w.ue(static_cast<std::uint32_t>(f.poc_cycle.size()));
    for (auto o : f.poc_cycle) w.se(o);
  }
  w.ue(1);  // max_num_ref_frames
  w.bit(0);
  w.ue(f.width_mbs_minus1);
  w.ue(f.height_units_minus1);
  w.bit(f.frame_mbs_only);
  if (!f.frame_mbs_only) w.bit(0);
  w.bit(1);
  const bool crop = f.crop_left || f.crop_right || f.crop_top || f.crop_bottom;
  w.bit(crop);
  if (crop) {
    w.ue(f.crop_left);
    w.ue(f.crop_right);
    w.ue(f.crop_top);
    w.ue(f.crop_bottom);
  }
  w.bit(0);  // vui_parameters_present_flag
  return std::string("\x67", 1) + w.finish_escaped();
}

}  // namespace velkor::test
