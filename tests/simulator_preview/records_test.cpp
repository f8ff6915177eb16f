// The preview's records as the page sends and receives them, and the small helpers whose
// answers the start, the boot and the cleanup build their lines from.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/decode.h"
#include "simulator_preview/simulator_preview.h"

namespace velkor::test {
namespace {

namespace sp = simulator_preview;
using sp::session::SimPreviewOptions;

// Each case is one JSON object decoded into the options record, with the verdict it must get.
// Serial is the one required key here. A null port counts as absent and an unknown key is passed
// over, but a wrong type or a value out of range fails the whole decode instead of being rounded,
// cut or converted.
TEST(PreviewRecords, OptionsDecodeStrictlyTyped) {
  struct Case {
    const char* json;
    bool ok;
  };
  // The numbers sit at the edges of the fields: 65535 is the largest 16-bit port and 70000 is past
  // it, while 4294967296 is 2^32, one more than a 32-bit unsigned maxSize can hold. A cast without
  // a range check would turn that last one into 0.
  const std::vector<Case> cases = {
      {R"({"serial":"x"})", true},
      {R"({"serial":"x","port":null,"maxSize":1280,"control":false,"unknown":[1]})", true},
      {R"({"serial":"x","port":65535})", true},
      {R"({})", false},
      {R"({"serial":"x","port":70000})", false},
      {R"({"serial":"x","port":-1})", false},
      {R"({"serial":"x","maxFps":1.5})", false},
      {R"({"serial":"x","videoBitRate":"4000000"})", false},
      {R"({"serial":"x","maxSize":4294967296})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = bridge::Kind<SimPreviewOptions>::from(Json::parse(c.json));
    // The error text is read only when the decode failed, because error() on a result that holds a
    // value is undefined behaviour.
    EXPECT_EQ(bool(r), c.ok) << (r ? std::string() : r.error());
  }
  auto o = bridge::Kind<SimPreviewOptions>::from(Json::parse(R"({"serial":"x","port":null,"control":false})"));
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->port);
  EXPECT_EQ(o->control, false);
  // Checked while compiling, so a change to how the options treat their keys breaks the build
  // before any case runs.
  static_assert(bridge::StrictKeys<SimPreviewOptions>);
}

// A default-made info must already write every key with a non-null value, so a page can read any
// field before the stream has filled it. The key list is compared as a sequence, which means a
// new, renamed or moved field has to be changed here too.
TEST(PreviewRecords, InfoHasAllFourteenKeysInOrderAndDescribeReadsIdb) {
  Json j;
  sp::session::to_json(j, sp::session::SimPreviewInfo{});
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) {
    keys.push_back(k);
    EXPECT_FALSE(v.is_null()) << k;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"previewId", "sshSessionId", "serial", "platform", "port", "deviceName",
                                            "codec", "codecString", "width", "height", "description", "control",
                                            "serverPath", "serverUploaded"}));
  // Screen dimensions may be missing altogether, and the size in points may be missing inside
  // them. When dimensions are present without a width, though, the whole parse fails, as it does
  // on cut-off JSON.
  auto none = sp::session::parse_idb_describe(R"({"name":"a","state":"Booted","extra":1})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->screen_dimensions);
  auto no_points =
      sp::session::parse_idb_describe(R"({"name":"a","state":"b","screen_dimensions":{"width":1,"height":2}})");
  ASSERT_TRUE(no_points);
  EXPECT_EQ(no_points->screen_dimensions->width_points.value_or(0), 0u);
  EXPECT_FALSE(sp::session::parse_idb_describe(R"({"name":"a","state":"b","screen_dimensions":{"height":2}})"));
  EXPECT_FALSE(sp::session::parse_idb_describe("{\"name\":"));
}

