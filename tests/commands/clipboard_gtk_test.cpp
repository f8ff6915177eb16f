// The clipboard commands against a real X clipboard (the test runs under
// tests/support/with-xvfb.sh): through the GTK host's clipboard while a desktop runs, and
// through the real xclip when no host lends one.
// The other side of every exchange is GTK's own clipboard in this process.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "lib/application.h"
#include "platform/clipboard/clipboard.h"
#include "platform/gtk_harness.h"
#include "host/gtk/gtk_host.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace ui = test::gtk;
using json = velkor::Json;

host::gtk::AssetProvider blank_page() {
  auto page = std::make_shared<const std::string>("<!doctype html><title>clipboard</title>");
  return [page](std::string_view) { return host::gtk::ServedAsset{200, "text/html", page}; };
}

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

void put_picture(int w, int h) {
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  gdk_pixbuf_fill(picture, 0x336699ff);
  gtk_clipboard_set_image(clipboard(), picture);
  g_object_unref(picture);
}

std::string gtk_text() {
  gchar* text = gtk_clipboard_wait_for_text(clipboard());
  std::string out = text ? text : "<none>";
  g_free(text);
  return out;
}

class ClipboardOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui::display_ready()) << "no display: this test runs under tests/support/with-xvfb.sh";
    xdg_ = std::make_unique<test::ScopedEnv>("XDG_CONFIG_HOME", tmp_.path().c_str());
    auto app = Application::start({"velkor"});
    ASSERT_TRUE(app) << app.error().text;
    app_ = std::move(*app);
  }
  void TearDown() override {
    if (desktop_) desktop_->shut_down();
    if (app_) app_->exit();
    desktop_.reset();
    app_.reset();
  }

  // A command from a worker while this thread keeps the loop going: the clipboard's owner (GTK
  // in this process) answers from the loop.
  Result<Json> call(std::string name, json args) {
    auto answer = std::async(std::launch::async, [&] { return app_->dispatcher().call(name, args); });
    EXPECT_TRUE(ui::pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return answer.get();
  }

  // The clipboard's picture as pixels, read as the SFTP picture upload reads it.
  Result<std::optional<platform::clipboard::Pixels>> pixels() {
    using Out = Result<std::optional<platform::clipboard::Pixels>>;
    auto answer = std::async(std::launch::async, [&] {
      Out out = fail("this clipboard gives no pictures");
      platform::clipboard::with_clipboard(app_->handle().states(), [&](const platform::clipboard::ClipboardAccess& c) {
        if (c.pixels) out = c.pixels();
      });
      return out;
    });
    EXPECT_TRUE(ui::pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return answer.get();
  }

  void exchanges() {
    ASSERT_EQ(call("set_clipboard_text", {{"text", "grüße \"x\""}}).value(), json(nullptr));
    // xclip takes the selection from a background child of its own, a moment after it returns.
    std::string seen;
    EXPECT_TRUE(ui::pump_until([&] { return (seen = gtk_text()) == "grüße \"x\""; }, std::chrono::seconds(10))) << seen;

    gtk_clipboard_set_text(clipboard(), "from gtk", -1);
    EXPECT_EQ(call("get_clipboard_content", json::object()).value(),
              json({{"has_image", false}, {"image", nullptr}, {"text", "from gtk"}}));

    put_picture(4, 3);
    EXPECT_EQ(call("get_clipboard_content", json::object()).value(),
              json({{"has_image", true}, {"image", nullptr}, {"text", nullptr}}));
    auto picture = pixels();
    ASSERT_TRUE(picture) << picture.error();
    ASSERT_TRUE(*picture);
    EXPECT_EQ((*picture)->width, 4u);
    EXPECT_EQ((*picture)->height, 3u);
    std::vector<std::uint8_t> want;
    for (int i = 0; i < 12; ++i) want.insert(want.end(), {0x33, 0x66, 0x99, 0xff});
    EXPECT_EQ((*picture)->rgba, want);

    gtk_clipboard_set_text(clipboard(), "", 0);
    EXPECT_EQ(call("get_clipboard_content", json::object()).value(),
              json({{"has_image", false}, {"image", nullptr}, {"text", nullptr}}));
  }

  test::TempDir tmp_;
  std::unique_ptr<test::ScopedEnv> xdg_;
  std::unique_ptr<Application> app_;
  std::unique_ptr<host::gtk::Desktop> desktop_;
};

TEST_F(ClipboardOnX, ThroughTheGtkHost) {
  // xclip out of reach: only the host can answer.
  test::ScopedEnv path("PATH", tmp_.path().c_str());
  auto desktop = host::gtk::Desktop::open(*app_, blank_page());
  ASSERT_TRUE(desktop) << desktop.error();
  desktop_ = std::move(*desktop);
  exchanges();
}

TEST_F(ClipboardOnX, ThroughXclipWithoutAHost) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/xclip")) << "xclip is installed by scripts/setup-deps.sh";
  exchanges();
}

}  // namespace
}  // namespace velkor
