// The clipboard commands without a window host: the session's tools (stand-ins for xclip,
// wl-paste and wl-copy on PATH), no tools or no display at all, and a host lending its clipboard.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "commands/clipboard_cmd.h"
#include "platform/clipboard/tools.h"
#include "bridge/bridge_fixture.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using json = velkor::Json;
using namespace commands::clipboard;
using namespace platform::clipboard;

// Opens in binary so the bytes compare exactly. A file that does not exist reads as an empty
// string, because a stream that failed to open yields no characters; calls() relies on this when
// no tool has run yet.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Most significant byte first, the order PNG uses for its numbers: 640 is 0x00000280 and becomes
// the bytes 00 00 02 80. Each cast keeps the low eight bits of the shifted value.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The start of a PNG file: signature and header chunk, then some data.
std::string png(std::uint32_t w, std::uint32_t h) {
  // The literals with zero bytes need their explicit lengths, or the string would end at the first
  // zero. The header chunk's length of 13 is width (4) plus height (4) plus the five bytes after
  // them. With 8 bytes of signature, 4 of length and 4 of type in front, the width starts at byte
  // 16 and the height at byte 20. The checksum is zero and the data is filler, so this serves only
  // a reader that stops at the header.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
         std::string("\x08\x06\x00\x00\x00", 5) + be32(0) + be32(4) + "IDAT" + std::string(4000, 'x');
}

// The answer keeps all three keys even when there is nothing to report, so the tests compare the
// whole object.
const json kNothing = {{"has_image", false}, {"image", nullptr}, {"text", nullptr}};

class ClipboardCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_commands(f.table);
    fs::create_directories(empty_bin);
  }

  // The session: which displays are set and which tools are on PATH.
  void session(const char* display, const char* wayland, const fs::path& bin) {
    // The previous settings go first, so that each restores what it found.
    path_.reset();
    wayland_.reset();
    display_.reset();
    // A null pointer means the variable is not set at all for this session, which is how the tests
    // describe a machine without that kind of display.
    display_ = std::make_unique<test::ScopedEnv>("DISPLAY", display);
    wayland_ = std::make_unique<test::ScopedEnv>("WAYLAND_DISPLAY", wayland);
    // The stand-ins are shell scripts: they need the shell's own tools after them. Without
    // stand-ins nothing else is on PATH (a real xclip may be installed).
    std::string path = bin == empty_bin ? bin.string() : bin.string() + ":/usr/bin:/bin";
    path_ = std::make_unique<test::ScopedEnv>("PATH", path.c_str());
  }
  void with_fake_tools(const char* display, const char* wayland) {
    session(display, wayland, VELKOR_FAKE_CLIPBOARD_BIN);
  }

  // Puts types on the stand-ins' clipboard.
  void offer(const std::vector<std::pair<std::string, std::string>>& types) {
    std::string list;
    for (const auto& [type, data] : types) {
      list += type + "\n";
      std::string file = type;
      // A type name becomes part of a file name, where a slash would point into a subfolder:
      // `image/png` is stored as `data-image_png`, and `text/plain;charset=utf-8` as
      // `data-text_plain_charset=utf-8`.
      std::replace(file.begin(), file.end(), '/', '_');
      std::replace(file.begin(), file.end(), ';', '_');
      test::write_file(board / ("data-" + file), data);
    }
    // The list is rewritten whole, so types from an earlier offer are no longer announced even
    // though their data files stay in the folder.
    test::write_file(board / "targets", list);
  }
  // One entry for each logged line, oldest first. The log grows over the whole test, so a test
  // either looks at the last entry or removes the file before the calls it wants to count.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    std::istringstream in(read(board / "calls"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The order of these members matters: `board`, `empty_bin` and `fake_board` are initialized from
  // the ones above them. Destruction runs the other way, so the environment is restored before the
  // folder goes.
  test::TempDir tmp;
  fs::path board = tmp.path();
  fs::path empty_bin = tmp / "empty-bin";
  test::ScopedEnv fake_board{"VELKOR_FAKE_CLIPBOARD", board.c_str()};
  std::unique_ptr<test::ScopedEnv> display_, wayland_, path_;
  test::BridgeFixture f;
};

