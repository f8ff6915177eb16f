// The device lists as the tools print them, and the command lines built for a host.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "simulator_preview/simulator_preview.h"
#include "text/text.h"

namespace velkor::simulator_preview {
namespace {

using devices::SimDeviceRow;
using toolchain::HostTool;

// Arguments follow the field order of SimDeviceRow, since the braces fill it by position:
// platform, id, name, detail, state, ready, emulator, avd. The avd stays nullopt unless a test
// gives it, so a row that wrongly gains an AVD name no longer compares equal.
SimDeviceRow android(std::string id, std::string name, std::string detail, std::string state, bool ready, bool emu,
                     std::optional<std::string> avd = std::nullopt) {
  return {"android", std::move(id), std::move(name), std::move(detail), std::move(state), ready, emu, std::move(avd)};
}
// Takes no avd argument and always leaves that field nullopt, so an iOS row carrying an AVD name
// fails the comparison.
SimDeviceRow ios(std::string id, std::string name, std::string detail, std::string state, bool ready, bool emu) {
  return {"ios", std::move(id), std::move(name), std::move(detail), std::move(state), ready, emu, std::nullopt};
}

// Each case feeds one whole adb text to parse_adb_devices and compares the full list, so order
// counts as well as content. In the first case the notices and the header give no row,
// model:SM_G973F becomes the name "SM G973F", and the pairs are joined by a middle dot into the
// detail. Without a model the device pair names the row, and without either a plain serial names
// itself while emulator-5556 becomes "Android Emulator".
TEST(AdbDevices, Table) {
  struct Case {
    const char* what;
    std::string output;
    std::vector<SimDeviceRow> want;
  } cases[] = {
      {"daemon notices, header, a phone and an emulator, CRLF",
       "* daemon not running; starting now at tcp:5037\r\n* daemon started successfully\r\nList of devices attached\r\n"
       "R58M123ABC             device usb:1-1 product:beyond1lte model:SM_G973F device:beyond1 transport_id:1\r\n"
       "emulator-5554          device product:sdk_gphone64_x86_64 model:sdk_gphone64_x86_64 device:emu64xa "
       "transport_id:2\r\n\r\n",
       {android("R58M123ABC", "SM G973F",
                "usb:1-1 \u00b7 product:beyond1lte \u00b7 model:SM_G973F \u00b7 device:beyond1 \u00b7 transport_id:1",
                "device", true, false),
        android(
            "emulator-5554", "sdk gphone64 x86 64",
            "product:sdk_gphone64_x86_64 \u00b7 model:sdk_gphone64_x86_64 \u00b7 device:emu64xa \u00b7 transport_id:2",
            "device", true, true)}},
      {"no permissions keeps its later pairs",
       "List of devices attached\n0123456789ABCDEF       no permissions (user in plugdev group; are your udev rules "
       "wrong?); see [http://developer.android.com/tools/device.html] usb:3-2 transport_id:4\n",
       // "[http://..." holds a ":" as well, and becomes a pair as adb's words do.
       {android("0123456789ABCDEF", "0123456789ABCDEF",
                "[http://developer.android.com/tools/device.html] \u00b7 usb:3-2 \u00b7 transport_id:4",
                "no permissions", false, false)}},
      {"offline and unauthorized are not ready; no pairs gives an empty detail",
       "List of devices attached\nemulator-5556\toffline\n192.168.1.20:5555\tunauthorized transport_id:7\n",
       {android("emulator-5556", "Android Emulator", "", "offline", false, true),
        android("192.168.1.20:5555", "192.168.1.20:5555", "transport_id:7", "unauthorized", false, false)}},
      {"a device pair without a model names the row",
       "abc device device:my_phone\n",
       {android("abc", "my phone", "device:my_phone", "device", true, false)}},
      {"serial alone, unknown states, empty text", "lonely\nx authorizing usb:1\ny connecting\n\n", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    // All cases share one EXPECT_EQ, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(devices::parse_adb_devices(c.output), c.want);
  }
}

TEST(AvdsAndMerge, Table) {
  // Blank lines and lines starting with "#" are dropped, and the rest are trimmed of spaces and
  // the carriage return. Nothing else about a line is judged, so the INFO line comes through as a
  // name.
  EXPECT_EQ(devices::parse_avds("Pixel_7_API_34\r\n\n# a comment\n  Tablet  \nINFO    | Storing crashdata\n"),
            (std::vector<std::string>{"Pixel_7_API_34", "Tablet", "INFO    | Storing crashdata"}));
  // Two running emulators and a phone: the first emulator will get a usable AVD name, the second a
  // blank one, and the phone none.
  std::vector<SimDeviceRow> rows = {android("emulator-5554", "sdk", "d", "device", true, true),
                                    android("emulator-5556", "sdk2", "d", "device", true, true),
                                    android("R58", "phone", "d", "device", true, false)};
  // The answer " Pixel_7 \n" is trimmed, renames emulator-5554 and fills its avd, so Pixel_7 gets
  // no powered-off row. The blank answer leaves emulator-5556 as it was. Names not matched to a
  // running emulator are appended after the existing rows in list order, and the second Tablet
  // adds nothing. Nameless is appended too, because no running row claimed it.
  devices::merge_avds(rows, {"Pixel_7", "Tablet", "Old", "Tablet", "Nameless"},
                      {{"emulator-5554", " Pixel_7 \n"}, {"emulator-5556", "  "}});
  EXPECT_EQ(rows, (std::vector<SimDeviceRow>{
                      android("emulator-5554", "Pixel_7", "d", "device", true, true, "Pixel_7"),
                      android("emulator-5556", "sdk2", "d", "device", true, true),
                      android("R58", "phone", "d", "device", true, false),
                      android("Tablet", "Tablet", "AVD \u00b7 powered off", "off", false, true, "Tablet"),
                      android("Old", "Old", "AVD \u00b7 powered off", "off", false, true, "Old"),
                      android("Nameless", "Nameless", "AVD \u00b7 powered off", "off", false, true, "Nameless")}));
  // With no AVD list it only renames.
  std::vector<SimDeviceRow> one = {android("emulator-5554", "sdk", "d", "device", true, true)};
  // The rename also fills avd, and the empty list adds no powered-off rows.
  devices::merge_avds(one, {}, {{"emulator-5554", "A"}});
  EXPECT_EQ(one, (std::vector<SimDeviceRow>{android("emulator-5554", "A", "d", "device", true, true, "A")}));
}

TEST(FirstLineAndVerdict, Table) {
  // Lines holding nothing but whitespace or a carriage return are passed over, and the line found
  // is trimmed at both ends.
  EXPECT_EQ(devices::first_line("\n  \r\n  adb: error: x  \nnext"), "adb: error: x");
  // Whitespace alone yields a fixed phrase, so a message built from the result is never left
  // blank.
  EXPECT_EQ(devices::first_line(" \n\t\n"), "no output");
  struct Verdict {
    const char* output;
    // The words "not found" do not decide by themselves: a shell's "adb: command not found"
    // refuses the output even with the list header after it, while "serial not found device" below
    // the header is accepted. An adb error such as a protocol fault still counts as usable, but
    // blank output does not.
    bool usable;
  } verdicts[] = {{"List of devices attached\n", true},
                  {"", false},
                  {"  \n", false},
                  {"sh: 1: adb: command not found\nList of devices attached", false},
                  {"adb: not found", false},
                  {"List of devices attached\nserial not found device", true},
                  {"error: protocol fault", true}};
  for (auto v : verdicts) EXPECT_EQ(devices::adb_output_usable(v.output), v.usable) << v.output;
}

// Each line stands alone here: a warning, broken JSON, a missing udid, a udid given twice or a
// numeric name loses that line and leaves its neighbours intact. This differs from the simctl
// parser, where one bad device refuses the whole document.
TEST(IdbTargets, LinesAmongWarnings) {
  const std::string out =
      "/usr/lib/python3/site-packages/idb/grpc.py:12: DeprecationWarning: use something else\n"
      "{\"name\": \"iPhone 15\", \"udid\": \"A1\", \"state\": \"Booted\", \"os_version\": \"iOS 17.2\", "
      "\"type\": \"simulator\", \"architecture\": \"arm64\"}\n"
      "{\"name\": \"iPad Air\", \"udid\": \"B2\", \"state\": \"Shutdown\"}\n"
      "{\"name\": \"Apple Watch\", \"udid\": \"W\", \"state\": \"Booted\", \"os_version\": \"watchOS 10.2\"}\n"
      "{\"name\": \"Jo's iPhone\", \"udid\": \"P\", \"state\": \"connected\", \"type\": \"device\", \"os_version\": "
      "\"iOS 17.1\"}\n"
      "{\"name\": \"iPhone SE\", \"udid\": \"C3\", \"state\": \"booted\", \"os_version\": \"iOS 16.4\"}\n"
      "{\"name\": \"iPhone X\", \"state\": \"Booted\"}\n"
      "{\"name\": \"iPhone Y\", \"udid\": \"D\", \"udid\": \"E\", \"state\": \"Booted\"}\n"
      "{\"name\": 5, \"udid\": \"F\", \"state\": \"Booted\"}\n"
      "{not json\n"
      "  {\"name\": \"iPhone 14\", \"udid\": \"G\", \"state\": \"Shutdown\", \"os_version\": null, \"type\": null}  "
      "\r\n";
  // A missing or null os_version leaves only the system name, which is "iPadOS" for the iPad, and
  // a missing or null type reads as a simulator. Readiness is sensitive to case: "Booted" is
  // ready, while "booted" on C3 is not, though the state text is kept as it came. The physical
  // device is ready in the state "connected".
  EXPECT_EQ(
      devices::parse_idb_targets(out),
      (std::vector<SimDeviceRow>{ios("A1", "iPhone 15", "iOS 17.2 \u00b7 simulator", "Booted", true, true),
                                 ios("B2", "iPad Air", "iPadOS \u00b7 simulator", "Shutdown", false, true),
                                 ios("P", "Jo's iPhone", "iOS 17.1 \u00b7 physical device", "connected", true, false),
                                 ios("C3", "iPhone SE", "iOS 16.4 \u00b7 simulator", "booted", false, true),
                                 ios("G", "iPhone 14", "iOS \u00b7 simulator", "Shutdown", false, true)}));
}

// SimctlDevices cuts and pastes inside this text by searching for exact substrings, so the spacing
// around the colons and the order of the keys in U4 matter. Reformatting it makes those searches
// fail, and std::string::replace then throws out_of_range.
const char* kSimctl = R"json({
  "devices" : {
    "com.apple.CoreSimulator.SimRuntime.watchOS-10-2" : [
      { "name" : "Apple Watch Series 9 (45mm)", "udid" : "W1", "state" : "Shutdown", "isAvailable" : true }
    ],
    "com.apple.CoreSimulator.SimRuntime.iOS-17-2" : [
      { "lastBootedAt" : "2024-01-05T10:00:00Z", "dataPath" : "/x", "dataPathSize" : 1, "logPath" : "/y",
        "udid" : "U1", "isAvailable" : true, "deviceTypeIdentifier" : "t", "state" : "Booted", "name" : "iPhone 15 Pro" },
      { "udid" : "U2", "isAvailable" : false, "state" : "Shutdown", "name" : "iPhone 8",
        "availabilityError" : "runtime profile not found" },
      { "udid" : "U3", "isAvailable" : null, "state" : "Shutdown", "name" : "iPad Pro (12.9-inch)" },
      { "udid" : "U4", "state" : "Shutdown", "name" : "iPhone 15" }
    ],
    "com.apple.CoreSimulator.SimRuntime.tvOS-17-2" : [
      { "name" : "Apple TV", "udid" : "T1", "state" : "Shutdown" }
    ],
    "com.apple.CoreSimulator.SimRuntime.iOS17" : [
      { "name" : "iPhone Odd", "udid" : "U5", "state" : "Shutdown" }
    ]
  }
})json";

// The version is read from the runtime key, so iOS-17-2 gives "17.2", while iOS17 has no dash to
// split at and leaves an empty version, seen as two spaces in the row for U5. The system name
// follows the device, so an iPad under an iOS runtime shows "iPadOS 17.2".
TEST(SimctlDevices, Table) {
  std::string dup = kSimctl;
  // The closing quote in the search text makes it pass over "iPhone 15 Pro" and land on U4. The 20
  // characters replaced are exactly the name pair, which is put back with a second name beside it.
  dup.replace(dup.find("\"name\" : \"iPhone 15\""), 20, "\"name\" : \"iPhone 15\", \"name\" : \"iPhone 16\"");
  std::string missing = kSimctl;
  // The 15 characters removed are the udid pair of U4 with its comma and space, so the document
  // stays valid JSON and only the missing key can cause the refusal.
  missing.replace(missing.find("\"udid\" : \"U4\", "), 15, "");
  struct Case {
    const char* what;
    std::string output;
    std::vector<SimDeviceRow> want;
  } cases[] = {
      {"iOS runtimes only, unavailable dropped, null and absent count as available",
       kSimctl,
       {ios("U1", "iPhone 15 Pro", "iOS 17.2 \u00b7 simulator", "Booted", true, true),
        ios("U3", "iPad Pro (12.9-inch)", "iPadOS 17.2 \u00b7 simulator", "Shutdown", false, true),
        ios("U4", "iPhone 15", "iOS 17.2 \u00b7 simulator", "Shutdown", false, true),
        ios("U5", "iPhone Odd", "iOS  \u00b7 simulator", "Shutdown", false, true)}},
      {"a key twice refuses the document", dup, {}},
      {"a device without its udid refuses the document", missing, {}},
      {"no devices key", R"({"runtimes": []})", {}},
      {"not JSON", "xcrun: error: unable to find utility \"simctl\"", {}},
      {"trailing text", std::string(kSimctl) + " x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto rows = devices::parse_simctl_devices(c.output);
    // Sorting by id keeps the comparison independent of the order in which the parser visits the
    // runtimes. The expected rows must therefore be listed by id as well.
    std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.id < b.id; });
    EXPECT_EQ(rows, c.want);
  }
}

