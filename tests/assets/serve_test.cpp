// From request path to response over the fixture table: the path rules, the retries, the fallback
// to the entry page with its log line, and the MIME types.
#include <gtest/gtest.h>

#include "assets/assets.h"
#include "assets/dist_files.h"

namespace velkor::assets {
extern const Table fixture_table;

namespace {

struct Case {
  std::string_view request;
  std::string_view key;  // what is served
  std::string_view mime;
  std::string_view log;  // the decoded path named on stderr when the entry page stands in
};

constexpr Case kCases[] = {
    // The entry page, however it is asked for; the query belongs to the page, not to the lookup.
    {"", "/index.html", "text/html", ""},
    {"/", "/index.html", "text/html", ""},
    {"index.html", "/index.html", "text/html", ""},
    {"/index.html", "/index.html", "text/html", ""},
    {"/?cwd=%2Ftmp%2Fmy%20project", "/index.html", "text/html", ""},
    {"/index.html?simpreview=1&session=s1&connection=c1", "/index.html", "text/html", ""},
    // Each kind of file with its type.
    {"/assets/index-Fx7aB2.js", "/assets/index-Fx7aB2.js", "text/javascript", ""},
    {"/assets/FileEditor-Qm3tZ9.js", "/assets/FileEditor-Qm3tZ9.js", "text/javascript", ""},
    {"/assets/index-Cs9pL4.css", "/assets/index-Cs9pL4.css", "text/css", ""},
    {"/assets/empty.css", "/assets/empty.css", "text/css", ""},
    {"/favicon.svg", "/favicon.svg", "image/svg+xml", ""},
    {"/engines/antigravity/icon-96.png", "/engines/antigravity/icon-96.png", "image/png", ""},
    {"/robots.txt", "/robots.txt", "application/octet-stream", ""},
    // A trailing "/" and percent-escapes are undone before the lookup.
    {"/favicon.svg/", "/favicon.svg", "image/svg+xml", ""},
    {"/with%20space.svg", "/with space.svg", "image/svg+xml", ""},
    {"/engines%2fantigravity%2Ficon-96.png", "/engines/antigravity/icon-96.png", "image/png", ""},
    {"/100%25.svg", "/100%.svg", "image/svg+xml", ""},
    {"/100%.svg", "/100%.svg", "image/svg+xml", ""},  // not an escape: kept as written
    {"/favicon.svg?v=2", "/favicon.svg", "image/svg+xml", ""},
    // A miss is tried again as a page and as a folder's page.
    {"/about", "/about.html", "text/html", ""},
    {"/%61bout", "/about.html", "text/html", ""},
    {"/docs", "/docs/index.html", "text/html", ""},
    {"/docs/", "/docs/index.html", "text/html", ""},
    // Everything else gets the entry page.
    {"/missing", "/index.html", "text/html", "/missing"},
    {"/assets/", "/index.html", "text/html", "/assets"},
    {"/assets/index-Fx7aB2.js.map", "/index.html", "text/html", "/assets/index-Fx7aB2.js.map"},
    {"/%2e%2e/%2E%2E/etc/passwd", "/index.html", "text/html", "/../../etc/passwd"},
    {"/favicon.svg%3Fv=2", "/index.html", "text/html", "/favicon.svg?v=2"},
    {"/%zz%4", "/index.html", "text/html", "/%zz%4"},
    {"/a%0Ab%00", "/index.html", "text/html", "/a\\x0ab\\x00"},
};

TEST(AssetServe, FollowsThePathRules) {
  auto files = test::dist_files(VELKOR_ASSET_FIXTURE);
  Catalog c(fixture_table);
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.request);
    testing::internal::CaptureStderr();
    Response r = c.serve(k.request);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.key, k.key);
    EXPECT_EQ(r.mime, k.mime);
    ASSERT_TRUE(r.body);
    EXPECT_EQ(*r.body, files.at(std::string(k.key)));
    EXPECT_EQ(r.fell_back, !k.log.empty());
    EXPECT_EQ(log, k.log.empty() ? "" : "[assets] " + std::string(k.log) + " not found, serving the entry page\n");
  }
}

TEST(AssetServe, FaviconAndIconsAreTheSameBytes) {
  Catalog c(fixture_table);
  auto fav = c.serve("/favicon.svg"), icons = c.serve("/icons.svg");
  EXPECT_EQ(icons.key, "/icons.svg");
  EXPECT_EQ(fav.body.get(), icons.body.get());
  EXPECT_EQ(*fav.body, *icons.body);
}

TEST(AssetServe, MimeTypesFollowTheLastExtension) {
  EXPECT_EQ(mime_type("/a.min.js"), "text/javascript");
  EXPECT_EQ(mime_type("/a.js.map"), "application/octet-stream");
  EXPECT_EQ(mime_type("/html"), "application/octet-stream");
  EXPECT_EQ(mime_type("/x.svg.png"), "image/png");
  EXPECT_EQ(mime_type("/assets/fira-code-latin-400-normal-DGosTW8U.woff2"), "font/woff2");
  EXPECT_EQ(mime_type("/a.woff"), "application/octet-stream");
}

}  // namespace
}  // namespace velkor::assets