// Reading and writing treat an unreachable clipboard differently: a read answers as if it were
// empty, a write says why it failed.
TEST_F(ClipboardCommands, NoDisplayAndNoToolsGiveAnEmptyClipboardAndAClearWriteError) {
  session(nullptr, nullptr, empty_bin);
  EXPECT_EQ(f.call("get_clipboard_content", json::object()).value(), kNothing);
  EXPECT_EQ(f.call("set_clipboard_text", {{"text", "x"}}).error(),
            "Failed to write clipboard: no clipboard: neither WAYLAND_DISPLAY nor DISPLAY is set");

  // A display but no tool to reach it.
  session(":99", nullptr, empty_bin);
  EXPECT_EQ(f.call("get_clipboard_content", json::object()).value(), kNothing);
  EXPECT_EQ(f.call("set_clipboard_text", {{"text", "x"}}).error(),
            "Failed to write clipboard: no clipboard tool found: install wl-clipboard (Wayland) or xclip (X11)");
  // The tools exist but no display is set: they are not tried.
  session(nullptr, nullptr, VELKOR_FAKE_CLIPBOARD_BIN);
  offer({{"UTF8_STRING", "x"}});
  EXPECT_EQ(f.call("get_clipboard_content", json::object()).value(), kNothing);
  EXPECT_FALSE(fs::exists(board / "calls"));

  // There is still no display here, yet the error is about the argument: arguments are checked
  // before a clipboard is looked for.
  EXPECT_EQ(
      f.call("set_clipboard_text", json::object()).error(),
      "invalid args `text` for command `set_clipboard_text`: command set_clipboard_text missing required key text");
}

TEST_F(ClipboardCommands, ContentThroughXclip) {
  with_fake_tools(":99", nullptr);
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> offered;  // none: nothing on the clipboard
    // Leaves the `targets` file out altogether, which is not the same as a list of types without a
    // usable one.
    bool empty_board;
    json want;
  };
  // Picture and text are judged separately: a picture of width 0 gives `has_image` false but does
  // not hide the text beside it. Empty text counts as null.
  const std::vector<Case> cases{
      {"text",
       {{"UTF8_STRING", "grüße\nzwei"}},
       false,
       {{"has_image", false}, {"image", nullptr}, {"text", "grüße\nzwei"}}},
      {"a picture only",
       {{"image/png", png(3, 2)}},
       false,
       {{"has_image", true}, {"image", nullptr}, {"text", nullptr}}},
      {"a picture and a caption",
       {{"image/png", png(3, 2)}, {"STRING", "caption"}},
       false,
       {{"has_image", true}, {"image", nullptr}, {"text", "caption"}}},
      {"empty text", {{"UTF8_STRING", ""}}, false, kNothing},
      {"a picture without width",
       {{"image/png", png(0, 2)}, {"UTF8_STRING", "t"}},
       false,
       {{"has_image", false}, {"image", nullptr}, {"text", "t"}}},
      {"a picture type that holds no picture", {{"image/png", "not a png"}}, false, kNothing},
      {"other types only", {{"application/x-thing", "x"}}, false, kNothing},
      {"nothing on the clipboard", {}, true, kNothing},
  };
  for (const auto& c : cases) {
    // The last case writes no list, so without this it would still see the types of the case
    // before it.
    fs::remove(board / "targets");
    if (!c.empty_board) offer(c.offered);
    EXPECT_EQ(f.call("get_clipboard_content", json::object()).value(), c.want) << c.what;
  }
  // A type is only asked for once it is offered, and a picture only as far as its header.
  fs::remove(board / "calls");
  offer({{"image/png", png(3, 2)}});
  ASSERT_TRUE(f.call("get_clipboard_content", json::object()));
  // Three calls, not four: the second list of types holds no text type, so no text is requested.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"-selection clipboard -t TARGETS -o", "-selection clipboard -t image/png -o",
                                      "-selection clipboard -t TARGETS -o"}));
}

TEST_F(ClipboardCommands, WriteThroughXclip) {
  with_fake_tools(":99", nullptr);
  // The first text has quotes and words that look like options. It arrives unchanged and the
  // logged command line does not contain it, so it travels through the tool's input and not its
  // arguments.
  for (std::string text : {"grüße, \"quoted\" -i --help", ""}) {
    EXPECT_EQ(f.call("set_clipboard_text", {{"text", text}}).value(), json(nullptr));
    EXPECT_EQ(read(board / "data-UTF8_STRING"), text);
  }
  EXPECT_EQ(calls().back(), "-selection clipboard -i");
  // An empty text replaces the content, and reads back as no text.
  EXPECT_EQ(f.call("get_clipboard_content", json::object()).value(), kNothing);

  test::write_file(board / "fail", "Error: Can't open display: :99\n");
  auto failed = f.call("set_clipboard_text", {{"text", "x"}});
  EXPECT_EQ(failed.error(), "Failed to write clipboard: " + std::string(VELKOR_FAKE_CLIPBOARD_BIN) +
                                "/xclip: Error: Can't open display: :99");
}

