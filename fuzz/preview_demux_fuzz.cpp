// The preview helper's video socket from arbitrary bytes: the first byte chooses the dummy byte
// and the sizes of the reads, the rest is the stream. The events never depend on where the reads
// cut it, and no payload is longer than the bytes that carried it.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "simulator_preview/protocol.h"

using namespace velkor::simulator_preview::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool dummy = data[0] & 1;
  const std::size_t step = 1 + (data[0] >> 1);
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  Demuxer whole(dummy);
  std::vector<Event> once;
  whole.push(stream, once);

  Demuxer pieces(dummy);
  std::vector<Event> cut;
  for (std::size_t at = 0; at < stream.size(); at += step) pieces.push(stream.substr(at, step), cut);
  if (once != cut || whole.codec() != pieces.codec()) std::abort();

  std::size_t carried = 0;
  for (const auto& e : once) {
    if (auto* c = std::get_if<ConfigEvent>(&e)) carried += c->payload.size();
    if (auto* p = std::get_if<PacketEvent>(&e)) {
      carried += p->payload.size();
      if (p->pts >> 61) std::abort();
    }
    if (auto* n = std::get_if<DeviceNameEvent>(&e); n && (n->name.empty() || n->name.size() > 64 * 3)) std::abort();
  }
  if (carried > stream.size()) std::abort();
  return 0;
}
