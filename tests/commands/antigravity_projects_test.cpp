// Antigravity's projects over a home folder of the test's own, through both commands.
#include <gtest/gtest.h>

#include <filesystem>

#include "agents/agy_projects.h"
#include "bridge/bridge_fixture.h"
#include "commands/antigravity_projects.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using agents::uri_to_path;

TEST(UriToPath, SchemesTrailingSlashesAndNothingElse) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"file://localhost/Users/a/app/", "/Users/a/app"},
      {"file:///Users/a/app", "/Users/a/app"},
      {"  /Users/a/app//  ", "/Users/a/app"},
      {"file:///", "/"},
      {"file://localhost/", "/"},
      {"///", "/"},
      {"", ""},
      {" \t ", ""},
      {"file://", ""},
      {"/a/my%20app", "/a/my%20app"},  // not decoded
      {"/a/../b/./c", "/a/../b/./c"},  // not resolved
      {"FILE:///A", "FILE:///A"},      // the scheme is matched as written
      {"relative/dir/", "relative/dir"},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_to_path(c.in), c.out) << c.in;
}

class AntigravityProjects : public ::testing::Test {
 protected:
  void SetUp() override {
    commands::antigravity_projects::register_commands(f.table);
    const std::string h = home.path().string();
    const fs::path projects = home / ".gemini/config/projects";
    fs::create_directories(projects);
    test::write_file(projects / "app.json", R"({"id":"p-app","name":"App","projectResources":{"resources":[
        {"gitFolder":{"folderUri":"file://localhost)" +
                                                h + R"(/work/app/"}},
        {"folder":{"folderUri":"file://)" + h + R"(/work/app"}},
        {"gitFolder":{"other":1},"folder":{"folderUri":")" +
                                                h + R"(/work/tools"}},
        {"nothing":true},
        {"folderUri":"   "}]}})");
    test::write_file(
        projects / "outer.json",
        R"({"id":"p-outer","name":"outer","projectResources":{"resources":[{"folderUri":")" + h + R"(/work"}]}})");
    test::write_file(
        projects / "zeta.json",
        R"({"id":"p-zeta","name":"Zeta","projectResources":{"resources":[{"folderUri":")" + h + R"(/zeta/engine"}]}})");
    test::write_file(projects / "emile.json", R"({"id":"p-emile","name":"Émile"})");
    // The default project, under another id: it stands for the synthetic one.
    test::write_file(
        projects / "cli.json",
        R"({"id":"p-cli","name":"CLI Project","projectResources":{"resources":[{"folderUri":")" + h + R"(/cli"}]}})");
    test::write_file(projects / "caps.JSON", R"({"id":"p-caps","name":"Caps"})");
    test::write_file(projects / "broken.json", R"({"id":"p-broken",)");
    test::write_file(projects / "nameless.json", R"({"id":"","name":7})");
    fs::create_directories(projects / "folder.json");
    test::write_file(home / ".gemini/projects.json", R"({"projects":{
        ")" + h + R"(/mapped": "aPP",
        ")" + h + R"(/work/app/": "APP",
        "file:///": "App",
        ")" + h + R"(/ignored": "project",
        ")" + h + R"(/blank": 42,
        ")" + h + R"(/newp": "Fresh",
        ")" + h + R"(/side/sib": "fresh",
        ")" + h + R"(/idmatch": "P-ZETA"}})");

    // Linked work trees: an absolute link, a relative one (read from the work tree's folder), and
    // one into a folder that only shares a prefix with App's.
    write_git_file("trees/abs-linked", "# made by git\n  gitdir: " + h + "/work/app/.git/worktrees/abs  \n");
    write_git_file("trees/rel-linked", "gitdir: ../../work/app/.git/worktrees/rel\n");
    write_git_file("trees/bound-linked", "gitdir: " + h + "/work/application/.git/worktrees/x\n");
    write_git_file("trees/nolink", "gitfile: nowhere\n");
  }
  void write_git_file(const std::string& dir, const std::string& content) {
    fs::create_directories(home / dir);
    test::write_file(home / dir / ".git", content);
  }
  Json list() {
    auto r = f.call("cli_list_antigravity_projects", Json::object());
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  // The name of the project answered for `path`, "null" for none.
  std::string resolve(const std::string& path) {
    auto r = f.call("cli_resolve_antigravity_project", {{"path", path}});
    EXPECT_TRUE(r) << r.error();
    if (!r) return "error";
    if (r->is_null()) return "null";
    EXPECT_EQ((*r)["is_default"], false);
    return (*r)["name"].get<std::string>();
  }

  test::TempDir home;
  test::ScopedEnv home_env{"HOME", home.path().c_str()};
  test::BridgeFixture f;
};