TEST(PreviewHelpers, LinesAndIds) {
  using namespace sp::session;
  // Blank lines are skipped, also those holding only spaces or a carriage return, and the first
  // line with text comes back trimmed. Output without such a line gives a fixed phrase, so an
  // error message built from it never ends in nothing.
  EXPECT_EQ(first_output_line(""), "no output");
  EXPECT_EQ(first_output_line(" \n \r\n"), "no output");
  EXPECT_EQ(first_output_line("\n  adb: error: device offline  \r\nmore"), "adb: error: device offline");
  // A line has to be exactly 1 once trimmed, and it need not be the first: "0\n1" passes, while
  // "10" and "01" show that finding the digit somewhere is not enough.
  for (const char* yes : {"1", " 1 \r\n", "0\n1"}) EXPECT_TRUE(boot_completed(yes)) << yes;
  for (const char* no : {"", "0", "10", "01", "true"}) EXPECT_FALSE(boot_completed(no)) << no;
  EXPECT_EQ(android_boot_command("/sdk/emulator", "Pixel 7"),
            "nohup '/sdk/emulator' -avd 'Pixel 7' -no-window -no-audio >/dev/null 2>&1 &");
  // A single quote inside a name closes the quoted string, adds an escaped quote and opens the
  // string again, so the shell still sees one argument.
  EXPECT_EQ(android_boot_command("e", "it's"), "nohup 'e' -avd 'it'\\''s' -no-window -no-audio >/dev/null 2>&1 &");
  EXPECT_EQ(running_emulator_serial("emulator-5554\tdevice product:x"), "emulator-5554");
  // A line counts only with both an emulator serial and the state "device". The four skipped lines
  // are the list's heading, an emulator that is offline, a device that is no emulator, and a
  // serial with no state.
  for (const char* skip : {"List of devices attached", "emulator-5556 offline", "R58M device", "emulator-5554"}) {
    EXPECT_FALSE(running_emulator_serial(skip)) << skip;
  }
  // The id is the last eight hex digits with the top bit cleared: 89abcdef becomes 09abcdef and
  // ffffffff becomes 7fffffff. It therefore fits a signed 32-bit number, and leading zeros are
  // kept so that the length stays eight.
  EXPECT_EQ(scid_from_uuid_hex("0123456789abcdef0123456789abcdef"), "09abcdef");
  EXPECT_EQ(scid_from_uuid_hex("ffffffffffffffffffffffffffffffff"), "7fffffff");
  EXPECT_EQ(scid_from_uuid_hex("ffffffffffffffffffffffff00000001"), "00000001");
  // The ids are random, so the rule is tried on many of them. The size is asserted first because
  // s[0] is read next, and comparing with '7' also rules out a to f, which come after the digits
  // in ASCII.
  for (int i = 0; i < 50; ++i) {
    auto s = new_scid();
    ASSERT_EQ(s.size(), 8u);
    EXPECT_LE(s[0], '7');
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_NE(new_token(), new_token());
  EXPECT_EQ(new_token().size(), 12u);
}

// Pieces hold at most 300 bytes and end between UTF-8 characters. With 299 letters and a two-byte
// character the cut moves back to 299, leaving 2 bytes for the second piece. Joining the pieces
// must give the input back, and empty text gives no piece at all.
TEST(PreviewHelpers, TextPiecesNeverSplitACharacter) {
  using sp::preview::text_pieces;
  const std::string e = "\u00e9";  // two bytes
  std::string s301(301, 'a'), s299e = std::string(299, 'a') + e, e200;
  for (int i = 0; i < 200; ++i) e200 += e;
  struct Case {
    std::string text;
    std::vector<std::size_t> sizes;
  };
  for (const auto& c : std::vector<Case>{
           {s301, {300, 1}}, {s299e, {299, 2}}, {e200, {300, 100}}, {"", {}}, {std::string(300, 'b'), {300}}}) {
    std::vector<std::size_t> got;
    std::string joined;
    for (const auto& p : text_pieces(c.text)) {
      got.push_back(p.size());
      joined += p;
    }
    EXPECT_EQ(got, c.sizes);
    EXPECT_EQ(joined, c.text);
  }
  // Eighty four-byte characters make 320 bytes. Since 300 is a multiple of 4, the first piece is
  // filled completely and 20 bytes remain.
  const std::string e4 = "\U0001F600";  // four bytes
  std::string emoji;
  for (int i = 0; i < 80; ++i) emoji += e4;
  auto pieces = text_pieces(emoji);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), 300u);
  EXPECT_EQ(pieces[1].size(), 20u);
}

TEST(PreviewHelpers, HostLinesAsTheHostRunsThem) {
  // The line sends INT, looks up to ten times at 0.1 s steps whether the process has gone, then
  // sends TERM and removes the pid file. Failed kills are swallowed, so a process that has already
  // ended does not stop the file's removal.
  EXPECT_EQ(sp::preview::ios_cleanup_command("/tmp/tarnix-idb-abc.pid"),
            "if [ -f '/tmp/tarnix-idb-abc.pid' ]; then pid=$(cat '/tmp/tarnix-idb-abc.pid'); kill -INT \"$pid\" "
            "2>/dev/null || true; for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 \"$pid\" 2>/dev/null || break; sleep 0.1; "
            "done; kill -TERM \"$pid\" 2>/dev/null || true; rm -f '/tmp/tarnix-idb-abc.pid'; fi");
  // The companion runs in the background with its streams detached, and the line then waits for
  // its socket for up to 20 steps of 0.5 s, about 10 s. The closing true makes the line succeed
  // even when the socket never shows up, so success does not prove that the companion is
  // listening.
  EXPECT_EQ(
      sp::idb::companion_start_command("/opt/idb_companion", "SIM-1"),
      "nohup '/opt/idb_companion' --udid SIM-1 --grpc-domain-sock '/tmp/idb/SIM-1_companion.sock' --only simulator "
      "</dev/null >/dev/null 2>&1 & for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do [ -S "
      "'/tmp/idb/SIM-1_companion.sock' ] && break; sleep 0.5; done; true");
  for (auto [code, hid] : std::vector<std::pair<std::uint32_t, int>>{{3, 74},
                                                                     {19, 82},
                                                                     {20, 81},
                                                                     {21, 80},
                                                                     {22, 79},
                                                                     {61, 43},
                                                                     {62, 44},
                                                                     {66, 40},
                                                                     {67, 42},
                                                                     {92, 75},
                                                                     {93, 78},
                                                                     {111, 41},
                                                                     {112, 76},
                                                                     {123, 77}}) {
    EXPECT_EQ(sp::preview::hid_for_android_keycode(code), hid) << code;
  }
  // A key code without a mapping gives an empty result, not some default key.
  EXPECT_FALSE(sp::preview::hid_for_android_keycode(29));
  Json j;
  sp::provision::to_json(j, {"/h/.velkor/x", std::string(64, 'a'), true, false, 9});
  EXPECT_EQ(j.dump(), R"({"path":"/h/.velkor/x","sha256":")" + std::string(64, 'a') +
                          R"(","uploaded":true,"skippedCached":false,"bytes":9})");
}

}  // namespace
}  // namespace velkor::test
