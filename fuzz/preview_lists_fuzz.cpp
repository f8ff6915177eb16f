// The device lists' parsers from arbitrary output, decoded as the probe decodes it: none fails or
// reads past its text, every row's text is UTF-8 and never longer than what it came from, and the
// adding and merging rules take any rows.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/paths/paths.h"
#include "simulator_preview/devices.h"
#include "text/text.h"

using namespace velkor::simulator_preview::devices;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = velkor::platform::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  auto check = [&](const std::vector<SimDeviceRow>& rows) {
    for (const auto& r : rows) {
      for (const auto* s : {&r.id, &r.name, &r.state}) {
        if (!velkor::text::is_utf8(*s) || s->size() > text.size() + 32) std::abort();
      }
      if (!velkor::text::is_utf8(r.detail)) std::abort();
    }
  };
  auto adb = parse_adb_devices(text);
  check(adb);
  for (const auto& r : adb) {
    if (r.platform != "android" || r.id.empty()) std::abort();
  }
  auto avds = parse_avds(text);
  std::vector<std::pair<std::string, std::string>> running;
  for (const auto& r : adb) running.emplace_back(r.id, avds.empty() ? std::string() : avds.front());
  merge_avds(adb, avds, running);
  check(adb);
  auto rows = adb;
  const auto idb = parse_idb_targets(text), simctl = parse_simctl_devices(text),
             devicectl = parse_devicectl_devices(text);
  for (const auto* list : {&idb, &simctl, &devicectl}) {
    check(*list);
    for (const auto& r : *list) {
      if (r.platform != "ios" || r.avd) std::abort();
    }
  }
  add_rows(rows, idb);
  add_rows(rows, simctl);
  merge_rows(rows, devicectl);
  (void)first_line(text);
  (void)adb_output_usable(text);
  return 0;
}