TEST_F(ClipboardCommands, WaylandToolsFirstThenXclip) {
  with_fake_tools(":99", "wayland-0");
  ASSERT_TRUE(f.call("set_clipboard_text", {{"text", "way"}}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"wl-copy --type text/plain;charset=utf-8"}));
  EXPECT_EQ(f.call("get_clipboard_content", json::object()).value(),
            json({{"has_image", false}, {"image", nullptr}, {"text", "way"}}));
  EXPECT_EQ(calls().back(), "wl-paste --no-newline --type text/plain;charset=utf-8");

  // Without wl-copy the X11 tool of an XWayland session takes over.
  fs::create_directories(tmp / "xonly");
  fs::copy(fs::path(VELKOR_FAKE_CLIPBOARD_BIN) / "xclip", tmp / "xonly" / "xclip");
  fs::copy(fs::path(VELKOR_FAKE_CLIPBOARD_BIN) / "wl-paste", tmp / "xonly" / "wl-paste");
  session(":99", "wayland-0", tmp / "xonly");
  ASSERT_TRUE(f.call("set_clipboard_text", {{"text", "x11"}}));
  EXPECT_EQ(calls().back(), "-selection clipboard -i");
}

TEST_F(ClipboardCommands, AToolThatHangsIsStoppedAndCountsAsNothing) {
  with_fake_tools(":99", nullptr);
  offer({{"UTF8_STRING", "x"}});
  test::write_file(board / "hang", "");
  // Built directly and not through a command, so that the limit can be a short 300 ms. At this
  // level a stuck tool is an error, not an empty result.
  auto clip = tool_clipboard(std::chrono::milliseconds(300));
  auto text = clip.text();
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().find("did not finish within 300 ms"), std::string::npos) << text.error();
  auto written = clip.set_text("x");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("did not finish"), std::string::npos) << written.error();
}

TEST_F(ClipboardCommands, ALentHostClipboardComesFirstUntilItIsTakenBack) {
  with_fake_tools(":99", nullptr);
  offer({{"UTF8_STRING", "from the tools"}});
  auto host = host_clipboard(f.shared->states);
  // Commands and host must meet in the same object, or a clipboard lent by one would never be seen
  // by the other.
  ASSERT_EQ(host, host_clipboard(f.shared->states)) << "one state, registered once";

  // The lambdas below capture `held` and `picture` by reference: later changes show in the next
  // call, and both must live until take_back().
  std::string held = "from the host";
  ImageInfo picture{.data_bytes = 16, .width = 2, .height = 2};
  host->lend(ClipboardAccess{
      .image = [&]() -> Result<std::optional<ImageInfo>> { return std::optional<ImageInfo>(picture); },
      .text = [&]() -> Result<std::optional<std::string>> { return std::optional<std::string>(held); },
      .set_text = [&](const std::string& t) -> Result<void> {
        if (t == "refuse") return fail("the host is going");
        held = t;
        return {};
      },
  });
  EXPECT_EQ(f.call("get_clipboard_content", json::object()).value(),
            json({{"has_image", true}, {"image", nullptr}, {"text", "from the host"}}));
  ASSERT_TRUE(f.call("set_clipboard_text", {{"text", "new"}}));
  EXPECT_EQ(held, "new");
  EXPECT_EQ(f.call("set_clipboard_text", {{"text", "refuse"}}).error(), "Failed to write clipboard: the host is going");
  // A picture without pixel data is no picture.
  picture.data_bytes = 0;
  EXPECT_FALSE(f.call("get_clipboard_content", json::object()).value()["has_image"].get<bool>());
  // No tool ran while the host was lending, not even after the refused write: a host's failure is
  // reported and does not fall back to xclip.
  EXPECT_FALSE(fs::exists(board / "calls"));

  host->take_back();
  EXPECT_EQ(f.call("get_clipboard_content", json::object()).value()["text"], "from the tools");
}

TEST(PngHeader, SizeFromTheHeaderOnly) {
  auto info = png_info(png(640, 480));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 640u);
  EXPECT_EQ(info->height, 480u);
  EXPECT_GT(info->data_bytes, 0u);
  // The height ends at byte 24 (8 + 4 + 4 + 4 + 4), so 23 bytes are one too few.
  EXPECT_FALSE(png_info(png(640, 480).substr(0, 23)));
  EXPECT_FALSE(png_info(""));
  std::string not_ihdr = png(1, 1);
  // Bytes 12 to 15 hold the chunk's type, after the signature and the length. The replacement is
  // equally long, so the sizes stay where they were and only the type is wrong.
  not_ihdr.replace(12, 4, "IDAT");
  EXPECT_FALSE(png_info(not_ihdr));
}

}  // namespace
}  // namespace velkor
