// Content search on an SSH host: the shell line it sends, and the search itself against the
// fixture's real sshd, with the host's rg and, on a PATH without it, the host's grep.
#include <pwd.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <set>
#include <tuple>

#include "commands/search.h"
#include "sftp/sftp_fixture.h"
#include "support/poll_until.h"
#include "support/proc.h"

namespace velkor::test {
namespace {

[[maybe_unused]] auto* const kDb = ::testing::AddGlobalTestEnvironment(new SshUnitEnvironment);
[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

namespace fs = std::filesystem;
using commands::search::build_remote_pattern_check;
using commands::search::build_remote_search_cmd;
using commands::search::SearchQuery;

std::string skip_globs() {
  std::string out;
  for (auto name : commands::search::kSkippedFolders) out += fmt::format("--glob '!**/{}/**' ", name);
  return out;
}
std::string exclude_dirs() {
  std::string out;
  for (auto name : commands::search::kSkippedFolders) out += fmt::format(" --exclude-dir={}", name);
  return out;
}

TEST(RemoteSearchLine, Golden) {
  SearchQuery q;
  q.query = "a.b(c)";
  q.path = "/srv/app";
  q.whole_word = true;
  EXPECT_EQ(build_remote_search_cmd(q),
            "[ -d '/srv/app' ] || [ -f '/srv/app' ] || exit 0; "
            "{ if command -v rg >/dev/null 2>&1; then rg -n --no-heading --color=never --null --max-count 500 -i -w " +
                skip_globs() +
                " -e 'a\\.b\\(c\\)' -- '/srv/app' 2>/dev/null; else grep -rn --with-filename "
                "--line-number --color=never -Z -D skip" +
                exclude_dirs() + " -i -w -E -e 'a\\.b\\(c\\)' -- '/srv/app' 2>/dev/null; fi; } | head -n 501");

  q.match_case = true;
  q.whole_word = false;
  q.use_regex = true;
  q.include_pattern = "*.rs, src/**";
  q.exclude_pattern = "*.min.js";
  EXPECT_EQ(build_remote_search_cmd(q),
            "[ -d '/srv/app' ] || [ -f '/srv/app' ] || exit 0; "
            "{ if command -v rg >/dev/null 2>&1; then rg -n --no-heading --color=never --null --max-count 500 "
            "--glob '*.rs' --glob 'src/**' --glob '!*.min.js' " +
                skip_globs() +
                " -e 'a.b(c)' -- '/srv/app' 2>/dev/null; else grep -rn --with-filename "
                "--line-number --color=never -Z -D skip" +
                exclude_dirs() +
                " -E --include='*.rs' --include='src/**' --exclude='*.min.js' -e 'a.b(c)' -- '/srv/app' "
                "2>/dev/null; fi; } | head -n 501");
}

TEST(RemoteSearchLine, ThePatternCheckReadsOnlyDevNull) {
  SearchQuery q;
  q.query = "it's(";
  q.path = "/srv/app";
  q.use_regex = true;
  EXPECT_EQ(
      build_remote_pattern_check(q),
      R"(if command -v rg >/dev/null 2>&1; then rg -i -e 'it'\''s(' -- /dev/null; else grep -E -i -e 'it'\''s(' -- /dev/null; fi)");
  q.match_case = true;
  q.whole_word = true;
  EXPECT_EQ(
      build_remote_pattern_check(q),
      R"(if command -v rg >/dev/null 2>&1; then rg -w -e 'it'\''s(' -- /dev/null; else grep -E -w -e 'it'\''s(' -- /dev/null; fi)");
}

TEST(RemoteSearchLine, PathsAndQuotes) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"~", "x", "-e 'x' -- $HOME 2>"},
      {"~/my dir/it's", "x", R"(-e 'x' -- "$HOME/"'my dir/it'\''s' 2>)"},
      {"/srv/app", "x", "-e 'x' -- '/srv/app' 2>"},
      {"~user/x", "x", "-e 'x' -- '~user/x' 2>"},
      {"-rf", "don't", R"(-e 'don'\''t' -- '-rf' 2>)"},
      {"/a", "$(id)", R"(-e '\$\(id\)' -- '/a' 2>)"},
  };
  for (const auto& [path, query, piece] : cases) {
    SearchQuery q;
    q.query = query;
    q.path = path;
    q.match_case = true;
    auto line = build_remote_search_cmd(q);
    // Once for rg, once for grep.
    auto first = line.find(piece);
    ASSERT_NE(first, std::string::npos) << path << "\n" << line;
    EXPECT_NE(line.find(piece, first + 1), std::string::npos) << path << "\n" << line;
  }
}

