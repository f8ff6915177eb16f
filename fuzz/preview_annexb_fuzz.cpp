// An H.264 Annex B stream from arbitrary bytes through the splitter and the assembler: the first
// byte chooses the sizes of the reads. The events never depend on where the reads cut the stream,
// every access unit is a well-formed AVCC sample of slice units, and every configuration is an
// avcC record whose codec string and size are those of its SPS.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "simulator_preview/protocol.h"

using namespace velkor::simulator_preview::protocol;

namespace {

std::vector<AvcEvent> run(std::string_view stream, std::size_t step) {
  AnnexBSplitter splitter;
  AvcAssembler assembler;
  std::vector<AvcEvent> events;
  auto take = [&](std::string_view nal) {
    if (nal.empty() || nal.size() > stream.size()) std::abort();
    for (auto& e : assembler.push(nal)) events.push_back(std::move(e));
  };
  for (std::size_t at = 0; at < stream.size(); at += step) {
    for (const auto& nal : splitter.push(stream.substr(at, step))) take(nal);
  }
  if (auto last = splitter.finish()) take(*last);
  for (auto& e : assembler.finish()) events.push_back(std::move(e));
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t step = 1 + data[0];
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto once = run(stream, stream.size() ? stream.size() : 1);
  if (run(stream, step) != once) std::abort();
  for (const auto& e : once) {
    if (auto* au = std::get_if<AccessUnit>(&e)) {
      std::string_view s = au->sample;
      if (s.empty()) std::abort();
      while (!s.empty()) {
        if (s.size() < 4) std::abort();
        const std::size_t n = (std::size_t(std::uint8_t(s[0])) << 24) | (std::size_t(std::uint8_t(s[1])) << 16) |
                              (std::size_t(std::uint8_t(s[2])) << 8) | std::uint8_t(s[3]);
        if (n == 0 || n > s.size() - 4) std::abort();
        const int t = std::uint8_t(s[4]) & 0x1F;
        if (t != 1 && t != 5) std::abort();
        s.remove_prefix(4 + n);
      }
    } else {
      const auto& c = std::get<AvcConfig>(e);
      if (codec_string_from_avcc(c.avcc) != c.codec_string || c.avcc.size() < 11) std::abort();
      const std::size_t l1 = (std::size_t(std::uint8_t(c.avcc[6])) << 8) | std::uint8_t(c.avcc[7]);
      auto dims = sps_dimensions(std::string_view(c.avcc).substr(8, l1));
      if (!dims || dims->first != c.width || dims->second != c.height) std::abort();
    }
  }
  return 0;
}
