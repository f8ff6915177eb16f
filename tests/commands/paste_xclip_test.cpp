// A picture on the X clipboard, offered by the real xclip as image/png, saved by the paste command
// when no window host lends a clipboard: the file holds the same pixels. Runs under an Xvfb of its
// own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "bridge/bridge_fixture.h"
#include "commands/cli_sessions_cmd.h"
#include "platform/png/png.h"
#include "platform/process/process.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;

TEST(PasteFromX, XclipsPictureBecomesAPrivateFileOfTheSamePixels) {
  ASSERT_TRUE(fs::exists("/usr/bin/xclip")) << "xclip is installed by scripts/setup-deps.sh";
  test::TempDir tmp;
  const fs::path runtime = tmp.path() / "run";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  test::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.c_str());
  test::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);

  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 5 * 3; ++i)
    rgba.insert(rgba.end(), {std::uint8_t(i * 10), std::uint8_t(255 - i), 7, std::uint8_t(i * 17)});
  auto png = platform::png::encode_rgba(rgba, 5, 3);
  ASSERT_TRUE(png) << png.error();
  const fs::path source = tmp.path() / "picture.png";
  test::write_file(source, std::string(png->begin(), png->end()));
  auto offered =
      platform::process::run("/usr/bin/xclip", {"-selection", "clipboard", "-t", "image/png", "-i", source.string()});
  ASSERT_TRUE(offered && offered->success()) << (offered ? offered->err : offered.error());

  test::BridgeFixture bridge;
  commands::cli_sessions::register_commands(bridge.table);
  // xclip takes the selection from a background child of its own, a moment after it returns.
  Result<Json> saved = fail(std::string("not tried"));
  EXPECT_TRUE(test::poll_until(
      [&] { return static_cast<bool>(saved = bridge.call("save_clipboard_image_local", Json::object())); },
      test::kEventBound))
      << saved.error();
  ASSERT_TRUE(saved);
  const fs::path file = saved->get<std::string>();
  EXPECT_TRUE(file.string().starts_with(runtime.string())) << file;
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = platform::png::decode_rgba(test::read_file(file), 1 << 20);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->rgba, rgba);
  auto cleared = bridge.call("paste_tmp_clear", Json::object());
  ASSERT_TRUE(cleared);
  EXPECT_EQ((*cleared)["removed"], 1);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace velkor
