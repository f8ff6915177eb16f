// A picture put on a real X clipboard by xclip (the test runs under tests/support/with-xvfb.sh)
// reaches the SSH host as a private PNG file, read through the desktop's tools as no window host
// lends one.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <regex>

#include "platform/png/png.h"
#include "sftp/sftp_fixture.h"
#include "support/poll_until.h"

extern char** environ;

namespace velkor::test {
namespace {

[[maybe_unused]] auto* const kDb = ::testing::AddGlobalTestEnvironment(new SshUnitEnvironment);
[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

using namespace std::chrono_literals;

// xclip serving one file as `type` in the foreground, stopped by pid.
class XclipOwner {
 public:
  XclipOwner(const std::filesystem::path& file, const std::string& type) : file_(file), type_(type) { spawn(); }
  ~XclipOwner() { stop(); }
  bool running() const { return pid_ > 0; }
  // On a loaded machine xclip may fail to reach the display the first time: it says so and
  // ends. Started again while it is gone.
  void keep_serving() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      spawn();
    }
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void spawn() {
    std::vector<std::string> argv{"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-t", type_, "-i",
                                  file_.string()};
    std::vector<char*> c;
    for (auto& a : argv) c.push_back(a.data());
    c.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, c[0], &actions, nullptr, c.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  std::filesystem::path file_;
  std::string type_;
  pid_t pid_ = -1;
};

class SftpClipboard : public SftpTest {};

TEST_F(SftpClipboard, AClipboardPictureLandsAtAPrivatePath) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "no display: this test runs under tests/support/with-xvfb.sh";
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/xclip")) << "xclip is installed by scripts/setup-deps.sh";
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 4 * 3 * 4; ++i) rgba.push_back(static_cast<std::uint8_t>(255 - i * 5));
  auto png = platform::png::encode_rgba(rgba, 4, 3);
  ASSERT_TRUE(png) << png.error();
  TempDir dir;
  write_file(dir / "picture.png", std::string(png->begin(), png->end()));
  XclipOwner owner(dir / "picture.png", "image/png");
  ASSERT_TRUE(owner.running());

  // xclip takes the selection a moment after it starts, a long moment on a loaded machine.
  Result<Json> r = fail("not tried");
  poll_until(
      [&] {
        owner.keep_serving();
        r = call("sftp_upload_clipboard_image");
        return r || r.error() != "No image on clipboard";
      },
      kEventBound);
  ASSERT_TRUE(r) << r.error();
  const std::string path = r->get<std::string>();
  EXPECT_TRUE(std::regex_match(path, std::regex("/tmp/tarnix_clip_[0-9]+_[0-9a-f]{16}"))) << path;
  // The fixture's server runs on this machine: its /tmp is ours.
  EXPECT_EQ(mode_of(path), 0600u);
  auto image = platform::png::decode_rgba(read(path), 1 << 20);
  std::filesystem::remove(path);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 4u);
  EXPECT_EQ(image->height, 3u);
  EXPECT_EQ(image->rgba, rgba);
}

TEST_F(SftpClipboard, WithoutAPictureNothingConnects) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "no display: this test runs under tests/support/with-xvfb.sh";
  TempDir dir;
  write_file(dir / "text", "just text");
  XclipOwner owner(dir / "text", "UTF8_STRING");
  ASSERT_TRUE(owner.running());
  int before = settled_logins();
  Result<Json> r = fail("not tried");
  for (int i = 0; i < 100; ++i) {
    r = call("sftp_upload_clipboard_image");
    if (!r && r.error() == "No image on clipboard") break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No image on clipboard");
  EXPECT_EQ(settled_logins(), before);
}

}  // namespace
}  // namespace velkor::test
