// Run configurations detected on real folder trees: the configurations of each ecosystem in walk
// order, the claims that keep one per folder, the links that end, and the folders that cannot be read.
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge_fixture.h"
#include "commands/run_debug.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
namespace rd = commands::run_debug;

// One configuration in a line: id|name|configType|subType|dirLabel|cwd|command|args|filePath, args
// joined by one blank, "{r}" standing for the chosen folder.
std::string line(const rd::RunConfig& c) {
  // Arguments are joined without quoting, so {"run", "dev"} reads as "run dev", and a single
  // argument with a blank would look the same. The bridge test below compares them as a list.
  std::string args;
  for (const auto& a : c.args) args += (args.empty() ? "" : " ") + a;
  return c.id + "|" + c.name + "|" + c.config_type + "|" + c.sub_type + "|" + c.dir_label + "|" + c.cwd + "|" +
         c.command + "|" + args + "|" + c.file_path;
}

// Goes on searching behind the text it has just put in, so a root that itself held "{r}" could not
// make it loop. A Python line holds the mark four times: in its id, folder, argument and file
// path.
std::string replace_root(std::string text, const std::string& root) {
  for (auto at = text.find("{r}"); at != std::string::npos; at = text.find("{r}", at + root.size()))
    text.replace(at, 3, root);
  return text;
}

// The names of a folder in the order the system lists them, which the walk keeps.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    // readdir also gives the folder itself and its parent, which the walk does not treat as
    // entries.
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  return names;
}

// Stops at whichever of the two names comes first in the listing; if neither is there, the answer
// is false.
bool listed_before(const fs::path& dir, const std::string& a, const std::string& b) {
  for (const auto& n : listing(dir)) {
    if (n == a) return true;
    if (n == b) return false;
  }
  return false;
}

// put builds the tree, detect turns the configurations found into lines, and expect fills the
// chosen folder into the wanted ones. detect and expect must get the same rel, or "{r}" would
// stand for another folder than the one searched.
class RunConfigs : public ::testing::Test {
 protected:
  // Most markers count by their name alone, so the content is empty unless a test needs it, as
  // package.json does for its scripts.
  void put(const std::string& rel, const std::string& content = "") {
    fs::create_directories((dir / rel).parent_path());
    test::write_file(dir / rel, content);
  }
  // A failed detection marks the test and gives an empty list, so a caller that expects an empty
  // list still fails.
  std::vector<std::string> detect(const std::string& rel = "") {
    auto r = rd::detect_run_configs(bridge::PathArg(rel.empty() ? dir.path().string() : (dir / rel).string()));
    EXPECT_TRUE(r) << r.error();
    std::vector<std::string> out;
    if (r)
      for (const auto& c : *r) out.push_back(line(c));
    return out;
  }
  std::vector<std::string> expect(std::vector<std::string> lines, const std::string& rel = "") {
    std::string root = rel.empty() ? dir.path().string() : (dir / rel).string();
    for (auto& l : lines) l = replace_root(l, root);
    return lines;
  }
  test::TempDir dir;
};

