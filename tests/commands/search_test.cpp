// The search panel's commands through the command bridge: content search on one real tree with
// the real rg and the real grep, the reading of their output lines, and the file-name index.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/bridge_fixture.h"
#include "commands/search.h"
#include "platform/process/process.h"
#include "support/proc.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands::search::FilenameSearchState;
using commands::search::LocalSearchSettings;
using commands::search::SearchMatch;

// A file with its folders.
void put(const fs::path& p, const std::string& content) {
  // Folders that are already there are no error, so files can be put into one folder in any order.
  fs::create_directories(p.parent_path());
  test::write_file(p, content);
}

void write_exec(const fs::path& p, const std::string& script) {
  put(p, script);
  // Sets the mode to exactly read, write and execute for the owner. A script needs the read bit
  // too, because its interpreter opens the file.
  fs::permissions(p, fs::perms::owner_all);
}

// Numbers run from 1 to n and each line ends in a newline, so one call gives exactly n lines
// holding the stem, and none for 0. The cap tests count on that.
std::string lines(const std::string& stem, int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += stem + " " + std::to_string(i) + "\n";
  return out;
}

// Where the current folder is for the life of the object.
class ScopedCwd {
 public:
  // The initializer reads the old folder before the body changes it. The current folder belongs to
  // the whole process, so everything the test starts sees the change too.
  explicit ScopedCwd(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// One tree for every content search: what must be found, what must never be, and the odd names.
class SearchTree {
 public:
  // Lays out every file the content tests count on. Their expected sets are exact, so another line
  // holding "needle", "captoken" or any other token here changes the results of tests further
  // down.
  SearchTree() {
    const fs::path r = root();
    put(r / "src/main.rs", "fn main() { let needle = 1; }\n// needles everywhere\n");
    // Upper case, so it is found only while case is ignored.
    put(r / "src/lib.rs", "pub const NEEDLE: u8 = 0;\n");
    put(r / "Cargo.toml", "needle = \"1\"\n");
    put(r / "README.md", "Needle in a haystack\n");
    put(r / "web/app.js", "const needle = 2;\n");
    // A file named like a skipped folder is no folder: it is searched.
    put(r / "docs/dist", "needle in a file named dist\n");
    // Each of these lies under a folder the search must skip, at the top or deeper down, and holds
    // the word. A skip that fails shows up as an extra hit instead of passing unseen.
    for (const char* hidden :
         {"node_modules/pkg/index.js", "target/debug/gen.rs", "build/out.rs", "dist/bundle.js", ".git/config.toml",
          "app/vendor/lib.toml", "deep/a/coverage/x.rs", "web/.next/b.js", "src/__pycache__/m.rs"}) {
      put(r / hidden, "needle where nobody looks\n");
    }
    put(r / "regex.txt", "call a.b(c) here\naxbc\n");
    put(r / "flags.txt", "flag -x set\nno flag\n");
    // "longtoken" is 9 bytes, so the line is 600 bytes in all, 100 over the cut.
    put(r / "long/ascii.txt", "longtoken" + std::string(600 - 9, 'x') + "\n");
    // "é" takes bytes 499 and 500: the cut falls inside it.
    put(r / "long/multi.txt", "multitoken" + std::string(489, 'y') + "\xC3\xA9" + std::string(100, 'z') + "\n");
    // 10 bytes of token and 490 of filler make exactly 500, the longest line that is still given
    // whole.
    put(r / "long/exact.txt", "exacttoken" + std::string(490, 'w') + "\n");
    // The hits are spread over two files so that the cap is tested on the whole search: 250 + 250
    // is exactly 500, and the next pair makes 501. No single file comes near the limit.
    put(r / "cap500/a.txt", lines("captoken", 250));
    put(r / "cap500/b.txt", lines("captoken", 250));
    put(r / "cap501/a.txt", lines("captoken", 250));
    put(r / "cap501/b.txt", lines("captoken", 251));
    put(r / "latin/1.txt", "latintoken one \xC3\xBC\n");
    // Neither line is valid UTF-8: E9 is followed by a space instead of continuation bytes, and FF
    // and FE occur nowhere in UTF-8.
    put(r / "latin/2.txt", "latintoken caf\xE9 two\nlatintoken \xFF\xFE again\n");
    put(r / "latin/3.txt", "latintoken three\n");
    // Colons in the folder's name and in the text, the latter even looking like a line number, so
    // a reader that splits at the wrong colon gives a wrong path or line.
    put(r / "a:b/colon.txt", "x\ncolontoken: 7:8\n");
    // For rg, --pre names a program to run on each file. If this folder's name were read as an
    // option, rg would run `mark`.
    put(r / "--pre=mark/pre.txt", "pretoken\n");
    // Roots that lie in, or are, folders named like skipped ones; their own skipped folders.
    const fs::path o = outside();
    // The first three lie below a folder with a skipped name, or have one as a parent, and the
    // last is itself called build. Each gets one file to be found and two that its own skipped
    // folders must hide.
    for (const char* root : {"x/build/proj", "home/packages/app", "home/bin/tool", "build"}) {
      put(o / root / "src/found.txt", "roottoken here\n");
      put(o / root / "build/gen.txt", "roottoken skipped\n");
      put(o / root / "node_modules/m/i.txt", "roottoken skipped\n");
    }
  }
  fs::path root() const { return dir.path() / "tree"; }
  // Beside the tree, for roots whose own path holds a skipped folder's name.
  fs::path outside() const { return dir.path() / "outside"; }

 private:
  test::TempDir dir;
};

enum class Tool { Rg, Grep };

// Gives the suffix of each test's name. The test library needs these to be unique and made of
// letters, digits or underscores.
std::string tool_name(const ::testing::TestParamInfo<Tool>& info) { return info.param == Tool::Rg ? "rg" : "grep"; }

// Runs each TEST_P twice, once with rg and once with grep, against the same expected answers.
// Nothing in the query picks the program: SetUp steers the choice through PATH and the default
// settings. The tree is shared by all tests of the suite, while the program folder and the bridge
// are new for each test.
class ContentSearch : public ::testing::TestWithParam<Tool> {
 protected:
  // Built once for the suite, since writing the tree for each test would be slow. The tests must
  // therefore leave it unchanged.
  static void SetUpTestSuite() { tree = new SearchTree(); }
  static void TearDownTestSuite() {
    delete tree;
    tree = nullptr;
  }

  void SetUp() override {
    commands::search::register_commands(f.table);
    // `mark` stands for any program an option could make rg run.
    write_exec(bin.path() / "mark", "#!/bin/sh\ntouch '" + marker().string() + "'\ncat \"$1\"\n");
    // The test's own folder comes first in both variants. For grep it is the whole PATH; for rg
    // the real PATH is appended below.
    std::string path = bin.path().string();
    LocalSearchSettings settings;
    if (GetParam() == Tool::Grep) {
      // No `which` and no rg on this PATH and no place to look: grep it is.
      for (const char* g : {"/usr/bin/grep", "/bin/grep"}) {
        // The first of the two places that exists is linked. Without the break, a system that has
        // both would fail on creating the link a second time.
        if (fs::exists(g)) {
          fs::create_symlink(g, bin.path() / "grep");
          break;
        }
      }
      // PATH alone does not decide it: rg_places is a second list in which rg can be found, so it
      // must be empty for the search to fall back to grep.
      settings.rg_places.clear();
    } else {
      // A fatal failure here leaves SetUp early and the test body is not run. TearDown still runs,
      // and resetting the empty env does nothing.
      ASSERT_TRUE(fs::exists("/usr/bin/rg")) << "ripgrep is installed by scripts/setup-deps.sh";
      path += ":" + std::string(std::getenv("PATH"));
    }
    // The optional lets the changed PATH outlive SetUp; it stays in force until TearDown resets
    // it.
    env.emplace("PATH", path.c_str());
    commands::search::set_default_local_settings(settings);
  }
  void TearDown() override {
    // PATH and the default settings both belong to the process. Left as they are, they would
    // choose the program for whatever test runs next.
    env.reset();
    commands::search::set_default_local_settings({});
  }

  // Written by the `mark` script alone, so its presence proves that the script was run.
  fs::path marker() const { return bin.path() / "mark-ran"; }

  // Sends the command through the bridge as the panel would. With no path given it searches the
  // whole tree; an empty string is passed on as it is, which the test of empty roots needs. An
  // error answer fails the test here and gives back a null value.
  Json search(const std::string& query, Json extra = Json::object(), std::optional<std::string> path = {}) {
    Json args{{"query", query},
              {"path", path.value_or(tree->root().string())},
              {"matchCase", false},
              {"wholeWord", false},
              {"useRegex", false}};
    // A key that is already there is overwritten, so extra can both add a glob and turn one of the
    // three flags on. A null extra, which `{}` gives, has no items and changes nothing.
    for (auto& [k, v] : extra.items()) args[k] = v;
    auto r = f.call("search_in_files", args);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  // "file:line" of each hit, relative to the tree.
  std::multiset<std::string> hits(const Json& answer) {
    // A multiset, because the order of files may differ between runs and programs, while a line
    // reported twice must still be noticed.
    std::multiset<std::string> out;
    const std::string prefix = tree->root().string() + "/";
    for (const auto& h : answer["results"]) {
      std::string p = h["path"].get<std::string>();
      // A path outside the tree, or one printed for a relative root, lacks the prefix and is kept
      // whole.
      if (p.starts_with(prefix)) p.erase(0, prefix.size());
      out.insert(p + ":" + std::to_string(h["line"].get<std::uint32_t>()));
    }
    return out;
  }
  // Lets a test write its hits in braces inside EXPECT_EQ: commas in bare braces would split the
  // macro's arguments, those inside a call's parentheses do not.
  static std::multiset<std::string> want(std::initializer_list<std::string> l) { return std::multiset<std::string>(l); }

  static SearchTree* tree;
  test::TempDir bin;
  std::optional<test::ScopedEnv> env;
  test::BridgeFixture f;
};
SearchTree* ContentSearch::tree = nullptr;

INSTANTIATE_TEST_SUITE_P(Tools, ContentSearch, ::testing::Values(Tool::Rg, Tool::Grep), tool_name);

TEST_P(ContentSearch, HitsAreRecordsInOrderAndSkippedFoldersNeverHit) {
  auto all = search("needle");
  EXPECT_EQ(hits(all), want({"src/main.rs:1", "src/main.rs:2", "src/lib.rs:1", "Cargo.toml:1", "README.md:1",
                             "web/app.js:1", "docs/dist:1"}));
  EXPECT_EQ(all["truncated"], false);
  for (const auto& h : all["results"]) {
    // The hits are looked through for the one at src/main.rs:1, since its place in the list is not
    // fixed.
    if (h["path"] != (tree->root() / "src/main.rs").string() || h["line"] != 1) continue;
    // The whole record is compared as text, so an added or missing field fails too. The column is
    // 0 even though "needle" starts further along the line: it does not give the match's position.
    EXPECT_EQ(h.dump(), Json({{"path", (tree->root() / "src/main.rs").string()},
                              {"line", 1},
                              {"column", 0},
                              {"content", "fn main() { let needle = 1; }"}})
                            .dump());
  }

  // Include globs never let a skipped folder's files back in, whatever their order.
  EXPECT_EQ(hits(search("needle", {{"includePattern", " *.rs, ,*.toml "}})),
            want({"src/main.rs:1", "src/main.rs:2", "src/lib.rs:1", "Cargo.toml:1"}));
  // The folders node_modules, dist and web/.next hold .js files with the word as well, so a single
  // hit shows that the skips outweigh the include glob.
  EXPECT_EQ(hits(search("needle", {{"includePattern", "*.js"}})), want({"web/app.js:1"}));
  // The pattern names a file here, so docs/dist is the hit that goes. A null includePattern counts
  // as none given.
  EXPECT_EQ(hits(search("needle", {{"excludePattern", "dist"}, {"includePattern", nullptr}})),
            want({"src/main.rs:1", "src/main.rs:2", "src/lib.rs:1", "Cargo.toml:1", "README.md:1", "web/app.js:1"}));
  EXPECT_EQ(hits(search("needle", {{"excludePattern", "*.rs, *.md"}})),
            want({"Cargo.toml:1", "web/app.js:1", "docs/dist:1"}));
}

TEST_P(ContentSearch, CaseAndWholeWord) {
  EXPECT_EQ(hits(search("Needle", {{"matchCase", true}})), want({"README.md:1"}));
  // Case drops NEEDLE and Needle, whole words drop "needles", so both flags must work together.
  EXPECT_EQ(hits(search("needle", {{"matchCase", true}, {"wholeWord", true}})),
            want({"src/main.rs:1", "Cargo.toml:1", "web/app.js:1", "docs/dist:1"}));
  // Without the case flag only src/main.rs:2 is lost, the line with "needles".
  EXPECT_EQ(hits(search("needle", {{"wholeWord", true}})),
            want({"src/main.rs:1", "src/lib.rs:1", "Cargo.toml:1", "README.md:1", "web/app.js:1", "docs/dist:1"}));
}

TEST_P(ContentSearch, LiteralOrRegexAndAPatternLikeAnOption) {
  EXPECT_EQ(hits(search("a.b(c)")), want({"regex.txt:1"}));
  EXPECT_EQ(hits(search("a.b(c)", {{"useRegex", true}})), want({"regex.txt:2"}));
  // Both programs have an option -x, for matching whole lines. The text must reach them as the
  // pattern for this line to be found.
  EXPECT_EQ(hits(search("-x")), want({"flags.txt:1"}));
  EXPECT_EQ(hits(search("flag -x", {{"useRegex", true}})), want({"flags.txt:1"}));
}

TEST_P(ContentSearch, FiveHundredHitsAtMost) {
  auto exact = search("captoken", {}, (tree->root() / "cap500").string());
  EXPECT_EQ(exact["results"].size(), 500u);
  // Exactly 500 hits is a complete answer. Truncated may be set only when there is a 501st, so the
  // search has to look one hit past its cap.
  EXPECT_EQ(exact["truncated"], false);
  auto over = search("captoken", {}, (tree->root() / "cap501").string());
  EXPECT_EQ(over["results"].size(), 500u);
  EXPECT_EQ(over["truncated"], true);
}

TEST_P(ContentSearch, LongLinesAreCutAtACharacterBoundary) {
  // Expects a single hit for the token and gives its text, or an empty string after a recorded
  // failure, so that no missing element is read.
  auto content = [&](const std::string& token) {
    auto r = search(token);
    EXPECT_EQ(r["results"].size(), 1u) << token;
    return r["results"].empty() ? std::string() : r["results"][0]["content"].get<std::string>();
  };
  // 9 + 491 makes the 500 bytes that are kept; the three bytes after them are the ellipsis "…",
  // which comes on top of the 500.
  EXPECT_EQ(content("longtoken"), "longtoken" + std::string(491, 'x') + "\xE2\x80\xA6");
  // 10 + 489 is 499 bytes. The two bytes of "é" would end at 501, so the whole character is
  // dropped and the text is one byte shorter than the limit.
  EXPECT_EQ(content("multitoken"), "multitoken" + std::string(489, 'y') + "\xE2\x80\xA6");
  EXPECT_EQ(content("exacttoken"), "exacttoken" + std::string(490, 'w'));
}

TEST_P(ContentSearch, AFileInAnotherEncodingDoesNotEndTheSearch) {
  // Under a UTF-8 locale grep itself calls such a file binary and prints none of its lines; in
  // the C locale it prints them, and the reading must take them all.
  std::optional<test::ScopedEnv> c_locale;
  // Set for grep alone, and held in an optional outside the if so that it lasts until the end of
  // the test.
  if (GetParam() == Tool::Grep) c_locale.emplace("LC_ALL", "C");
  auto r = search("latintoken");
  // Both lines of the file with odd bytes are wanted, and the files beside it as well: one bad
  // line must not cost the rest of the output.
  EXPECT_EQ(hits(r), want({"latin/1.txt:1", "latin/2.txt:1", "latin/2.txt:2", "latin/3.txt:1"}));
  EXPECT_EQ(r["truncated"], false);
  std::set<std::string> contents;
  for (const auto& h : r["results"]) contents.insert(h["content"].get<std::string>());
  // Each byte that cannot be decoded becomes one U+FFFD (EF BF BD): one for E9, two for FF FE. The
  // valid "ü" of the first file stays as it is.
  EXPECT_EQ(contents, (std::set<std::string>{"latintoken one \xC3\xBC", "latintoken caf\xEF\xBF\xBD two",
                                             "latintoken \xEF\xBF\xBD\xEF\xBF\xBD again", "latintoken three"}));
}

TEST_P(ContentSearch, APathHoldingAColonIsReadWhole) {
  const std::string file = (tree->root() / "a:b/colon.txt").string();
  // The colon is once in the part of the path below the root and once in the root itself, since
  // the two parts are put together into the answered path.
  for (const auto& where : {tree->root(), tree->root() / "a:b"}) {
    auto r = search("colontoken", {}, where.string());
    ASSERT_EQ(r["results"].size(), 1u) << where;
    EXPECT_EQ(r["results"][0]["path"], file);
    EXPECT_EQ(r["results"][0]["line"], 2);
    EXPECT_EQ(r["results"][0]["content"], "colontoken: 7:8");
  }
}

TEST_P(ContentSearch, AFolderNamedLikeAnOptionIsOnlyAFolder) {
  // The folder has to be given by its bare name to begin with dashes; an absolute path would start
  // with a slash and prove nothing.
  ScopedCwd here(tree->root());
  auto r = search("pretoken", {}, "--pre=mark");
  // The root was relative, so the answered path is too, and hits() finds no tree prefix to remove.
  EXPECT_EQ(hits(r), want({"--pre=mark/pre.txt:1"}));
  EXPECT_FALSE(fs::exists(marker())) << "a program named by the path ran";
}

// Only the folders below the root are skipped: the root's own name and its parents' names never
// lose it its files.
TEST_P(ContentSearch, ARootInOrNamedLikeASkippedFolderIsSearched) {
  for (const char* root : {"x/build/proj", "home/packages/app", "home/bin/tool", "build"}) {
    const fs::path r = tree->outside() / root;
    auto answer = search("roottoken", {}, r.string());
    // One hit exactly: src/found.txt is there, and the two "roottoken skipped" files under the
    // root's own build and node_modules are not.
    ASSERT_EQ(answer["results"].size(), 1u) << root << ": " << answer.dump();
    EXPECT_EQ(answer["results"][0]["path"], (r / "src/found.txt").string());
    EXPECT_EQ(answer["results"][0]["content"], "roottoken here");
    // The same with an include glob, which rg weighs against the skip globs.
    EXPECT_EQ(search("roottoken", {{"includePattern", "*.txt"}}, r.string())["results"].size(), 1u) << root;
  }
}

// The paths answered are those the program prints when it is given the root as it was spelled.
TEST_P(ContentSearch, PathsAreAsTheProgramPrintsThemForTheRootAsGiven) {
  const fs::path src = tree->root() / "src";
  // Two files of src/ and nothing in its skipped __pycache__, which the plain run does enter.
  static constexpr const char* kPattern = "needle = |NEEDLE:";
  // Runs the program directly, with none of the search's skip globs, and gathers the paths it
  // prints. That output is what the command's answers are held against.
  auto printed = [&](const std::string& where) {
    std::vector<std::string> args =
        GetParam() == Tool::Rg ? std::vector<std::string>{"-n", "--no-heading", "--null", "-e", kPattern, "--", where}
                               : std::vector<std::string>{"-rnZE", "-e", kPattern, "--", where};
    auto run = platform::process::run(GetParam() == Tool::Rg ? "/usr/bin/rg" : "grep", args);
    EXPECT_TRUE(run) << run.error();
    std::multiset<std::string> out;
    std::vector<SearchMatch> parsed;
    std::string_view rest = run ? std::string_view(run->out) : std::string_view();
    // Takes the output line by line. A last piece without a newline is still read: find gives
    // npos, substr then takes all that is left, and the loop ends.
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      commands::search::parse_search_line(rest.substr(0, nl), parsed);
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    for (const auto& m : parsed) out.insert(m.path);
    return out;
  };
  auto answered = [&](const std::string& where) {
    std::multiset<std::string> out;
    // Case must match here because the plain run above is case-sensitive; otherwise the two would
    // not be given the same search.
    const auto answer = search(kPattern, {{"useRegex", true}, {"matchCase", true}}, where);
    for (const auto& h : answer["results"]) out.insert(h["path"].get<std::string>());
    return out;
  };
  // The relative spellings below are meant from the tree's root.
  ScopedCwd here(tree->root());
  // Trailing, doubled and leading slashes and "./" are all spellings that rg and grep may print
  // back differently, so each is compared with the program's own output.
  for (const std::string where : std::vector<std::string>{src.string(), src.string() + "/", src.string() + "//", "src",
                                                          "src/", "./src", "src//", ".", "./", "/" + src.string()}) {
    auto want_paths = printed(where);
    // Fixes the count as well, since two empty sets would agree. Under src the pattern hits
    // main.rs and lib.rs; from "." or "./" Cargo.toml and web/app.js come in, which makes 4.
    EXPECT_EQ(want_paths.size(), where.starts_with(".") && !where.starts_with("./src") ? 4u : 2u) << where;
    EXPECT_EQ(answered(where), want_paths) << where;
  }
}

TEST(SearchPaths, PathBelowTheRoot) {
  using commands::search::path_below;
  using commands::search::PathJoin;
  // Each case is the root as given, the path as printed from inside it, the program's way of
  // joining, and the result. The leading "./" gives way to the root. With "/t//" rg keeps both
  // slashes and gives "/t//a", while grep's way leaves one and gives "/t/a"; slashes inside the
  // root stay, as in "//t//u/a". A printed path without "./", such as "other", comes back
  // unchanged.
  const std::tuple<std::string, std::string, PathJoin, std::string> cases[] = {
      {"/t", "./a/b.txt", PathJoin::Rg, "/t/a/b.txt"},
      {"/t/", "./a", PathJoin::Rg, "/t/a"},
      {"/t//", "./a", PathJoin::Rg, "/t//a"},
      {"/t//", "./a", PathJoin::Grep, "/t/a"},
      {"//t//u", "./a", PathJoin::Grep, "//t//u/a"},
      {".", "./a", PathJoin::Rg, "./a"},
      {"./", "./a", PathJoin::Grep, "./a"},
      {"/", "./etc/x", PathJoin::Rg, "/etc/x"},
      {"/", "./etc/x", PathJoin::Grep, "/etc/x"},
      {"/t", "other", PathJoin::Rg, "other"},
      {"/t", "./a:b/c", PathJoin::Grep, "/t/a:b/c"},
  };
  for (const auto& [root, printed, join, want] : cases)
    EXPECT_EQ(path_below(root, printed, join), want) << root << " " << printed;
}

TEST_P(ContentSearch, NothingToSearchAnswersNoHits) {
  const Json none = Json::parse(R"({"results":[],"truncated":false})");
  EXPECT_EQ(search(""), none);
  EXPECT_EQ(search("needle", {}, ""), none);
  // README.md does hold the word, but a local root must be a folder, so the answer is empty.
  EXPECT_EQ(search("needle", {}, (tree->root() / "README.md").string()), none);
  EXPECT_EQ(search("needle", {}, (tree->root() / "missing").string()), none);
  EXPECT_EQ(search("nothing matches this at all"), none);
}

// A pattern the program cannot read is an error in its own words, never "no hits"; the same text
// as plain words, or a good expression that finds nothing, is not.
TEST_P(ContentSearch, ABadExpressionIsAnErrorInTheProgramsWords) {
  // The two programs word the same mistake differently, and the text is expected to come from the
  // one that ran.
  const std::string detail = GetParam() == Tool::Grep ? "Unmatched ( or \\(" : "unclosed group";
  for (const std::string pattern : {"needle(", "("}) {
    auto r = f.call("search_in_files", {{"query", pattern},
                                        {"path", tree->root().string()},
                                        {"matchCase", false},
                                        {"wholeWord", false},
                                        {"useRegex", true}});
    ASSERT_FALSE(r) << pattern << ": " << r->dump();
    EXPECT_TRUE(r.error().starts_with("Invalid regular expression: ")) << r.error();
    EXPECT_NE(r.error().find(detail), std::string::npos) << r.error();
    // grep puts its own name before its messages; that prefix must not reach the user.
    EXPECT_EQ(r.error().find("grep: "), std::string::npos) << r.error();
  }
  const Json none = Json::parse(R"({"results":[],"truncated":false})");
  EXPECT_EQ(search("needle(", {{"useRegex", false}}), none);
  // A valid expression without a hit. Both programs exit with 1 for no match and with 2 for an
  // error, and only the latter may become an error answer.
  EXPECT_EQ(search("nothing (matches|this)", {{"useRegex", true}}), none);
}

// Searches that must start nothing: a `which` and an rg that leave a mark if they ran.
TEST(ContentSearchChildren, NothingToSearchStartsNoChild) {
  test::TempDir bin, tree;
  // Holds the very text searched for, so an answer without hits cannot come from a search that ran
  // and found nothing.
  put(tree / "f.txt", "x\n");
  for (const char* name : {"which", "rg", "grep"}) {
    write_exec(bin / name, "#!/bin/sh\ntouch '" + (bin / "ran").string() + "'\n");
  }
  test::ScopedEnv path("PATH", bin.path().c_str());
  commands::search::SearchQuery q;
  LocalSearchSettings settings;
  // In turn: no query, no path, a root that is a file, and a root that does not exist.
  for (auto [query, where] : {std::pair<std::string, std::string>{"", tree.path()},
                              {"x", ""},
                              {"x", (tree / "f.txt").string()},
                              {"x", (tree / "none").string()}}) {
    q.query = query;
    q.path = where;
    auto r = commands::search::run_search_blocking(q, settings);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->results.empty());
    EXPECT_FALSE(r->truncated);
  }
  // One check after all four cases is enough, since any of the fake programs would have left the
  // mark for good.
  EXPECT_FALSE(fs::exists(bin / "ran"));
}

TEST(ContentSearchChildren, ASearchProgramThatCannotStartIsAnError) {
  test::TempDir bin, tree;
  put(tree / "f.txt", "x\n");
  // Written with put and not write_exec, so the file has no execute permission and starting it
  // fails with the system's "Permission denied".
  put(bin / "rg", "not a program");
  test::ScopedEnv path("PATH", bin.path().c_str());
  LocalSearchSettings settings;
  // Names the broken program directly. The search must report that it cannot start, and not answer
  // with an empty list.
  settings.rg_places = {bin / "rg"};
  commands::search::SearchQuery q;
  q.query = "x";
  q.path = tree.path();
  auto r = commands::search::run_search_blocking(q, settings);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Search command failed: Permission denied");
}

// A search program that goes silent is stopped at the time limit: the hits so far, truncated,
// and nothing of it left running.
TEST(ContentSearchChildren, ASilentSearchEndsAtTheTimeLimit) {
  test::TempDir bin, tree;
  put(tree / "f.txt", "x\n");
  const auto pid_file = bin / "rg.pid";
  // The script notes its process id, prints one hit and goes silent. The exec makes sleep take
  // over the same process, so the noted id is that of the silent program. The "1:first" is an
  // argument of printf and not part of its format, because "\01" there would be read as a single
  // octal escape instead of a NUL and a 1.
  write_exec(bin / "rg",
             "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nprintf 'f.txt\\0%s\\n' '1:first'\nexec sleep 30\n");
  // The fake rg is found ahead of a real one; the rest of PATH is still needed for sleep.
  test::ScopedEnv path("PATH", (bin.path().string() + ":" + std::getenv("PATH")).c_str());
  LocalSearchSettings settings;
  settings.time_limit = 1s;
  // The command takes no limit among its arguments, so the short one has to be put into the
  // defaults before the call.
  commands::search::set_default_local_settings(settings);
  test::BridgeFixture f;
  commands::search::register_commands(f.table);

  auto began = std::chrono::steady_clock::now();
  auto r = f.call(
      "search_in_files",
      {{"query", "x"}, {"path", tree.path().string()}, {"matchCase", true}, {"wholeWord", false}, {"useRegex", false}});
  auto took = std::chrono::steady_clock::now() - began;
  // Put back before the first ASSERT, which could leave the test and let the one-second limit
  // reach later tests.
  commands::search::set_default_local_settings({});
  ASSERT_TRUE(r) << r.error();
  // The hit printed before the silence is kept. Its path stays "f.txt", without the root, because
  // the script prints it without a leading "./".
  EXPECT_EQ(*r,
            Json::parse(R"({"results":[{"path":"f.txt","line":1,"column":0,"content":"first"}],"truncated":true})"));
  // Well above the limit of 1 s and below the 30 s of the sleep, so passing means the program was
  // stopped and did not end by itself.
  EXPECT_LT(took, 20s) << "the silent program ran on";

  // Stays 0 if the script never wrote its file, which the ASSERT below catches.
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(test::proc_stat(pid)) << "the search program is still there (running or unreaped)";
  // Catches helpers other than rg as well: no process may remain whose parent is this test.
  for (const auto& p : test::all_proc_stats()) EXPECT_NE(p.ppid, ::getpid()) << "child " << p.pid << " left";
}

TEST(ParseSearchLine, Table) {
  // A case without a hit is a line that must be passed over without a trace.
  struct Case {
    std::string line;
    std::optional<SearchMatch> hit;
  };
  const std::string long_text(600, 'a');
  // Without a NUL the path ends at the first colon and a line number must follow up to the next
  // one. A plus sign and leading zeros are accepted; a minus, a space, no digits, or a number
  // above 4294967295, the largest in 32 bits, are not. The three-byte "€" after 499 bytes would
  // end at 502 and is dropped whole; after 497 it ends at 500 and stays. The literals with a NUL
  // are split because "\03" would be one octal escape, and carry their length because a plain C
  // string would end at the NUL.
  const Case cases[] = {
      {"src/main.rs:12:let x = a::b", SearchMatch{"src/main.rs", 12, 0, "let x = a::b"}},
      {"notes:abc:text", std::nullopt},
      {"plain text", std::nullopt},
      {"a:+7:b", SearchMatch{"a", 7, 0, "b"}},
      {"a::b", std::nullopt},
      {"a:+:b", std::nullopt},
      {"a:-1:b", std::nullopt},
      {"a: 1:b", std::nullopt},
      {"a:7", std::nullopt},
      {"a:4294967295:b", SearchMatch{"a", 4294967295u, 0, "b"}},
      {"a:4294967296:b", std::nullopt},
      {"a:00012:", SearchMatch{"a", 12, 0, ""}},
      {"f:1:" + long_text, SearchMatch{"f", 1, 0, std::string(500, 'a') + "\xE2\x80\xA6"}},
      {"f:1:" + std::string(500, 'a'), SearchMatch{"f", 1, 0, std::string(500, 'a')}},
      {"f:1:" + std::string(499, 'a') + "\xE2\x82\xAC", SearchMatch{"f", 1, 0, std::string(499, 'a') + "\xE2\x80\xA6"}},
      {"f:1:" + std::string(497, 'a') + "\xE2\x82\xAC", SearchMatch{"f", 1, 0, std::string(497, 'a') + "\xE2\x82\xAC"}},
      // After a NUL: the path is everything before it, colons included.
      {std::string("a:b/c.txt\0"
                   "3:x: y",
                   16),
       SearchMatch{"a:b/c.txt", 3, 0, "x: y"}},
      {std::string("c:\0"
                   "9:",
                   5),
       SearchMatch{"c:", 9, 0, ""}},
      {std::string("p\0"
                   "x:1",
                   5),
       std::nullopt},
      {std::string("p\0"
                   "12",
                   4),
       std::nullopt},
      {std::string("Binary file p matches"), std::nullopt},
  };
  for (const auto& c : cases) {
    // The list already holds a hit, because the reader appends: a good line must make it two, a
    // bad one must leave it at one, and the earlier hit must survive both.
    std::vector<SearchMatch> hits{SearchMatch{"earlier", 1, 0, "kept"}};
    commands::search::parse_search_line(c.line, hits);
    ASSERT_EQ(hits.size(), c.hit ? 2u : 1u) << c.line;
    EXPECT_EQ(hits[0].path, "earlier");
    if (!c.hit) continue;
    EXPECT_EQ(hits[1].path, c.hit->path) << c.line;
    EXPECT_EQ(hits[1].line, c.hit->line) << c.line;
    EXPECT_EQ(hits[1].column, 0u);
    EXPECT_EQ(hits[1].content, c.hit->content) << c.line;
  }
}

TEST(SearchPatterns, EscapingAndSplitting) {
  EXPECT_EQ(commands::search::escape_literal("a.b(c)"), R"(a\.b\(c\))");
  // Every character with a meaning in an expression gets a backslash. The hyphen has none outside
  // brackets and stays bare, and the bytes of "é" are not touched.
  EXPECT_EQ(commands::search::escape_literal(R"($()*+.?[\]^{|}-é)"), R"(\$\(\)\*\+\.\?\[\\\]\^\{\|\}-é)");
  using V = std::vector<std::string>;
  // Split at commas, trimmed, and empty pieces dropped, so a stray comma does not turn into an
  // empty glob.
  EXPECT_EQ(commands::search::split_patterns(" *.rs, ,*.toml "), (V{"*.rs", "*.toml"}));
  // The em space (E2 80 83) and the no-break space (C2 A0) are trimmed like plain ones, while the
  // space inside "a b" belongs to the pattern.
  EXPECT_EQ(commands::search::split_patterns("\xE2\x80\x83src/**\xC2\xA0,a b"), (V{"src/**", "a b"}));
  EXPECT_EQ(commands::search::split_patterns(" , ,"), V{});
  EXPECT_EQ(commands::search::split_patterns(std::nullopt), V{});
}

TEST(SearchCommands, AllOnTheBlockingPool) {
  test::BridgeFixture f;
  commands::search::register_commands(f.table);
  auto list = f.table.list();
  // Fixes the number of commands, so a newly added one has to be looked at here.
  ASSERT_EQ(list.size(), 4u);
  // These commands wait on child processes and folder walks, so each must be registered to run on
  // the pool and not hold up the caller's thread.
  for (const auto& [name, lane] : list) {
    EXPECT_EQ(lane, bridge::Lane::Async) << name;
    EXPECT_EQ(f.table.find(name)->runs.queue, bridge::Queue::Pool) << name;
  }
}

// The file-name index.

// Records what each engine it makes is given, so a test sees what the latest engine holds.
struct EngineLog {
  // Guards engines: walks add to it from pool threads while the test reads it.
  std::mutex mu;
  // One list of paths for each engine, in the order they were made; the last belongs to the
  // newest.
  std::vector<std::vector<std::string>> engines;
};
// Writes into the list at its own index. An engine that has been replaced but is still being fed
// therefore cannot add to the list of its successor.
class RecordingEngine : public commands::search::PathEngine {
 public:
  RecordingEngine(std::shared_ptr<EngineLog> log, std::size_t index) : log_(std::move(log)), index_(index) {}
  void add_path(const std::string& path) override {
    std::lock_guard lock(log_->mu);
    log_->engines[index_].push_back(path);
  }

 private:
  std::shared_ptr<EngineLog> log_;
  std::size_t index_;
};

// Swaps the real path engine for the recording one and keeps a pointer to the state, so a test can
// compare three views of an index: what the commands answer, what the state lists and what the
// engine was given.
class FilenameIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    commands::search::register_commands(f.table);
    // The factory adds an empty list and hands its index to the new engine under one lock, so two
    // engines made at once cannot share a list.
    state = std::make_shared<FilenameSearchState>([log = log]() {
      std::lock_guard lock(log->mu);
      log->engines.emplace_back();
      return std::make_unique<RecordingEngine>(log, log->engines.size() - 1);
    });
    // The commands look the state up here; the test must register its own before the first call.
    f.shared->states.manage(state);
  }
  // Gives the raw result back, because the tests check the count it holds; find() below unwraps
  // its answer instead.
  Result<Json> index(const fs::path& root) { return f.call("filename_index", {{"root", root.string()}}); }
  Json find(const std::string& query) {
    auto r = f.call("filename_search", {{"query", query}});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  std::multiset<std::string> found(const std::string& query) {
    auto list = find(query);
    return std::multiset<std::string>(list.begin(), list.end());
  }
  std::vector<std::string> latest_engine() {
    // Copies under the lock, so the caller can compare without holding it. At least one engine
    // must have been made.
    std::lock_guard lock(log->mu);
    return log->engines.back();
  }

  std::shared_ptr<EngineLog> log = std::make_shared<EngineLog>();
  std::shared_ptr<FilenameSearchState> state;
  test::TempDir dir;
  test::BridgeFixture f;
};

TEST_F(FilenameIndex, KeepsFilesAndFindsThemByName) {
  EXPECT_EQ(find("main"), Json::array()) << "before any index";
  const fs::path app = dir / "app";
  put(app / "a.txt", "");
  put(app / "src/Main.rs", "");
  put(app / "node_modules/x/y.js", "");
  // Two and not three: y.js lies under node_modules.
  EXPECT_EQ(index(app).value(), 2);
  const std::multiset<std::string> kept{(app / "a.txt").string(), (app / "src/Main.rs").string()};
  // The state and the engine hold full paths; the answers to a search are cut to the part below
  // the root.
  auto paths = state->paths();
  EXPECT_EQ(std::multiset<std::string>(paths.begin(), paths.end()), kept);
  auto engine = latest_engine();
  EXPECT_EQ(std::multiset<std::string>(engine.begin(), engine.end()), kept);

  EXPECT_EQ(find("main"), Json::array({"src/Main.rs"}));
  EXPECT_EQ(find("  MAIN "), Json::array({"src/Main.rs"}));
  // An em space before and a tab after are trimmed as well as plain spaces.
  EXPECT_EQ(find("\xE2\x80\x83main\t"), Json::array({"src/Main.rs"}));
  EXPECT_EQ(find("src"), Json::array()) << "only the file name is compared";
  // A blank query finds nothing, although an empty text is contained in every name.
  EXPECT_EQ(find("   "), Json::array());
  EXPECT_EQ(found("."), (std::multiset<std::string>{"a.txt", "src/Main.rs"}));
}

TEST_F(FilenameIndex, WhatTheWalkKeepsAndWhereItGoes) {
  // The root's own name is never a reason to skip it.
  const fs::path root = dir / "build";
  put(root / "README.md", "");
  put(root / "sub/inner.txt", "");
  put(root / "sub/build/z.txt", "");
  // A file with a skipped folder's name, which is kept: the names count for folders only.
  put(root / "lib/node_modules", "");
  // One name with a capital É and one with a small é, to show that case is ignored beyond ASCII
  // too.
  put(root / "CAF\xC3\x89.md", "");
  put(root / "r\xC3\xA9sum\xC3\xA9.txt", "");
  fs::create_directory_symlink(root / "sub", root / "linkdir");
  fs::create_symlink(root / "nowhere", root / "broken");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

  // The seven are README.md, sub/inner.txt, lib/node_modules, CAFÉ.md, résumé.txt, broken and
  // pipe. The link to a folder is neither entered nor counted, while a link to nowhere and a FIFO
  // count as files.
  EXPECT_EQ(index(root).value(), 7);
  EXPECT_EQ(found("readme"), (std::multiset<std::string>{"README.md"}));
  EXPECT_EQ(found("inner"), (std::multiset<std::string>{"sub/inner.txt"})) << "the linked folder is not entered";
  EXPECT_EQ(found("z.txt"), (std::multiset<std::string>{})) << "an inner build folder is skipped";
  EXPECT_EQ(found("node_modules"), (std::multiset<std::string>{"lib/node_modules"}));
  EXPECT_EQ(found("linkdir"), (std::multiset<std::string>{}));
  EXPECT_EQ(found("broken"), (std::multiset<std::string>{"broken"}));
  EXPECT_EQ(found("pipe"), (std::multiset<std::string>{"pipe"}));
  EXPECT_EQ(found("\xC3\xA9"), (std::multiset<std::string>{"CAF\xC3\x89.md", "r\xC3\xA9sum\xC3\xA9.txt"}));
  EXPECT_EQ(found("\xC3\x89"), (std::multiset<std::string>{"CAF\xC3\x89.md", "r\xC3\xA9sum\xC3\xA9.txt"}));

  // A root that is a file keeps that file; one that is not there keeps nothing.
  EXPECT_EQ(index(root / "README.md").value(), 1);
  // Nothing of the path lies below a root that is the file itself, so it is answered whole.
  EXPECT_EQ(find("readme"), Json::array({(root / "README.md").string()}));
  EXPECT_EQ(index(root / "missing").value(), 0);
  // An index of a missing root still replaces the one before it, so the README is gone.
  EXPECT_EQ(find("readme"), Json::array());
}

TEST_F(FilenameIndex, ANewIndexReplacesTheLast) {
  put(dir / "p/app/x/one.txt", "");
  put(dir / "p/app/two.txt", "");
  // The folder name continues the other root's name. Cutting "/p/app" off as mere text would turn
  // this path into "2/xq".
  put(dir / "p/app2/xq", "");
  put(dir / "p/app2/one.txt", "");

  EXPECT_EQ(index(dir / "p/app").value(), 2);
  EXPECT_EQ(index(dir / "p/app").value(), 2);
  // Indexing the same root again must not double its entries; the multiset would show each path
  // twice.
  EXPECT_EQ(found("t"), (std::multiset<std::string>{"x/one.txt", "two.txt"})) << "each path once";

  EXPECT_EQ(index(dir / "p/app2").value(), 2);
  EXPECT_EQ(index(dir / "p/app").value(), 2);
  // Only xq in app2 has a q in its name, so any hit here is left over from the index before.
  EXPECT_EQ(found("q"), (std::multiset<std::string>{})) << "never 2/xq";
  EXPECT_EQ(found("one"), (std::multiset<std::string>{"x/one.txt"}));
  EXPECT_EQ(state->paths().size(), 2u);
  EXPECT_EQ(latest_engine().size(), 2u) << "the engine holds the latest index only";
}

TEST(FilenameRoot, RelativeOnlyUnderTheRoot) {
  using commands::search::relative_to_root;
  // The root is removed only where a slash follows it, so "/p/app2/x" is not below "/p/app".
  // Further slashes go with it: "/p/app//x" gives "x". A path that is the root itself, with or
  // without a trailing slash, is left whole, as is every path when there is no root.
  const std::tuple<std::string, std::optional<std::string>, std::string> cases[] = {
      {"/p/app/src/x.rs", "/p/app", "src/x.rs"},
      {"/p/app2/x", "/p/app", "/p/app2/x"},
      {"/p/app/x", "/p/app/", "x"},
      {"/p/app//x", "/p/app", "x"},
      {"/p/app", "/p/app", "/p/app"},
      {"/p/app/", "/p/app", "/p/app/"},
      {"/q/x", "/p/app", "/q/x"},
      {"/p/app/x", std::nullopt, "/p/app/x"},
      {"rel/x", "rel", "x"},
  };
  for (const auto& [path, root, want] : cases) EXPECT_EQ(relative_to_root(path, root), want) << path;
}

// Hits are answered as text written as they are found; it must be the text of their value.
TEST(SearchAnswers, TextIsTheValuesTextByteForByte) {
  using commands::search::SearchResponse;
  // Texts that are easy to write wrongly in JSON: a quote and a backslash, control characters, a
  // character of four bytes, an invalid byte, a sequence cut short, and an empty text.
  const std::vector<std::string> odd = {"plain", "q\"b\\s", "t\tn\n\x01", "ü 🚀", "bad\xff", "cut\xe2\x82", ""};
  SearchResponse r;
  EXPECT_EQ(commands::search::response_json_text(r).text(), bridge::json_text(Json(r)));
  for (std::size_t i = 0; i < odd.size(); ++i) {
    // Paths take the list forwards and contents take it backwards, so each odd text appears once
    // in either field. The column is the largest 32-bit number.
    r.results.push_back(
        SearchMatch{"/p/" + odd[i], static_cast<std::uint32_t>(i * 1000), 4294967295u, odd[odd.size() - 1 - i]});
  }
  for (bool truncated : {false, true}) {
    r.truncated = truncated;
    EXPECT_EQ(commands::search::response_json_text(r).text(), bridge::json_text(Json(r)));
  }
  std::vector<std::string> paths;
  // The "x.txt" at the end lets the query "x" find every one of these names, however odd the rest
  // is.
  for (const auto& n : odd) paths.push_back("/root/d/" + n + "x.txt");
  // Lies outside the root, so it must be written whole.
  paths.push_back("/elsewhere/x.txt");
  // Covers a hit, one that needs trimming and case folding, an empty query, no hit, and a query
  // that is not valid UTF-8.
  for (std::string_view q : {"x", " X ", "", "nothing", "\xff"}) {
    EXPECT_EQ(commands::search::search_names_text(paths, std::string("/root"), q).text(),
              bridge::json_text(Json(commands::search::search_names(paths, std::string("/root"), q))))
        << q;
  }
}

// Two walks at once: the one that began later is what stays, in the list and in the engine.
TEST_F(FilenameIndex, TheLaterOfTwoIndexesWins) {
  const fs::path big = dir / "big", small = dir / "small";
  // 40 folders of 100 files, 4000 in all, so that the walk is likely to be still going when the
  // second one begins.
  for (int d = 0; d < 40; ++d) {
    for (int i = 0; i < 100; ++i) put(big / std::to_string(d) / ("f" + std::to_string(i)), "");
  }
  std::set<std::string> small_files;
  for (const char* name : {"s1", "s2", "s3"}) {
    put(small / name, "");
    small_files.insert((small / name).string());
  }

  std::promise<Result<Json>> first;
  // Started without waiting for its answer, which arrives through the promise, so the test can
  // begin the second index meanwhile.
  f.d().invoke("filename_index", bridge::CallArgs{Json{{"root", big.string()}}},
               [&](Result<Json> r) { first.set_value(std::move(r)); });
  auto first_done = first.get_future();
  // Let the big walk be under way before the small one begins.
  while (state->paths().empty() && first_done.wait_for(1ms) != std::future_status::ready) {
  }
  EXPECT_EQ(index(small).value(), 3);
  // Both walks must have ended before the state is looked at. The wait also keeps the promise
  // alive until the callback, which refers to it, has run.
  auto big_count = first_done.get();
  ASSERT_TRUE(big_count) << big_count.error();
  // An upper bound, because the big walk may have been overtaken at any point or may just have
  // finished.
  EXPECT_LE(big_count->get<std::uint64_t>(), 4000u);

  auto kept = state->paths();
  EXPECT_EQ(std::set<std::string>(kept.begin(), kept.end()), small_files);
  // Checked besides the set, which would hide a path that was added twice.
  EXPECT_EQ(kept.size(), 3u);
  auto engine = latest_engine();
  EXPECT_EQ(std::set<std::string>(engine.begin(), engine.end()), small_files);
  EXPECT_EQ(engine.size(), 3u);
  EXPECT_EQ(state->root(), small.string());
}

// The rule behind the test above, without threads or timing: a new begin_index empties the list
// and makes the earlier ticket worthless. From then on add refuses that ticket with false, which
// tells the old walk that its paths are no longer wanted.
TEST(FilenameSearchStateTickets, AnOvertakenWalkAddsNothing) {
  FilenameSearchState s;
  auto a = s.begin_index("/a");
  EXPECT_TRUE(s.add(a, "/a/1"));
  auto b = s.begin_index("/b");
  EXPECT_FALSE(s.add(a, "/a/2"));
  EXPECT_TRUE(s.add(b, "/b/1"));
  EXPECT_EQ(s.paths(), std::vector<std::string>{"/b/1"});
  EXPECT_EQ(s.root(), "/b");
}

}  // namespace
}  // namespace velkor
