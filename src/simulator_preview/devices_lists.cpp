// The device lists' parsers: adb's and the emulator's text, and the Apple tools' JSON.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "bridge/json_strict.h"
#include "simulator_preview/devices.h"
#include "text/text.h"

namespace velkor::simulator_preview::devices {

namespace {

// Lines at "\n", a "\r" before it dropped.
std::vector<std::string_view> lines_of(std::string_view t) {
  // Text that ends in "\n" gives one last empty line and empty text gives a single one, so callers
  // skip blank lines themselves. "a\r\nb\n" becomes "a", "b" and "". The views point into `t` and
  // must not outlive it.
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= t.size()) {
    auto nl = t.find('\n', at);
    auto line = t.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

std::string underscores_to_spaces(std::string s) {
  for (auto& c : s) {
    if (c == '_') c = ' ';
  }
  return s;
}

// ---- strict record reading ---------------------------------------------------------------
// A listed key of the wrong type makes the document unreadable; absent and null are alike.

struct Unreadable {};

// Gives a pointer into `obj`, valid only while the document lives and is unchanged. Null stands
// for both an absent key and a JSON null, which is what lets the readers below treat the two
// alike.
const Json* member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}
// A missing value is an ordinary empty result, but a value of another type throws Unreadable. The
// parser that catches it decides how much is lost: one line for idb, the whole document for simctl
// and devicectl.
std::optional<std::string> opt_string(const Json& obj, const char* key) {
  auto* v = member(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw Unreadable{};
  return v->get<std::string>();
}
// A JSON null counts as missing here and throws too; an empty string passes.
std::string req_string(const Json& obj, const char* key) {
  auto v = opt_string(obj, key);
  if (!v) throw Unreadable{};
  return *v;
}
std::optional<bool> opt_bool(const Json& obj, const char* key) {
  auto* v = member(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) throw Unreadable{};
  return v->get<bool>();
}
const Json* opt_object(const Json& obj, const char* key) {
  auto* v = member(obj, key);
  if (v && !v->is_object()) throw Unreadable{};
  return v;
}
const Json* opt_array(const Json& obj, const char* key) {
  auto* v = member(obj, key);
  if (v && !v->is_array()) throw Unreadable{};
  return v;
}

// Malformed text and valid JSON whose top level is no object both come back empty, so callers can
// look up keys without a further check.
std::optional<Json> read_object(std::string_view text) {
  auto v = bridge::parse_json_strict(text);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

}  // namespace

std::string first_line(std::string_view text) {
  for (auto line : lines_of(text)) {
    auto t = text::trim(line);
    if (!t.empty()) return std::string(t);
  }
  return "no output";
}

// Lines starting with '#' are left out; every other line that is not blank counts as a name, with
// no check of its form.
std::vector<std::string> parse_avds(std::string_view text) {
  std::vector<std::string> names;
  for (auto line : lines_of(text)) {
    auto t = text::trim(line);
    if (!t.empty() && !t.starts_with('#')) names.emplace_back(t);
  }
  return names;
}

// Reads `adb devices -l`. "emulator-5554 device product:x model:Pixel_7" gives id "emulator-5554",
// name "Pixel 7", detail "product:x · model:Pixel_7", and is both ready and an emulator. Lines
// that do not fit are skipped one by one, so the other devices still show.
std::vector<SimDeviceRow> parse_adb_devices(std::string_view text) {
  // The second word must be one of these, which keeps stray messages from being read as devices.
  // "no" is there because words are split at blanks and "no permissions" arrives as two.
  static constexpr std::string_view kStates[] = {"device",   "offline", "unauthorized", "bootloader", "sideload",
                                                 "recovery", "rescue",  "host",         "no"};
  std::vector<SimDeviceRow> rows;
  for (auto raw : lines_of(text)) {
    auto line = text::trim(raw);
    // adb prints notices about its daemon with a leading '*' in the same output as the list.
    if (line.empty() || line.starts_with('*') || line.starts_with("List of devices")) continue;
    auto words = text::split_words(line);
    if (words.size() < 2) continue;
    const auto& serial = words[0];
    const auto& state = words[1];
    if (std::find(std::begin(kStates), std::end(kStates), state) == std::end(kStates)) continue;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 2; i < words.size(); ++i) {
      // Splits at the first colon only, so a value may hold further colons. Words without one,
      // such as the "permissions" after "no", are dropped.
      auto colon = words[i].find(':');
      if (colon == std::string::npos) continue;
      pairs.emplace_back(words[i].substr(0, colon), words[i].substr(colon + 1));
    }
    SimDeviceRow row;
    row.platform = "android";
    row.id = serial;
    row.emulator = serial.starts_with("emulator-");
    // The first pair with the key wins. The pointer leads into `pairs`, which must not change
    // while it is in use.
    auto value_of = [&](std::string_view key) -> const std::string* {
      for (const auto& [k, v] : pairs) {
        if (k == key) return &v;
      }
      return nullptr;
    };
    if (auto* m = value_of("model")) {
      row.name = underscores_to_spaces(*m);
    } else if (auto* d = value_of("device")) {
      // This is the "device:" pair from the details, not the state word "device" in second place.
      row.name = underscores_to_spaces(*d);
    } else {
      row.name = row.emulator ? "Android Emulator" : serial;
    }
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (i) row.detail += " \u00b7 ";
      row.detail += pairs[i].first + ":" + pairs[i].second;
    }
    row.state = state == "no" ? "no permissions" : state;
    // Offline, unauthorized and the other states are still listed, so that the user sees the
    // device, but only "device" makes it ready.
    row.ready = state == "device";
    rows.push_back(std::move(row));
  }
  return rows;
}

// Works in two passes: first the running emulators get their AVD's name, then each AVD that is not
// running is appended as a powered-off row. The first pass has to come first, because the second
// compares against the `avd` it sets.
void merge_avds(std::vector<SimDeviceRow>& rows, const std::vector<std::string>& avds,
                const std::vector<std::pair<std::string, std::string>>& running) {
  for (auto& row : rows) {
    for (const auto& [serial, name] : running) {
      if (serial != row.id) continue;
      auto t = text::trim(name);
      // A blank answer leaves the name that parse_adb_devices chose and no `avd`.
      if (!t.empty()) {
        row.avd = std::string(t);
        row.name = std::string(t);
      }
      break;
    }
  }
  std::vector<std::string> running_names;
  for (const auto& [serial, name] : running) {
    auto t = text::trim(name);
    if (!t.empty()) running_names.emplace_back(t);
  }
  for (const auto& avd : avds) {
    if (std::find(running_names.begin(), running_names.end(), avd) != running_names.end()) continue;
    // Rows appended by this loop are compared as well, so an AVD listed twice gives one row. A row
    // without an `avd` equals no name.
    if (std::any_of(rows.begin(), rows.end(), [&](const SimDeviceRow& r) { return r.avd == avd; })) continue;
    // The values follow the field order of SimDeviceRow, so reordering its fields changes this
    // row. The AVD's name doubles as the id, since there is no serial to use until the emulator
    // runs.
    rows.push_back({"android", avd, avd, "AVD \u00b7 powered off", "off", false, true, avd});
  }
}

// Expects one JSON object per line. A line that is unreadable or lacks name, udid or state is
// dropped alone, and lines that do not start with '{', such as log text mixed into the output, are
// passed over.
std::vector<SimDeviceRow> parse_idb_targets(std::string_view text) {
  std::vector<SimDeviceRow> rows;
  for (auto raw : lines_of(text)) {
    auto line = text::trim(raw);
    if (!line.starts_with('{')) continue;
    auto doc = read_object(line);
    if (!doc) continue;
    try {
      const auto name = req_string(*doc, "name");
      const auto udid = req_string(*doc, "udid");
      const auto state = req_string(*doc, "state");
      const auto os = opt_string(*doc, "os_version").value_or("");
      const auto type = opt_string(*doc, "type");
      const auto lowered = text::lower(name);
      // Either the system or the name is enough. A target without os_version but named "iPhone 15"
      // stays; "tvOS 17.0" with the name "Apple TV" goes.
      if (!(os.starts_with("iOS") || os.starts_with("iPadOS") || contains(lowered, "iphone") ||
            contains(lowered, "ipad"))) {
        continue;
      }
      const std::string label = !os.empty() ? os : contains(lowered, "ipad") ? "iPadOS" : "iOS";
      // A missing type differs from "device" as well, so such a target counts as a simulator.
      const bool simulator = type != "device";
      SimDeviceRow row;
      row.platform = "ios";
      row.id = udid;
      row.name = name;
      row.detail = label + " \u00b7 " + (simulator ? "simulator" : "physical device");
      row.state = state;
      row.ready = state == "Booted" || state == "device" || state == "connected";
      row.emulator = simulator;
      rows.push_back(std::move(row));
    } catch (const Unreadable&) {
    }
  }
  return rows;
}

// Runtime keys carry the system version: "com.apple.CoreSimulator.SimRuntime.iOS-17-2" is cut
// after the 11 characters of "SimRuntime." to "iOS-17-2", then after the first dash to "17-2", and
// becomes "17.2". The detail reads "iOS 17.2 · simulator".
std::vector<SimDeviceRow> parse_simctl_devices(std::string_view text) {
  auto doc = read_object(text);
  if (!doc) return {};
  std::vector<SimDeviceRow> rows;
  try {
    auto* devices = member(*doc, "devices");
    if (!devices || !devices->is_object()) return {};
    // Every device is read before any row is kept: one bad record spoils the whole document.
    for (const auto& [runtime, list] : devices->items()) {
      if (!list.is_array()) return {};
      const bool apple_phone = contains(runtime, "iOS") || contains(runtime, "iPadOS");
      std::string version;
      if (auto at = runtime.find("SimRuntime."); at != std::string::npos) {
        auto rest = runtime.substr(at + 11);
        auto dash = rest.find('-');
        version = dash == std::string::npos ? "" : rest.substr(dash + 1);
        for (auto& c : version) {
          if (c == '-') c = '.';
        }
      } else {
        version = runtime;
      }
      for (const auto& d : list) {
        if (!d.is_object()) return {};
        auto name = req_string(d, "name");
        auto udid = req_string(d, "udid");
        auto state = req_string(d, "state");
        auto available = opt_bool(d, "isAvailable");
        // Comes after the reads above on purpose: a watch or TV record without a udid still spoils
        // the document. A missing isAvailable counts as available; only an explicit false hides
        // the device.
        if (!apple_phone || available == false) continue;
        const bool ipad = contains(text::lower(name), "ipad");
        SimDeviceRow row;
        row.platform = "ios";
        row.id = std::move(udid);
        row.name = std::move(name);
        row.detail = (ipad ? "iPadOS " : "iOS ") + version + " \u00b7 simulator";
        // Must stay ahead of the move of `state` on the next line, which leaves the string
        // unspecified.
        row.ready = state == "Booted";
        row.state = std::move(state);
        row.emulator = true;
        rows.push_back(std::move(row));
      }
    }
  } catch (const Unreadable&) {
    return {};
  }
  return rows;
}

// Every part of a record is optional, but a part of the wrong type empties the whole answer.
// Devices that are not iOS or iPadOS, or that have no id, are skipped without harm to the rest.
std::vector<SimDeviceRow> parse_devicectl_devices(std::string_view text) {
  auto doc = read_object(text);
  if (!doc) return {};
  std::vector<SimDeviceRow> rows;
  try {
    auto* result = opt_object(*doc, "result");
    if (!result) return {};
    auto* devices = opt_array(*result, "devices");
    if (!devices) return {};
    for (const auto& d : *devices) {
      if (!d.is_object()) return {};
      auto identifier = opt_string(d, "identifier");
      auto* dp = opt_object(d, "deviceProperties");
      auto* hp = opt_object(d, "hardwareProperties");
      auto* cp = opt_object(d, "connectionProperties");
      std::optional<std::string> dname, os_version, boot_state, reality, platform, udid, tunnel;
      if (dp) {
        dname = opt_string(*dp, "name");
        os_version = opt_string(*dp, "osVersionNumber");
        boot_state = opt_string(*dp, "bootState");
      }
      // The value of deviceType is not used; it is read only so that a wrong type there makes the
      // document unreadable like any other listed key.
      if (hp) {
        reality = opt_string(*hp, "reality");
        platform = opt_string(*hp, "platform");
        udid = opt_string(*hp, "udid");
        (void)opt_string(*hp, "deviceType");
      }
      if (cp) tunnel = opt_string(*cp, "tunnelState");

      const std::string name = dname ? *dname : identifier.value_or("");
      // A record without a platform is taken as iOS and so passes the filter below.
      const std::string plat = platform.value_or("iOS");
      const auto lowered = text::lower(name);
      if (!(text::equals_ascii_nocase(plat, "ios") || text::equals_ascii_nocase(plat, "ipados") ||
            contains(lowered, "iphone") || contains(lowered, "ipad"))) {
        continue;
      }
      // The udid comes first because merge_rows matches on the id, and the idb and simctl rows
      // carry udids. The identifier serves only when the udid is absent; an empty udid leads to
      // the skip below.
      const std::string id = udid ? *udid : identifier.value_or("");
      if (id.empty()) continue;
      // Only the exact word "physical" makes a real device; a missing reality counts as a
      // simulator.
      const bool simulator = reality != "physical";
      const bool booted = boot_state && text::equals_ascii_nocase(*boot_state, "booted");
      const bool connected = tunnel && text::equals_ascii_nocase(*tunnel, "connected");
      SimDeviceRow row;
      row.platform = "ios";
      row.id = id;
      row.name = name;
      // Booted wins over connected, and only these two make the row ready. Another boot state is
      // shown as reported, and "shutdown" fills in when there is none.
      if (booted) {
        row.state = "Booted";
        row.ready = true;
      } else if (connected) {
        row.state = "connected";
        row.ready = true;
      } else if (boot_state && !boot_state->empty()) {
        row.state = *boot_state;
      } else {
        row.state = "shutdown";
      }
      const std::string os_name = contains(lowered, "ipad") ? "iPadOS" : "iOS";
      const std::string kind = simulator ? "simulator" : "physical device";
      row.detail = os_version && !os_version->empty() ? os_name + " " + *os_version + " \u00b7 " + kind
                                                      : os_name + " \u00b7 " + kind;
      row.emulator = simulator;
      rows.push_back(std::move(row));
    }
  } catch (const Unreadable&) {
    return {};
  }
  return rows;
}

// The row listed first wins, so the order of the calls decides whose name and state are kept. Rows
// just appended are compared too, which drops repeats within `more`.
void add_rows(std::vector<SimDeviceRow>& rows, std::vector<SimDeviceRow> more) {
  for (auto& r : more) {
    if (std::none_of(rows.begin(), rows.end(), [&](const SimDeviceRow& x) { return x.id == r.id; })) {
      rows.push_back(std::move(r));
    }
  }
}

// Changes a listed row in one direction only: a simulator can become a physical device and an
// unready row a ready one, not the reverse. A row with state "Shutdown" that meets a "Booted" one
// ends up ready and "Booted", with its own name kept.
void merge_rows(std::vector<SimDeviceRow>& rows, std::vector<SimDeviceRow> more) {
  for (auto& r : more) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const SimDeviceRow& x) { return x.id == r.id; });
    if (it == rows.end()) {
      rows.push_back(std::move(r));
      continue;
    }
    // parse_devicectl_devices clears `emulator` only on a definite "physical", while true may just
    // mean that nothing was reported, so true does not overwrite what is listed.
    if (!r.emulator) {
      it->emulator = false;
      it->detail = r.detail;
    }
    if (r.ready) {
      it->ready = true;
      it->state = r.state;
    }
  }
}