TEST(DevicectlDevices, Variants) {
  // The records differ in which parts they leave out, to show what stands in for each. ID-1 has
  // every part, ID-2 has no udid or bootState, and ID-5 has nothing but its identifier.
  const std::string out = R"({"info": {"outcome": "success"}, "result": {"devices": [
    {"identifier": "ID-1", "deviceProperties": {"name": "Jo's iPhone", "osVersionNumber": "17.2", "bootState": "BOOTED"},
     "hardwareProperties": {"reality": "physical", "platform": "iOS", "udid": "00008110-AAA", "deviceType": "iPhone"},
     "connectionProperties": {"tunnelState": "disconnected"}},
    {"identifier": "ID-2", "deviceProperties": {"name": "iPad mini", "osVersionNumber": ""},
     "hardwareProperties": {"reality": "physical", "platform": "iPadOS"},
     "connectionProperties": {"tunnelState": "Connected"}},
    {"identifier": "ID-3", "deviceProperties": {"name": "Watch"}, "hardwareProperties": {"platform": "watchOS"}},
    {"deviceProperties": {"name": "iPhone ghost"}},
    {"identifier": "ID-5"},
    {"identifier": "ID-6", "deviceProperties": {"name": "iPhone 12", "bootState": "shutdown"},
     "hardwareProperties": {"reality": "physical", "udid": ""}}
  ]}})";
  // A hardware udid wins over the identifier, as in the first row. There "BOOTED" is rewritten as
  // "Booted" and makes the row ready although the tunnel is disconnected. ID-2 has no boot state,
  // so its tunnel state decides, in lower case. ID-5 falls back to its identifier as name and to a
  // simulator that is shut down. The watch and the record without an identifier give no row.
  EXPECT_EQ(devices::parse_devicectl_devices(out),
            (std::vector<SimDeviceRow>{
                ios("00008110-AAA", "Jo's iPhone", "iOS 17.2 \u00b7 physical device", "Booted", true, false),
                ios("ID-2", "iPad mini", "iPadOS \u00b7 physical device", "connected", true, false),
                ios("ID-5", "ID-5", "iOS \u00b7 simulator", "shutdown", false, true)}));
  // udid "" is used as the id (present), so that device is skipped; a result without devices,
  // no result, a wrong type, a key twice: no rows.
  for (const char* bad : {R"({"result": {}})", R"({"info": {}})", R"({"result": {"devices": {}}})",
                          R"({"result": {"devices": [{"identifier": 5}]}})",
                          R"({"result": {"devices": [{"identifier": "a", "identifier": "b"}]}})", "[]", ""}) {
    EXPECT_TRUE(devices::parse_devicectl_devices(bad).empty()) << bad;
  }
}