TEST(RemoteSearch, NothingToSearchTouchesNoSession) {
  BridgeFixture f;
  commands::search::register_commands(f.table);
  f.shared->states.manage(std::make_shared<sftp::SftpState>());
  Json args{{"host", "example.invalid"}, {"port", 22},       {"username", "u"}, {"password", nullptr},
            {"keyPath", nullptr},        {"query", ""},      {"path", "~/src"}, {"matchCase", false},
            {"wholeWord", false},        {"useRegex", false}};
  const Json none = Json::parse(R"({"results":[],"truncated":false})");
  EXPECT_EQ(f.call("ssh_search_in_files", args).value(), none);
  args["query"] = "x";
  args["path"] = "";
  EXPECT_EQ(f.call("ssh_search_in_files", args).value(), none);
  args["path"] = "~";
  EXPECT_TRUE(f.call("ssh_search_in_files", args).error().starts_with("Failed to connect: "));
  // A NUL would cut the remote line or break the session it travels on: refused before any
  // connection, whichever text holds it.
  for (const char* key : {"query", "includePattern", "excludePattern", "path"}) {
    SCOPED_TRACE(key);
    Json nul = args;
    nul[key] = std::string("x\0y", 3);
    auto r = f.call("ssh_search_in_files", nul);
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().starts_with(fmt::format("invalid args `{}` for command `ssh_search_in_files`: invalid value: ", key)))
        << r.error();
    EXPECT_NE(r.error().find("without NUL bytes"), std::string::npos) << r.error();
  }
}

std::string lines(const std::string& stem, int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += stem + " " + std::to_string(i) + "\n";
  return out;
}

class RemoteSearchTest : public SftpTest {
 protected:
  void SetUp() override {
    SftpTest::SetUp();
    if (!sshd) return;
    commands::search::register_commands(f.table);
    tree = remote_dir("tree");
    auto put = [&](const std::string& rel, const std::string& content) {
      fs::create_directories((tree / rel).parent_path());
      write_file(tree / rel, content);
    };
    put("src/main.rs", "fn main() { let needle = 1; }\n// needles everywhere\n");
    put("src/lib.rs", "pub const NEEDLE: u8 = 0;\n");
    put("web/app.js", "const needle = 2;\n");
    put("node_modules/pkg/index.js", "needle where nobody looks\n");
    put("web/.next/b.js", "needle where nobody looks\n");
    put("quote.txt", "we don't stop\nwe do not\n");
    put("a:b/colon.txt", "x\ncolontoken: 7:8\n");
    put("--pre=mark/pre.txt", "pretoken\n");
    put("latin/2.txt", "latintoken caf\xE9 two\nlatintoken \xFF\xFE again\n");
    put("latin/3.txt", "latintoken three\n");
    put("cap500/a.txt", lines("captoken", 250));
    put("cap500/b.txt", lines("captoken", 250));
    put("cap501/a.txt", lines("captoken", 250));
    put("cap501/b.txt", lines("captoken", 251));
    chown_to_account(tree);
    // A folder of the home named like an option, searched by its relative path.
    auto dash = remote_dir("--pre=mark");
    write_file(dash / "pre.txt", "pretoken\n");
    chown_to_account(dash);
  }