// The expected lines are compared in the order the detection returns them, which is only fixed
// within one folder and from a folder to what lies below it; rows with sibling folders are sorted
// first.
TEST_F(RunConfigs, EcosystemsOnRealTrees) {
  struct Case {
    // Besides naming the row in a failure, this text picks the two rows whose expected lines are
    // built in the loop below, so changing it here without changing it there would leave them
    // compared with an empty list.
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> expected;
  };
  // The keys stand out of order on purpose: test:unit, dev, lint have to come out as dev, lint,
  // test:unit.
  const std::string scripts = R"({"scripts": {"test:unit": "x", "dev": "y", "lint": "z"}})";
  // An entry found by searching below a Python project keeps the label of the project's folder,
  // ".", but runs in its own, src/app. Once app.py lies beside the marker, sub/main.py is found by
  // the ordinary walk and labelled sub. A .csproj counts only beside Program.cs or Startup.cs, and
  // loses just its last extension: Shop.Api.csproj gives Shop.Api. Labels keep the last three
  // folders, so 1/2/3/4/5/6 becomes 4/5/6.
  const std::vector<Case> cases = {
      {"npm scripts in byte order",
       {{"package.json", scripts}},
       {"node-dev-{r}/package.json|dev|node|dev|.|{r}|npm|run dev|{r}/package.json",
        "node-lint-{r}/package.json|lint|node|test|.|{r}|npm|run lint|{r}/package.json",
        "node-test:unit-{r}/package.json|test:unit|node|test|.|{r}|npm|run test:unit|{r}/package.json"}},
      {"scripts empty, an array, or no JSON",
       {{"a/package.json", R"({"scripts": {}})"},
        {"b/package.json", R"({"scripts": ["x"]})"},
        {"c/package.json", "{not json"},
        {"d/package.json", "{\"scripts\": {\"dev\": \"\xff\"}}"}},
       {}},
      {"python project finds its entry below",
       {{"pyproject.toml", ""}, {"src/app/main.py", ""}},
       {"python-{r}/src/app/main.py|main.py|python|run|.|{r}/src/app|python|{r}/src/app/main.py|{r}/src/app/main.py"}},
      {"python project beside its entry: no search",
       {{"pyproject.toml", ""}, {"app.py", ""}, {"sub/main.py", ""}},
       {"python-{r}/app.py|app.py|python|run|.|{r}|python|{r}/app.py|{r}/app.py",
        "python-{r}/sub/main.py|main.py|python|run|sub|{r}/sub|python|{r}/sub/main.py|{r}/sub/main.py"}},
      {"wsgi.py is an entry only for the search",
       {{"requirements.txt", ""}, {"wsgi.py", ""}},
       {"python-{r}/wsgi.py|wsgi.py|python|run|.|{r}|python|{r}/wsgi.py|{r}/wsgi.py"}},
      {".csproj without Program.cs or Startup.cs", {{"Shop.Api.csproj", ""}}, {}},
      {".csproj with Startup.cs",
       {{"Shop.Api.csproj", ""}, {"Startup.cs", ""}},
       {"csharp-run-{r}/Shop.Api.csproj|Shop.Api|csharp|run|.|{r}|dotnet|run|{r}/Shop.Api.csproj",
        "csharp-build-{r}/Shop.Api.csproj|Shop.Api|csharp|build|.|{r}|dotnet|build|{r}/Shop.Api.csproj"}},
      {"a bare .csproj keeps its name",
       {{".csproj", ""}, {"Program.cs", ""}},
       {"csharp-run-{r}/.csproj|.csproj|csharp|run|.|{r}|dotnet|run|{r}/.csproj",
        "csharp-build-{r}/.csproj|.csproj|csharp|build|.|{r}|dotnet|build|{r}/.csproj"}},
      {"java, rust, go, docker",
       {{"j/build.gradle.kts", ""},
        {"m/pom.xml", ""},
        {"c/Cargo.toml", ""},
        {"g/go.mod", ""},
        {"d/Dockerfile", ""},
        {"k/docker-compose.yaml", ""}},
       {}},  // order follows the listing: checked below as a set
      {"names that match nothing", {{"dockerfile", ""}, {"compose.yml", ""}, {"Main.py", ""}, {"x.CSPROJ", ""}}, {}},
      {"skipped and walked folder names",
       {{"net8.0/go.mod", ""},
        {"1.2.3/go.mod", ""},
        {"node_modules/go.mod", ""},
        {"net/go.mod", ""},
        {"network/Dockerfile", ""},
        {"2024/pom.xml", ""},
        {".github/Cargo.toml", ""}},
       {}},
      {"six levels down found, seven not",
       {{"1/2/3/4/5/6/Cargo.toml", ""}, {"a/b/c/d/e/f/g/Cargo.toml", ""}},
       {"rust-run-{r}/1/2/3/4/5/6/Cargo.toml|cargo "
        "run|rust|run|4/5/6|{r}/1/2/3/4/5/6|cargo|run|{r}/1/2/3/4/5/6/Cargo.toml",
        "rust-build-{r}/1/2/3/4/5/6/Cargo.toml|cargo "
        "build|rust|build|4/5/6|{r}/1/2/3/4/5/6|cargo|build|{r}/1/2/3/4/5/6/Cargo.toml"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tree for each row instead of the fixture's folder, since files of an earlier row would
    // add their own configurations to the next.
    test::TempDir tree;
    for (const auto& [rel, content] : c.files) {
      fs::create_directories((tree / rel).parent_path());
      test::write_file(tree / rel, content);
    }
    auto r = rd::detect_run_configs(bridge::PathArg(tree.path().string()));
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> got;
    for (const auto& cfg : *r) got.push_back(line(cfg));
    std::vector<std::string> want;
    for (const auto& l : c.expected) want.push_back(replace_root(l, tree.path().string()));
    // Each marker has a folder of its own, and their order depends on the file system. The result
    // is therefore sorted, and the wanted lines are already written in sorted order; a new one has
    // to go in at its sorted place.
    if (std::string(c.what) == "java, rust, go, docker") {
      std::sort(got.begin(), got.end());
      want = {replace_root(
                  "docker-build-{r}/d/Dockerfile|docker build|docker|build|d|{r}/d|docker|build .|{r}/d/Dockerfile",
                  tree.path().string()),
              replace_root("docker-up-{r}/k/docker-compose.yaml|docker compose up|docker|run|k|{r}/k|docker|compose "
                           "up|{r}/k/docker-compose.yaml",
                           tree.path().string()),
              replace_root("go-run-{r}/g/go.mod|go run|go|run|g|{r}/g|go|run .|{r}/g/go.mod", tree.path().string()),
              replace_root(
                  "gradle-run-{r}/j/build.gradle.kts|gradle run|java|run|j|{r}/j|gradle|run|{r}/j/build.gradle.kts",
                  tree.path().string()),
              replace_root(
                  "maven-run-{r}/m/pom.xml|mvn compile exec:java|java|run|m|{r}/m|mvn|compile exec:java|{r}/m/pom.xml",
                  tree.path().string()),
              replace_root("rust-build-{r}/c/Cargo.toml|cargo build|rust|build|c|{r}/c|cargo|build|{r}/c/Cargo.toml",
                           tree.path().string()),
              replace_root("rust-run-{r}/c/Cargo.toml|cargo run|rust|run|c|{r}/c|cargo|run|{r}/c/Cargo.toml",
                           tree.path().string())};
    }
    // net8.0, 1.2.3 and node_modules give nothing. The four folders walked give five lines,
    // because a Cargo.toml yields both a build and a run. Sorted for the same reason as the row
    // above.
    if (std::string(c.what) == "skipped and walked folder names") {
      std::sort(got.begin(), got.end());
      want = {
          replace_root("docker-build-{r}/network/Dockerfile|docker build|docker|build|network|{r}/network|docker|build "
                       ".|{r}/network/Dockerfile",
                       tree.path().string()),
          replace_root("go-run-{r}/net/go.mod|go run|go|run|net|{r}/net|go|run .|{r}/net/go.mod", tree.path().string()),
          replace_root("maven-run-{r}/2024/pom.xml|mvn compile exec:java|java|run|2024|{r}/2024|mvn|compile "
                       "exec:java|{r}/2024/pom.xml",
                       tree.path().string()),
          replace_root("rust-build-{r}/.github/Cargo.toml|cargo "
                       "build|rust|build|.github|{r}/.github|cargo|build|{r}/.github/Cargo.toml",
                       tree.path().string()),
          replace_root(
              "rust-run-{r}/.github/Cargo.toml|cargo run|rust|run|.github|{r}/.github|cargo|run|{r}/.github/Cargo.toml",
              tree.path().string())};
    }
    // Rows not sorted above also check order: run comes before build for one project, and a
    // folder's own entry, app.py, before sub/main.py in the folder below it.
    EXPECT_EQ(got, want);
  }
}

TEST_F(RunConfigs, TiesFollowTheListing) {
  // Two markers of one rule in one folder: the first listed wins, whichever it is.
  put("py/app.py");
  put("py/main.py");
  put("cs/A.csproj");
  put("cs/B.csproj");
  // Without it neither .csproj would count, and there would be no tie to settle.
  put("cs/Program.cs");
  put("dc/docker-compose.yml");
  put("dc/docker-compose.yaml");
  put("gr/build.gradle");
  put("gr/build.gradle.kts");
  // The system decides the order of a listing, so the expected winner is read from the same folder
  // at run time; a fixed name would pass on one file system and fail on another.
  auto first = [&](const char* folder, const char* a, const char* b) {
    return listed_before(dir / folder, a, b) ? a : b;
  };
  std::vector<std::string> got = detect();
  std::sort(got.begin(), got.end());
  const std::string py = first("py", "app.py", "main.py");
  const std::string cs = first("cs", "A.csproj", "B.csproj");
  const std::string dc = first("dc", "docker-compose.yml", "docker-compose.yaml");
  const std::string gr = first("gr", "build.gradle", "build.gradle.kts");
  // The project name is the file name without .csproj; one character is enough because both files
  // have names of a single letter.
  const std::string project = cs.substr(0, 1);
  // Four folders with two candidates each give five lines, the .NET project having both build and
  // run. The losing file of each pair must not appear anywhere. The lines are in sorted order to
  // match the sorted result.
  std::vector<std::string> want = expect({
      "csharp-build-{r}/cs/" + cs + "|" + project + "|csharp|build|cs|{r}/cs|dotnet|build|{r}/cs/" + cs,
      "csharp-run-{r}/cs/" + cs + "|" + project + "|csharp|run|cs|{r}/cs|dotnet|run|{r}/cs/" + cs,
      "docker-up-{r}/dc/" + dc + "|docker compose up|docker|run|dc|{r}/dc|docker|compose up|{r}/dc/" + dc,
      "gradle-run-{r}/gr/" + gr + "|gradle run|java|run|gr|{r}/gr|gradle|run|{r}/gr/" + gr,
      "python-{r}/py/" + py + "|" + py + "|python|run|py|{r}/py|python|{r}/py/" + py + "|{r}/py/" + py,
  });
  EXPECT_EQ(got, want);
}

// A claim on a folder is made from its path. As web-api begins with the text of web, comparing
// claims by their beginning would make the .NET project silence the scripts of its neighbour.
TEST_F(RunConfigs, NetProjectSuppressesOnlyItsOwnFolder) {
  // web-api's .NET project is listed before web's package.json, and its folder text begins with
  // web's: web's scripts are still its own.
  put("r/web-api/Api.csproj");
  put("r/web-api/Program.cs");
  put("r/web/package.json", R"({"scripts": {"start": "node ."}})");
  std::vector<std::string> got = detect("r");
  std::sort(got.begin(), got.end());
  EXPECT_EQ(
      got,
      expect({"csharp-build-{r}/web-api/Api.csproj|Api|csharp|build|web-api|{r}/web-api|dotnet|build|{r}/web-api/"
              "Api.csproj",
              "csharp-run-{r}/web-api/Api.csproj|Api|csharp|run|web-api|{r}/web-api|dotnet|run|{r}/web-api/Api.csproj",
              "node-start-{r}/web/package.json|start|node|run|web|{r}/web|npm|run start|{r}/web/package.json"},
             "r"));

  // Whichever the listing gives first, web-api's claims never cover web.
  std::vector<rd::RunConfig> results;
  // The claims are put in by hand because the listing may give web first, and then the detection
  // above would pass without ever testing a claim already made.
  std::set<std::string> claimed = {"csharp-run-" + (dir / "r/web-api").string(),
                                   "csharp-build-" + (dir / "r/web-api").string()};
  ASSERT_TRUE(rd::scan_run_configs((dir / "r").string(), (dir / "r/web").string(), results, claimed, 1));
  // An ASSERT, so that the next line does not read from an empty list.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].id, "node-start-" + (dir / "r/web/package.json").string());

  // In one folder, a .csproj listed first takes the folder from the package.json.
  put("one/X.csproj");
  put("one/Program.cs");
  put("one/package.json", R"({"scripts": {"start": "node ."}})");
  auto one = detect("one");
  // With X.csproj listed first, only its run and build remain. With package.json first, its start
  // script is already in the results when the project is met, and the project still adds its two,
  // which makes three.
  if (listed_before(dir / "one", "X.csproj", "package.json")) EXPECT_EQ(one.size(), 2u);
  else EXPECT_EQ(one.size(), 3u);
}

// pyproject.toml without an entry beside it starts the search for one below, and that search is
// what would follow the links.
TEST_F(RunConfigs, FolderLinksEndAtOnce) {
  // An entry-less Python project whose folders link back up: the search ends instead of looping.
  put("p/pyproject.toml");
  // A link's target is read from the folder that holds the link, so p/a leads to the parent of p,
  // where p and both links are found again. With two such links the number of paths doubles at
  // each level, so a search that followed them would grow as well as repeat.
  fs::create_directory_symlink("..", dir / "p/a");
  fs::create_directory_symlink("..", dir / "p/b");
  EXPECT_EQ(detect("p"), std::vector<std::string>{});
  // Asked directly as well, so the result does not rest on the walk around the search having ended
  // it.
  EXPECT_EQ(rd::find_python_entry((dir / "p").string()), std::nullopt);
}

// A folder whose name is on the skip list gives nothing even when it is the one chosen, and that
// is an empty result, not an error.
TEST_F(RunConfigs, SkippedChosenFolderAndMissingPath) {
  put("build/Cargo.toml");
  put("lib/Cargo.toml");
  EXPECT_EQ(detect("build"), std::vector<std::string>{});
  // The slash at the end must not hide the folder's name from the skip rule.
  EXPECT_EQ(detect("build/"), std::vector<std::string>{});
  EXPECT_EQ(detect("lib"), std::vector<std::string>{});
  put("file");
  // An existing plain file is refused with the same message as a path that is not there.
  for (const std::string rel : {"missing", "file"}) {
    auto r = rd::detect_run_configs(bridge::PathArg((dir / rel).string()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Path does not exist or is not a directory: " + (dir / rel).string());
  }
}

TEST(RunConfigHelpers, LabelsSkipsAndSubTypes) {
  // The label is the path below the root, cut to its last three parts: /root/a/b/c/d gives b/c/d.
  // The root itself is ".", with or without a slash at its end. A folder outside the root is cut
  // the same way from its whole path, so /a/b/c/d/e gives c/d/e, while /elsewhere/x is short
  // enough to come back unchanged.
  const std::vector<std::pair<std::string, std::string>> labels = {{"/root", "."},
                                                                   {"/root/", "."},
                                                                   {"/root/a", "a"},
                                                                   {"/root/a/b", "a/b"},
                                                                   {"/root/a/b/c/d", "b/c/d"},
                                                                   {"/elsewhere/x", "/elsewhere/x"},
                                                                   {"/a/b/c/d/e", "c/d/e"}};
  for (const auto& [dir, want] : labels) EXPECT_EQ(rd::make_dir_label("/root", dir), want) << dir;
  // The root need not be absolute; a relative one is taken off the front in the same way.
  EXPECT_EQ(rd::make_dir_label("rel", "rel/web"), "web");

  // Besides fixed names, two patterns are skipped: net followed by a version, as in net8.0 or
  // net48, and names of digits and dots only, as in 1.0 or ..1.
  for (const char* name : {"node_modules", ".git", "lib", "Ref", ".DS_Store", "net8.0", "net48", "1.0", "2.3.4", "..1"})
    EXPECT_TRUE(rd::is_skipped_dir(name)) << name;
  // Near misses that must be walked: net has no digits after it, net8a ends in a letter, and 2024
  // has no dot. Fixed names match whole and by case, so Lib and .github are walked although lib
  // and .git are not.
  for (const char* name : {"net", "network", "2024", ".github", ".cache", "net8a", "Lib", ""})
    EXPECT_FALSE(rd::is_skipped_dir(name)) << name;

  // A suffix behind a colon is not accepted for every name: build:prod is a build, but
  // build:staging is other. Case counts too, so Start is other, while testing still falls under
  // test.
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"start", "run"},        {"start:prod", "run"}, {"electron", "run"},     {"dev", "dev"},
      {"dev:client", "dev"},   {"build", "build"},    {"build:prod", "build"}, {"release", "build"},
      {"test", "test"},        {"test:e2e", "test"},  {"testing", "test"},     {"lint", "test"},
      {"type-check", "test"},  {"audit", "test"},     {"Start", "other"},      {"build:staging", "other"},
      {"postinstall", "other"}};
  for (const auto& [name, want] : kinds) EXPECT_EQ(rd::script_sub_type(name), want) << name;
}

TEST_F(RunConfigs, CommandAnswersTheArrayThroughTheBridge) {
  put("package.json", R"({"scripts": {"start": "x"}})");
  test::BridgeFixture f;
  rd::register_commands(f.table);
  const auto* e = f.table.find("detect_run_configs");
  // Has to be an ASSERT, since the next line reads through the pointer.
  ASSERT_NE(e, nullptr);
  // The detection walks a tree on disk and reads files in it, so the command has to stay on the
  // slow queue.
  EXPECT_EQ(e->runs.queue, bridge::Queue::Slow);
  auto r = f.call("detect_run_configs", {{"path", dir.path().string()}});
  ASSERT_TRUE(r) << r.error();
  const std::string root = dir.path().string();
  // Over the bridge the fields are named configType, subType, dirLabel and filePath, unlike in the
  // struct, and args stays a list of separate strings. Comparing the whole text also catches a
  // field added or lost.
  EXPECT_EQ(r->dump(), Json::array({Json{{"id", "node-start-" + root + "/package.json"},
                                         {"name", "start"},
                                         {"configType", "node"},
                                         {"subType", "run"},
                                         {"dirLabel", "."},
                                         {"cwd", root},
                                         {"command", "npm"},
                                         {"args", {"run", "start"}},
                                         {"filePath", root + "/package.json"}}})
                           .dump());
}

// Runs the detection as nobody in a child, so that permissions count even for root; answers the
// result or the failure text.
std::string detect_as_nobody(const std::string& path) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  // Only the child gives up its rights. The test process stays root, which it needs for changing
  // permissions between the runs and removing the tree.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group is changed before the user: once setuid has given up root, the process may no
    // longer change its group.
    const passwd* pw = ::getpwnam("nobody");
    if (!pw || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) _exit(2);
    auto r = rd::detect_run_configs(bridge::PathArg(path));
    // Packs the outcome into one string for the pipe: "ok:", the count and the first id, or "err:"
    // and the message. An empty result is just "ok:0".
    std::string out = r ? "ok:" + std::to_string(r->size()) + (r->empty() ? "" : ":" + (*r)[0].id) : "err:" + r.error();
    (void)!::write(fds[1], out.data(), out.size());
    // _exit ends the child here. Returning would let this copy of the test program go on with the
    // remaining tests, and exit would run the handlers and flush the buffers it shares with the
    // parent.
    _exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  // Reads until the pipe reports its end, which comes once no process holds the writing side. The
  // parent closed its own copy just before; with it still open this loop would wait forever.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // Waiting clears away the ended child. Its status is not looked at: a child that could not
  // become nobody writes nothing, and the empty text then fails the caller's comparison.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// For root, permissions do not stop reading, so both cases need a child without its rights; and
// only root can become another user, so the test is skipped for anyone else.
TEST(RunConfigPermissions, UnreadableSubfolderSkippedUnreadableRootFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
  // The private temporary folders are closed to nobody: this tree lives in an open one.
  char tmpl[] = "/tmp/velkor-run-configs-XXXXXX";
  // mkdtemp writes the chosen name over the X characters in the array itself, so the path can be
  // taken from tmpl only after this call.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  ::chmod(root.c_str(), 0755);
  fs::create_directories(root / "closed");
  fs::create_directories(root / "open");
  test::write_file(root / "closed/go.mod", "");
  test::write_file(root / "open/go.mod", "");
  ::chmod((root / "open").c_str(), 0755);
  ::chmod((root / "open/go.mod").c_str(), 0644);
  ::chmod((root / "closed").c_str(), 0700);
  // closed is mode 0700 and belongs to root, so nobody cannot list it: it is left out without
  // failing the walk, and open still gives its configuration. The modes of open and its go.mod are
  // set explicitly so that the umask cannot hide them as well.
  EXPECT_EQ(detect_as_nobody(root.string()), "ok:1:go-run-" + root.string() + "/open/go.mod");
  ::chmod(root.c_str(), 0711);
  // Mode 0711 lets nobody enter the folder but not list it. The path therefore still counts as an
  // existing directory, and the failure comes from reading it, with the system's text and not the
  // "does not exist" message.
  EXPECT_EQ(detect_as_nobody(root.string()), "err:Permission denied (os error 13)");
  // This tree is not a TempDir, so nothing else would remove it.
  fs::remove_all(root);
}

}  // namespace
}  // namespace velkor