TEST_F(AntigravityProjects, ListMergesFilesAndMapSortedWithTheDefaultLast) {
  const std::string h = home.path().string();
  Json expected = Json::parse(R"([
    {"id":"p-app","name":"App","folders":[")" +
                              h + R"(/work/app",")" + h + R"(/work/tools",")" + h + R"(/mapped"],"is_default":false},
    {"id":"Fresh","name":"Fresh","folders":[")" +
                              h + R"(/newp",")" + h + R"(/side/sib"],"is_default":false},
    {"id":"p-outer","name":"outer","folders":[")" +
                              h + R"(/work"],"is_default":false},
    {"id":"p-zeta","name":"Zeta","folders":[")" +
                              h + R"(/zeta/engine",")" + h + R"(/idmatch"],"is_default":false},
    {"id":"p-emile","name":"Émile","folders":[],"is_default":false},
    {"id":"p-cli","name":"CLI Project","folders":[")" +
                              h + R"(/cli"],"is_default":true}])");
  Json got = list();
  EXPECT_EQ(got, expected) << got.dump(1);
  // Keys in this order for the interface.
  std::vector<std::string> keys;
  for (auto& [k, v] : got[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "folders", "is_default"}));
}

TEST_F(AntigravityProjects, ResolveTable) {
  const std::string h = home.path().string();
  struct Case {
    std::string path;
    std::string project;
  } cases[] = {
      {h + "/work/app", "App"},                        // exact
      {"file://localhost" + h + "/work/app/", "App"},  // the argument is a URI too
      {h + "/work/app/src/deep", "App"},               // longest enclosing folder
      {h + "/work/application", "outer"},              // not inside /work/app
      {h + "/work", "outer"},
      {h + "/cli", "null"},  // the default project is never answered
      {h + "/cli/sub", "null"},
      {h + "/mapped/x", "App"},
      {h + "/newp", "Fresh"},
      {h + "/idmatch", "Zeta"},
      {h + "/trees/abs-linked", "App"},      // gitdir, absolute
      {h + "/trees/rel-linked", "App"},      // gitdir, relative to the work tree
      {h + "/trees/bound-linked", "outer"},  // /work/application is not in App
      {h + "/trees/nolink", "null"},
      {h + "/trees/wt-app", "App"},              // prefixed name: the project's name
      {h + "/trees/wt-engine", "Zeta"},          // prefixed name: a folder's last component
      {h + "/side/fix-sib", "Fresh"},            // prefixed name: the sibling folder
      {h + "/trees/abcdefghijkl-app", "App"},    // a 12-byte prefix is split
      {h + "/trees/abcdefghijklm-app", "null"},  // a 13-byte one is not
      {h + "/trees/ÄÄÄÄÄÄ-app", "App"},          // 12 bytes, 6 letters
      {h + "/trees/wt-", "null"},
      {h + "/elsewhere/ZETA", "Zeta"},   // plain name, ASCII case ignored
      {h + "/elsewhere/émile", "null"},  // ...but only ASCII case
      {h + "/trees/..", "null"},
      {"   ", "null"},
      {"", "null"},
      {"/", "null"},
      {"file:///", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.path), c.project) << c.path;
}

TEST_F(AntigravityProjects, AnswerIsTheListedProjectAndFilesAreReadAgainEachCall) {
  const std::string h = home.path().string();
  auto r = f.call("cli_resolve_antigravity_project", {{"path", h + "/work/tools"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, list()[0]);

  fs::remove(home / ".gemini/config/projects/app.json");
  EXPECT_EQ(resolve(h + "/work/tools"), "outer");
  EXPECT_EQ(resolve(h + "/mapped"), "aPP");  // the map's member now names a project of its own
}

TEST(AntigravityProjectsWithoutGemini, OnlyTheDefaultAndNoLookup) {
  test::TempDir home;
  test::ScopedEnv home_env{"HOME", home.path().c_str()};
  test::BridgeFixture f;
  commands::antigravity_projects::register_commands(f.table);
  auto r = f.call("cli_list_antigravity_projects", Json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json::parse(R"([{"id":"default-cli-project","name":"CLI Project","folders":[],"is_default":true}])"));
  fs::create_directories(home / "CLI Project");
  for (std::string p : {home.path().string(), (home / "CLI Project").string(), std::string("/")}) {
    auto got = f.call("cli_resolve_antigravity_project", {{"path", p}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->is_null()) << p;
  }
}

}  // namespace
}  // namespace velkor