bool adb_output_usable(std::string_view output) {
  const auto lowered = text::lower(output);
  if (text::trim(lowered).empty()) return false;
  if (contains(lowered, "command not found")) return false;
  // "sh: 1: adb: not found" is refused, yet the same words next to the list header pass. A header
  // with no devices under it is usable and simply gives no rows.
  if (contains(lowered, "not found") && !contains(lowered, "list of devices")) return false;
  return true;
}

void to_json(Json& j, const SimDeviceRow& r) {
  j = Json::object();
  j["platform"] = r.platform;
  j["id"] = r.id;
  j["name"] = r.name;
  j["detail"] = r.detail;
  j["state"] = r.state;
  j["ready"] = r.ready;
  j["emulator"] = r.emulator;
  j["avd"] = r.avd ? Json(*r.avd) : Json(nullptr);
}

void to_json(Json& j, const SimHostProbe& p) {
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  j = Json::object();
  j["uname"] = p.uname;
  j["isMac"] = p.is_mac;
  j["adbAvailable"] = p.adb_available;
  j["adbPath"] = opt(p.adb_path);
  j["adbError"] = opt(p.adb_error);
  j["idbAvailable"] = p.idb_available;
  j["idbPath"] = opt(p.idb_path);
  j["idbError"] = opt(p.idb_error);
  Json list = Json::array();
  for (const auto& r : p.devices) list.push_back(r);
  j["devices"] = std::move(list);
}

}  // namespace velkor::simulator_preview::devices
