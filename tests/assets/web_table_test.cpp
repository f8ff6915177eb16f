// The table built into the program, checked against the interface folder it was built from.
#include <gtest/gtest.h>

#include <regex>

#include "assets/assets.h"
#include "assets/dist_files.h"

namespace velkor::assets {
namespace {

class WebTable : public testing::Test {
 protected:
  void SetUp() override {
    if (!VELKOR_WEB_PRESENT) GTEST_SKIP() << "built without the web interface";
  }
};

TEST_F(WebTable, HoldsEveryBuiltFileWithItsBytes) {
  auto files = test::dist_files(VELKOR_WEB_DIST);
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(list().size(), files.size());
  for (const auto& [key, bytes] : files) {
    SCOPED_TRACE(key);
    auto a = lookup(key);
    ASSERT_TRUE(a);
    auto decoded = embedded().decode(*a);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(**decoded, bytes);
  }
}

TEST_F(WebTable, FaviconAndIconsShareOneValue) {
  auto fav = lookup("/favicon.svg"), icons = lookup("/icons.svg");
  ASSERT_TRUE(fav && icons);
  EXPECT_EQ(fav->value, icons->value);
  EXPECT_EQ(*serve("/favicon.svg").body, *serve("/icons.svg").body);
}

// What the entry page names by absolute path, and the editor chunk the main script imports, must
// be in the table, or the window opens on a blank page.
TEST_F(WebTable, TheEntryPageAndMainScriptFindWhatTheyName) {
  testing::internal::CaptureStderr();
  auto page = serve("/?cwd=%2Ftmp");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(page.key, "/index.html");
  EXPECT_EQ(page.mime, "text/html");

  std::regex ref(R"re((?:src|href)="(/[^"]*)")re");
  std::string main_script;
  int refs = 0;
  for (std::sregex_iterator it(page.body->begin(), page.body->end(), ref), end; it != end; ++it, ++refs) {
    std::string key = (*it)[1];
    EXPECT_TRUE(lookup(key)) << key;
    if (key.starts_with("/assets/index-") && key.ends_with(".js")) main_script = key;
  }
  EXPECT_GE(refs, 4);
  ASSERT_FALSE(main_script.empty());
  EXPECT_EQ(serve(main_script).mime, "text/javascript");

  std::string editor;
  for (auto key : list())
    if (key.starts_with("/assets/FileEditor-") && key.ends_with(".js")) editor = key;
  ASSERT_FALSE(editor.empty());
  EXPECT_NE(serve(main_script).body->find(editor.substr(std::string("/assets/").size())), std::string::npos);
}

}  // namespace
}  // namespace velkor::assets