TEST(RowsAddAndMerge, IdbSimctlDevicectl) {
  std::vector<SimDeviceRow> rows = {ios("S", "iPhone 15", "iOS 17.2 \u00b7 simulator", "Booted", true, true),
                                    ios("P", "Jo", "iOS 17.1 \u00b7 physical device", "device", false, false)};
  // add_rows only adds: S is already listed, so its second version is ignored altogether, and N
  // goes to the end.
  devices::add_rows(rows,
                    {ios("S", "other", "x", "Shutdown", false, true), ios("N", "new", "y", "Shutdown", false, true)});
  // merge_rows also updates rows with a known id. P moves from not ready to ready and takes the
  // new state. S takes the new detail and emulator flag, yet keeps "Booted" and stays ready,
  // because the incoming row is not ready. Q is unknown and is appended.
  devices::merge_rows(rows, {ios("P", "Jo", "iOS 17.1 \u00b7 physical device", "connected", true, false),
                             ios("S", "iPhone 15", "iOS 17.2 \u00b7 physical device", "Shutdown", false, false),
                             ios("Q", "q", "z", "shutdown", false, true)});
  EXPECT_EQ(rows, (std::vector<SimDeviceRow>{
                      ios("S", "iPhone 15", "iOS 17.2 \u00b7 physical device", "Booted", true, false),
                      ios("P", "Jo", "iOS 17.1 \u00b7 physical device", "connected", true, false),
                      ios("N", "new", "y", "Shutdown", false, true), ios("Q", "q", "z", "shutdown", false, true)}));
}