  Json args(const std::string& query, const std::string& path, Json extra = Json::object()) const {
    Json a = with(account(),
                  {{"query", query}, {"path", path}, {"matchCase", false}, {"wholeWord", false}, {"useRegex", false}});
    return with(a, extra);
  }
  Json remote(const std::string& query, const std::string& path = "~/tree", Json extra = Json::object()) {
    auto r = f.call("ssh_search_in_files", args(query, path, std::move(extra)));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  Json local(const std::string& query, Json extra = Json::object()) {
    Json a{{"query", query}, {"path", tree.string()}, {"matchCase", false}, {"wholeWord", false}, {"useRegex", false}};
    auto r = f.call("search_in_files", with(a, extra));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  // The hits whole, in an order both programs agree on.
  static std::multiset<std::string> hits(const Json& answer) {
    std::multiset<std::string> out;
    for (const auto& h : answer["results"]) out.insert(h.dump());
    return out;
  }

  fs::path tree;
};

// Every case on the host's rg and, under the PATH without rg, on its grep: the same hits as the
// local search of the same folder.
TEST_F(RemoteSearchTest, FindsWhatTheLocalSearchFindsWithRgAndWithGrep) {
  const std::vector<std::pair<std::string, Json>> cases = {
      {"needle", Json::object()},
      {"needle", {{"includePattern", "*.js"}}},
      {"needle", {{"excludePattern", "*.rs"}, {"matchCase", true}}},
      {"don't", Json::object()},
      {"colontoken", Json::object()},
      {"pretoken", Json::object()},
      {"latintoken", Json::object()},
      {"a.b(c", Json::object()},
  };
  for (auto variant : {Variant::Normal, Variant::NoTmux}) {
    ASSERT_TRUE(sshd->start(variant));
    // A restarted server drops the cached session's connection.
    state->invalidate_session(sftp::session_key(sshd->user, "127.0.0.1", sshd->port));
    sftp::Target target{"127.0.0.1", sshd->port, sshd->user, sshd->password, std::nullopt};
    auto rg = sftp::exec(*state, target, "command -v rg");
    ASSERT_TRUE(rg) << rg.error();
    EXPECT_EQ(rg->exit_status, variant == Variant::Normal ? 0 : 1) << "rg on the host's PATH";

    for (const auto& [query, extra] : cases) {
      auto there = remote(query, "~/tree", extra);
      EXPECT_EQ(hits(there), hits(local(query, extra)))
          << query << " " << extra.dump() << " rg: " << (variant == Variant::Normal);
      EXPECT_EQ(there["truncated"], false);
    }
    EXPECT_EQ(hits(remote("needle")).size(), 4u);
    auto quote = remote("don't");
    ASSERT_EQ(quote["results"].size(), 1u);
    EXPECT_EQ(quote["results"][0]["content"], "we don't stop");
    auto colon = remote("colontoken");
    ASSERT_EQ(colon["results"].size(), 1u);
    EXPECT_EQ(colon["results"][0]["path"], (tree / "a:b/colon.txt").string());
    EXPECT_EQ(hits(remote("latintoken")).size(), 3u);
    // "~" and a plain path reach the same folder.
    EXPECT_EQ(hits(remote("needle", tree.string())), hits(remote("needle")));
    EXPECT_EQ(hits(remote("pretoken", "~")).size(), 2u);
    auto dash = remote("pretoken", "--pre=mark");
    ASSERT_EQ(dash["results"].size(), 1u) << "the path reached the program as an option";
    EXPECT_EQ(dash["results"][0]["path"], "--pre=mark/pre.txt");
  }
}

TEST_F(RemoteSearchTest, FiveHundredHitsAtMost) {
  auto exact = remote("captoken", "~/tree/cap500");
  EXPECT_EQ(exact["results"].size(), 500u);
  EXPECT_EQ(exact["truncated"], false);
  auto over = remote("captoken", "~/tree/cap501");
  EXPECT_EQ(over["results"].size(), 500u);
  EXPECT_EQ(over["truncated"], true);
}

TEST_F(RemoteSearchTest, NothingThereIsNoHits) {
  const Json none = Json::parse(R"({"results":[],"truncated":false})");
  EXPECT_EQ(remote("needle", "~/missing"), none);
  EXPECT_EQ(remote("nothing matches this"), none);
  EXPECT_EQ(remote("nothing (matches|this)", "~/tree", {{"useRegex", true}}), none);
}

// The host's program's own words, as the local search gives them; the same text as plain words
// is only text.
TEST_F(RemoteSearchTest, ABadExpressionIsTheHostProgramsError) {
  for (const std::string pattern : {"needle(", "("}) {
    auto r = f.call(
        "ssh_search_in_files",
        with(account(),
             {{"query", pattern}, {"path", "~/tree"}, {"matchCase", false}, {"wholeWord", false}, {"useRegex", true}}));
    ASSERT_FALSE(r) << pattern << ": " << r->dump();
    EXPECT_TRUE(r.error().starts_with("Invalid regular expression: ")) << r.error();
    EXPECT_TRUE(r.error().find("unclosed group") != std::string::npos ||
                r.error().find("Unmatched (") != std::string::npos)
        << r.error();
  }
  EXPECT_EQ(remote("needle(", "~/tree"), Json::parse(R"({"results":[],"truncated":false})"));
}

TEST_F(RemoteSearchTest, ALoginFailureIsTheCachesText) {
  sftp::SftpState other;
  auto want = other.get_ssh_session({"127.0.0.1", sshd->port, sshd->user, std::string("wrong"), std::nullopt});
  ASSERT_FALSE(want);
  auto r = f.call("ssh_search_in_files", with(args("needle", "~/tree"), {{"password", "wrong"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), want.error());
  EXPECT_TRUE(r.error().starts_with("Password auth failed: ")) << r.error();
}

// The programs of the search that run as the account and name `needle` and `root` on their
// command line, one a line.
std::string running_as(const std::string& user, const std::string& needle, const std::string& root) {
  const struct passwd* account = ::getpwnam(user.c_str());
  if (!account) return "no such account";
  std::string found;
  for (const auto& p : all_proc_stats()) {
    auto line = command_line(p.pid);
    if (line.find(root) == std::string::npos || line.find(needle) == std::string::npos) continue;
    struct stat st {};
    auto proc = fmt::format("/proc/{}", p.pid);
    if (::stat(proc.c_str(), &st) == 0 && st.st_uid == account->pw_uid) found += line + "\n";
  }
  return found;
}

// The search limit of the test's own, put back when it goes.
struct SearchLimit {
  explicit SearchLimit(std::chrono::milliseconds limit) : was(commands::search::default_local_settings()) {
    auto s = was;
    s.time_limit = limit;
    commands::search::set_default_local_settings(s);
  }
  ~SearchLimit() { commands::search::set_default_local_settings(was); }
  commands::search::LocalSearchSettings was;
};

// rg reading a file of a terabyte of zeros (a sparse one) does not end within the limit: the
// search stops there, on the host too, answers what it has, and the account is free again at
// once. (grep passes over a file's holes and ends by itself.)
TEST_F(RemoteSearchTest, ASearchThatNeverEndsStopsAtItsLimitOnTheHostToo) {
  SearchLimit limit(std::chrono::milliseconds(2000));
  const auto big = remote_dir("big") / "zeros.bin";
  { std::ofstream(big).close(); }
  fs::resize_file(big, std::uintmax_t{1} << 40);
  chown_to_account(big.parent_path());
  state->invalidate_session(sftp::session_key(sshd->user, "127.0.0.1", sshd->port));
  auto endless =
      std::async(std::launch::async, [&] { return f.call("ssh_search_in_files", args("needle", big.string())); });
  ASSERT_EQ(endless.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the search did not stop";
  auto r = endless.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["results"], Json::array());
  EXPECT_EQ((*r)["truncated"], true);
  // The next call on the account is served right away.
  EXPECT_EQ(hits(remote("needle")), hits(local("needle")));
  EXPECT_TRUE(
      poll_until([&] { return running_as(sshd->user, "needle", big.string()).empty(); }, std::chrono::seconds(10)))
      << running_as(sshd->user, "needle", big.string());
  fs::remove_all(big.parent_path());
}

// A device or a FIFO as the root is no folder and no file to search: it answers no hits at once,
// not cut by the limit, and an SFTP use of the account beside it is not held. The limit here is
// ten minutes, so a search that read the root would hold both far past the bound.
TEST_F(RemoteSearchTest, ADeviceOrAFifoAsTheRootHoldsNothing) {
  SearchLimit limit(std::chrono::minutes(10));
  const auto fifo = remote_dir("pipe") / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  chown_to_account(fifo.parent_path());
  const sftp::Target target{"127.0.0.1", sshd->port, sshd->user, sshd->password, std::nullopt};
  for (auto variant : {Variant::Normal, Variant::NoTmux}) {
    SCOPED_TRACE(variant == Variant::Normal ? "rg" : "grep");
    ASSERT_TRUE(sshd->start(variant));
    state->invalidate_session(sftp::session_key(sshd->user, "127.0.0.1", sshd->port));
    for (const std::string& root : {std::string("/dev/zero"), fifo.string()}) {
      SCOPED_TRACE(root);
      auto search = std::async(std::launch::async, [&] { return f.call("ssh_search_in_files", args("needle", root)); });
      auto listing = std::async(std::launch::async, [&] {
        return sftp::use_sftp(*state, target, [](const sftp::Sftp&) { return Result<void>{}; });
      });
      ASSERT_EQ(listing.wait_for(kEventBound), std::future_status::ready) << "the SFTP use was held";
      EXPECT_TRUE(listing.get());
      ASSERT_EQ(search.wait_for(kEventBound), std::future_status::ready) << "the search read its root";
      auto r = search.get();
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ((*r)["results"], Json::array());
      EXPECT_EQ((*r)["truncated"], false);
      EXPECT_EQ(running_as(sshd->user, "needle", root), "");
    }
  }
  fs::remove_all(fifo.parent_path());
}

// Both run on the one cached session, one after the other under its guard.
TEST_F(RemoteSearchTest, TwoSearchesAtOnceOnOneSessionBothAnswer) {
  auto want = hits(local("needle"));
  // The session is opened first: two misses at once would each log in.
  EXPECT_EQ(hits(remote("needle")), want);
  const int before = settled_logins();
  std::promise<Result<Json>> a, b;
  f.d().invoke("ssh_search_in_files", bridge::CallArgs{args("needle", "~/tree")},
               [&](Result<Json> r) { a.set_value(std::move(r)); });
  f.d().invoke("ssh_search_in_files", bridge::CallArgs{args("needle", "~/tree")},
               [&](Result<Json> r) { b.set_value(std::move(r)); });
  for (auto* p : {&a, &b}) {
    auto fut = p->get_future();
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto r = fut.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(hits(*r), want);
  }
  EXPECT_EQ(settled_logins(), before) << "a second session was opened";
}

}  // namespace
}  // namespace velkor::test