// The commands are compared character by character, because their quoting has to survive a shell.
// For "it's" the quote is closed, an escaped quote is added and the quote is opened again. In "~/a
// b" the $HOME stays outside the quotes so that the shell expands it, while "~" and "~user/x" are
// quoted whole and stay literal. The listener probe is quoted twice, once for the host's shell and
// once for the device's.
TEST(CommandLines, BuildersTable) {
  // In the ready script, the pattern "[i]db_companion" matches a running idb_companion but not the
  // grep itself, whose own command line contains the brackets. The kill command ends in "true", so
  // finding nothing to kill is not reported as a failure.
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {text::shell_quote("it's"), "'it'\\''s'"},
      {text::shell_quote(""), "''"},
      {text::shell_quote("$HOME"), "'$HOME'"},
      {transport::remote_path("~/a b"), "$HOME/'a b'"},
      {transport::remote_path("/tmp/x"), "'/tmp/x'"},
      {transport::remote_path("~"), "'~'"},
      {transport::remote_path("~user/x"), "'~user/x'"},
      {transport::listener_probe_command("adb", "emulator-5554", "x"),
       "adb -s 'emulator-5554' shell 'grep -c '\\''x'\\'' /proc/net/unix' 2>&1"},
      {toolchain::command_for("/Users/me/Android Sdk/platform-tools/adb", HostTool::Adb),
       "'/Users/me/Android Sdk/platform-tools/adb'"},
      {toolchain::command_for("", HostTool::Adb), "adb"},
      {toolchain::command_for(std::nullopt, HostTool::IdbCompanion), "idb_companion"},
      {idb::idb_prefix("/opt/idb", "/usr/local/bin/idb_companion"),
       "env PYTHONUNBUFFERED=1 '/opt/idb' --companion-path '/usr/local/bin/idb_companion'"},
      {idb::idb_command("idb", "c", "list-targets --json"),
       "env PYTHONUNBUFFERED=1 'idb' --companion-path 'c' list-targets --json"},
      {idb::companion_ready_script("ABC"),
       "if [ -S '/tmp/idb/ABC_companion.sock' ] && ps -Ao pid=,command= 2>/dev/null | grep -q '[i]db_companion --udid "
       "ABC'; then echo ready; else echo missing; fi"},
      {idb::kill_stale_companions_command("ABC"),
       "pkill -9 -f 'idb_companion --udid 'ABC'' 2>/dev/null; rm -f /tmp/idb/'ABC'_companion.sock; true"},
      {toolchain::missing_hint(HostTool::Adb),
       "adb not found on the host \u2014 install Android platform-tools or set ANDROID_HOME"},
      {toolchain::missing_hint(HostTool::Emulator),
       "emulator not found on the host \u2014 install the Android SDK emulator or set ANDROID_HOME"},
      {toolchain::missing_hint(HostTool::Idb),
       "idb not found on the host \u2014 install fb-idb (`pip install fb-idb`) on the Mac that runs the simulator"},
      {toolchain::missing_hint(HostTool::IdbCompanion),
       "idb_companion not found on the host \u2014 install it with `brew install facebook/fb/idb-companion`"},
      {toolchain::resolve_script(HostTool::IdbCompanion),
       "[ -x \"/opt/homebrew/bin/idb_companion\" ] && { printf '%s\\n' \"/opt/homebrew/bin/idb_companion\"; exit 0; }\n"
       "[ -x \"/usr/local/bin/idb_companion\" ] && { printf '%s\\n' \"/usr/local/bin/idb_companion\"; exit 0; }\n"
       "[ -x \"$HOME/idbenv/bin/idb_companion\" ] && { printf '%s\\n' \"$HOME/idbenv/bin/idb_companion\"; exit 0; }\n"
       "command -v idb_companion 2>/dev/null || true\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // Both SDK variables are tried before anything else, ANDROID_HOME first, and the first
  // executable found ends the script. The -n test matters because an empty root would otherwise
  // turn the path into /emulator/emulator.
  const auto emulator = toolchain::resolve_script(HostTool::Emulator);
  EXPECT_TRUE(
      emulator.starts_with("for root in \"$ANDROID_HOME\" \"$ANDROID_SDK_ROOT\"; do\n"
                           "  [ -n \"$root\" ] && [ -x \"$root/emulator/emulator\" ] && { printf '%s\\n' "
                           "\"$root/emulator/emulator\"; exit 0; }\n"
                           "  [ -n \"$root\" ] && [ -x \"$root/emulator/emulator.exe\" ] && { printf '%s\\n' "
                           "\"$root/emulator/emulator.exe\"; exit 0; }\n"
                           "done\n"))
      << emulator;
  const auto idb_script = toolchain::resolve_script(HostTool::Idb);
  EXPECT_EQ(idb_script.find("for root"), std::string::npos);
  // With the layout spelled out for IdbCompanion above, one line per candidate and a last line for
  // the lookup through PATH, adding or dropping a candidate changes this count.
  EXPECT_EQ(std::count(idb_script.begin(), idb_script.end(), '\n'), 13);

  // Login shells may print warnings ahead of the answer, so the path is picked out from among
  // other lines. The next two checks show that a bare "/" and a name without a leading slash are
  // not taken as paths.
  EXPECT_EQ(toolchain::parse_resolved_path("bash: warning: setlocale\n/opt/homebrew/bin/adb\n"),
            "/opt/homebrew/bin/adb");
  EXPECT_EQ(toolchain::parse_resolved_path("/\n"), std::nullopt);
  EXPECT_EQ(toolchain::parse_resolved_path("adb\n"), std::nullopt);
  EXPECT_EQ(transport::parse_probe_count("\n  2\n"), 2u);
  // Zero is a real answer, no matching socket, and must stay distinct from nullopt, which means
  // that no count could be read.
  EXPECT_EQ(transport::parse_probe_count("grep: /proc/net/unix: No such file\n0\n"), 0u);
  EXPECT_EQ(transport::parse_probe_count("+7"), 7u);
  EXPECT_EQ(transport::parse_probe_count("-1"), std::nullopt);
  // This is 2^32, one more than 32 unsigned bits can hold, and it is refused rather than wrapped
  // to 0. The next check shows that the largest value, 4294967295, still passes, and that a lone
  // "+" is skipped as not being a number.
  EXPECT_EQ(transport::parse_probe_count("4294967296"), std::nullopt);
  EXPECT_EQ(transport::parse_probe_count("+\n4294967295"), 4294967295u);
}

// companion_ready_script writes the udid straight into a path and a grep pattern, so a space or
// slash accepted here would change that command. The length limit is tested from both sides, with
// 64 characters accepted and 65 refused.
TEST(CommandLines, UdidsAndCompanionFailures) {
  EXPECT_TRUE(idb::is_safe_udid("8A1B2C3D-0000-4000-8000-0123456789AB"));
  EXPECT_TRUE(idb::is_safe_udid(std::string(64, 'a')));
  for (std::string bad : {std::string(), std::string(65, 'a'), std::string("a b"), std::string("a/b"),
                          std::string("a_b"), std::string("\xc3\xa9")}) {
    EXPECT_FALSE(idb::is_safe_udid(bad)) << bad;
  }
  EXPECT_TRUE(idb::is_stale_companion_error("x Failed to connect to companion y"));
  EXPECT_TRUE(idb::is_stale_companion_error("No such file or directory"));
  // The match is a case-sensitive substring search: the same words with a small "f" are not
  // recognised, although text around the phrase does no harm.
  EXPECT_FALSE(idb::is_stale_companion_error("failed to connect to companion"));
  EXPECT_TRUE(idb::is_recoverable_companion_failure("remote command 'x' timed out after 20s"));
  EXPECT_TRUE(idb::is_recoverable_companion_failure("local command 'x' timed out after 15s"));
  // Timeouts of a remote or a local command count as recoverable, but a refused socket connection
  // does not.
  EXPECT_FALSE(idb::is_recoverable_companion_failure("local socket 127.0.0.1:1 failed: Connection refused"));
}

// Comparing the dumped text, not parsed values, pins the key order and the camelCase spelling. It
// also shows that unset optionals are written as null instead of being left out.
TEST(ProbeRecord, JsonKeysInOrder) {
  devices::SimHostProbe p;
  p.uname = "Darwin";
  p.is_mac = true;
  p.adb_error = "x";
  p.devices = {android("Tablet", "Tablet", "AVD \u00b7 powered off", "off", false, true, "Tablet")};
  EXPECT_EQ(Json(p).dump(),
            R"({"uname":"Darwin","isMac":true,"adbAvailable":false,"adbPath":null,"adbError":"x","idbAvailable":false,)"
            R"("idbPath":null,"idbError":null,"devices":[{"platform":"android","id":"Tablet","name":"Tablet",)"
            R"("detail":"AVD · powered off","state":"off","ready":false,"emulator":true,"avd":"Tablet"}]})");
}

}  // namespace
}  // namespace velkor::simulator_preview
