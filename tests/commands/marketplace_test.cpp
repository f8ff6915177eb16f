// The marketplace through the dispatcher: Cline's catalogue served on 127.0.0.1 (plain, TLS
// with a certificate nobody trusts, a stalled server), and stand-in agent CLIs and install
// programs in a temporary home that log their arguments.
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/bridge_fixture.h"
#include "commands/http_peer.h"
#include "commands/marketplace.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace commands::marketplace;

// One catalogue entry as the vendor writes it, with a member the reader does not know.
nlohmann::ordered_json catalog_entry(const std::string& id, const std::string& type, const std::string& name) {
  // In a braced JSON value, a list of two-element lists that each start with a string becomes an
  // object, and a list of plain strings such as the tags becomes an array. `stars` and the
  // author's `url` are the members a listing leaves out.
  return {{"id", id},
          {"type", type},
          {"name", name},
          {"tagline", "Tag " + id},
          {"description", "About " + id},
          {"author", {{"name", "Ann"}, {"url", "x"}}},
          {"tags", {"files", "Search"}},
          {"verified", true},
          {"featured", false},
          {"install", {{"command", "npx -y @x/" + id}, {"args", {"--flag"}}}},
          {"repo", "https://example.invalid/" + id},
          {"stars", 5}};
}

// Each test gets its own home, file server and dispatcher. The members are built in the order they
// are declared, and later ones use earlier ones, so that order must stay: the temporary folder
// first, then the environment, the served folder, the server and last the bridge.
class Marketplace : public ::testing::Test {
 protected:
  void SetUp() override {
    register_commands(f.table);
    // cli() places its links here, and creating a link fails when its folder does not exist.
    fs::create_directories(home() / ".local/bin");
    fs::create_directories(tmp.path() / "empty");
    auto limits = Limits{};
    // The stalled server is waited for until this bound ends, so it is kept at two seconds. The
    // bounds not set here keep their defaults.
    limits.total = std::chrono::seconds(2);
    limits.connect = std::chrono::seconds(2);
    set_limits(limits);
  }
  // The bounds are set through a free function and outlive the fixture object, so the defaults are
  // put back for whatever runs next in this process.
  void TearDown() override { set_limits({}); }
  fs::path home() const { return tmp.path() / "home"; }
  fs::path www() const { return tmp.path() / "www"; }
  // A stand-in under `name` in the user's tool folder.
  void cli(const std::string& name) const { fs::create_symlink(VELKOR_FAKE_MP_CLI, home() / ".local/bin" / name); }
  void serve(const std::string& file, const std::string& body) const { test::write_file(www() / file, body); }
  std::string url(const std::string& path) const { return peer.base() + path; }
  std::string log() const { return fs::exists(tmp.path() / "log") ? test::read_file(tmp.path() / "log") : ""; }
  void clear_log() const { fs::remove(tmp.path() / "log"); }
  // emplace() destroys an earlier override before it makes the new one, so a test can switch to
  // another document halfway through.
  void use(const std::string& path) { catalog_env.emplace("VELKOR_CLINE_CATALOG_URL", url(path).c_str()); }

  test::TempDir tmp;
  test::ScopedEnv home_env{"HOME", (tmp.path() / "home").c_str()};
  test::ScopedEnv path_env{"PATH", ((tmp.path() / "empty").string() + ":/usr/bin:/bin").c_str()};
  test::ScopedEnv log_env{"FAKE_LOG", (tmp.path() / "log").c_str()};
  // This is a member only so that the folder is made during construction: the server on the next
  // line is given the folder, and SetUp() would run after it had started.
  bool made_www = fs::create_directories(tmp.path() / "www");
  test::ScriptPeer peer{{"/usr/bin/python3", VELKOR_MP_SERVER, (tmp.path() / "www").string()}};
  // Empty until use() is called, because the address holds the server's port, which is known only
  // once the server is up.
  std::optional<test::ScopedEnv> catalog_env;
  test::BridgeFixture f;
};

// The four entries differ in just the members the filters look at, so each expected list of ids
// shows one rule of the matching.
TEST_F(Marketplace, CatalogueListingAndFilters) {
  nlohmann::ordered_json doc = {{"version", 2},
                                {"entries",
                                 {catalog_entry("fs", "mcp", "Files"), catalog_entry("gh", "MCP", "  GitHub  "),
                                  catalog_entry("rule", "all", " \t "), catalog_entry("sk", "skill", "Skill")}}};
  // The word stands in the tags and nowhere else, so finding this entry by it proves that tags are
  // searched. The blanks and capitals in both the tag and the query show that neither matters.
  doc["entries"][3]["tags"] = {"  Rare-Word  "};
  // An entry without `install` has to list like one whose command is null, with an empty `args`.
  doc["entries"][2].erase("install");
  // The tagline and description were built from "rule" and still say so, which leaves "zz-rule" in
  // the id alone. The query for it below can therefore only come back empty if ids are not
  // searched.
  doc["entries"][2]["id"] = "zz-rule-9";
  doc["entries"][1]["install"]["command"] = nullptr;
  serve("cat.json", doc.dump());
  use("/file/cat.json");

  auto names = [](const Json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["id"].get<std::string>());
    return out;
  };
  struct Case {
    Json args;
    std::vector<std::string> ids;
  };
  // Exactly "all", an empty kind and a missing kind switch the filter off. "All" is taken as a
  // kind and compared without regard to case, so it finds just the third entry, whose type is
  // "all". The agent ignores case too but is not trimmed: " cline" lists nothing, and an unknown
  // agent or kind gives an empty list, not an error.
  const std::vector<Case> cases = {
      {{{"agent", "cline"}}, {"fs", "gh", "zz-rule-9", "sk"}},
      {{{"agent", "CLINE"}, {"kind", "all"}}, {"fs", "gh", "zz-rule-9", "sk"}},
      {{{"agent", "Cline"}, {"kind", ""}}, {"fs", "gh", "zz-rule-9", "sk"}},
      {{{"agent", "cline"}, {"kind", "mcp"}}, {"fs", "gh"}},
      {{{"agent", "cline"}, {"kind", "All"}}, {"zz-rule-9"}},
      {{{"agent", "cline"}, {"query", "   "}}, {"fs", "gh", "zz-rule-9", "sk"}},
      {{{"agent", "cline"}, {"query", "  rare-WORD "}}, {"sk"}},
      {{{"agent", "cline"}, {"query", "about GH"}}, {"gh"}},
      {{{"agent", "cline"}, {"query", "github"}, {"kind", "mcp"}}, {"gh"}},
      // Neither author nor id nor kind is searched.
      {{{"agent", "cline"}, {"query", "ann"}}, {}},
      {{{"agent", "cline"}, {"query", "zz-rule"}}, {}},
      {{{"agent", " cline"}}, {}},
      {{{"agent", "copilot"}}, {}},
      {{{"agent", "cline"}, {"kind", "theme"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto r = f.call("marketplace_list", c.args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(names(*r), c.ids);
  }
  // Listing the catalogue must not start any agent program.
  EXPECT_TRUE(log().empty()) << log();

  auto all = f.call("marketplace_list", {{"agent", "cline"}}).value();
  // Every key, in order, nulls written.
  EXPECT_EQ(all[0].dump(),
            R"({"id":"fs","kind":"mcp","name":"Files","tagline":"Tag fs","description":"About fs","author":"Ann",)"
            R"("tags":["files","Search"],"verified":true,"featured":false,"installed":false,"enabled":null,)"
            R"("command":"npx -y @x/fs","args":["--flag"],"repo":"https://example.invalid/fs"})");
  // Blanks around a name are kept. Just a name made up of blanks, such as the third entry's, is
  // replaced by "Untitled".
  EXPECT_EQ(all[1]["name"], "  GitHub  ");
  EXPECT_TRUE(all[1]["command"].is_null());
  EXPECT_EQ(all[2]["name"], "Untitled");
  EXPECT_TRUE(all[2]["command"].is_null());
  EXPECT_EQ(all[2]["args"], Json::array());
  // One request per listing, asking for JSON.
  auto requests = test::read_file(www() / "requests.log");
  // A logged line is the path followed by the media type asked for, and the first request is the
  // one compared.
  EXPECT_TRUE(requests.starts_with("/file/cat.json application/json\n")) << requests;
}

// The strict reading matters as much as the lenient one: a document either gives its entries or
// fails as a whole with one fixed text, so one bad entry is enough to lose the list.
TEST_F(Marketplace, CatalogueDocumentsThatAreNoCatalogue) {
  struct Case {
    std::string name;
    std::string body;
    // Zero is a valid catalogue without entries, which is a different result from none.
    std::optional<std::size_t> entries;  // none: the decoding text
  };
  // A missing member is filled with a default, but a null or a wrong type in a member that is read
  // fails the document; `repo` and the install `command` are the two that may be null here. A
  // repeated key fails at any depth, even inside members that are not read, while the same key in
  // two sibling objects is fine.
  const std::vector<Case> cases = {
      {"no entries", R"({"version":1})", 0},
      {"empty entries", R"({"entries":[]})", 0},
      {"minimal entry", R"({"entries":[{}]})", 1},
      {"repo null", R"({"entries":[{"id":"a","repo":null,"install":{"command":null}}]})", 1},
      {"verified as a string", R"({"entries":[{"id":"a","verified":"true"}]})", std::nullopt},
      {"a key twice", R"({"entries":[{"id":"a","id":"b"}]})", std::nullopt},
      {"a key twice at the top", R"({"entries":[],"entries":[]})", std::nullopt},
      {"name null", R"({"entries":[{"name":null}]})", std::nullopt},
      {"tags with a number", R"({"entries":[{"tags":["a",1]}]})", std::nullopt},
      {"author a string", R"({"entries":[{"author":"Ann"}]})", std::nullopt},
      {"author null", R"({"entries":[{"author":null}]})", std::nullopt},
      {"args null", R"({"entries":[{"install":{"args":null}}]})", std::nullopt},
      {"entries an object", R"({"entries":{}})", std::nullopt},
      {"entries null", R"({"entries":null})", std::nullopt},
      {"an array", R"([])", std::nullopt},
      {"not JSON", "<html>oops</html>", std::nullopt},
      {"trailing text", R"({"entries":[]} x)", std::nullopt},
      {"a key twice in a member nobody reads", R"({"entries":[{"author":{"url":1,"url":2}}]})", std::nullopt},
      {"a key twice deep in an unknown member", R"({"meta":[{"x":{"a":1,"b":2,"a":3}}],"entries":[]})", std::nullopt},
      {"the same key in two objects", R"({"entries":[{"id":"a"},{"id":"b"}]})", 2},
      {"not UTF-8", "{\"entries\":[{\"id\":\"\xff\"}]}", std::nullopt},
      {"numbers anywhere else", R"({"v":1e5,"entries":[{"stars":-3.5}]})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parser is called directly here, so neither the server nor the address plays a part.
    auto r = parse_catalog(c.body);
    if (c.entries) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->size(), *c.entries);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "error decoding response body");
    }
  }
  // Through the command: an error page is read like any body, whatever its status.
  serve("oops.html", "<html><body>Internal Server Error</body></html>");
  // The path makes the server send the file with status 500. The HTML body fails because it does
  // not decode, and the good document sent with the same status is listed.
  use("/status/500/oops.html");
  EXPECT_EQ(f.call("marketplace_list", {{"agent", "cline"}}).error(), "error decoding response body");
  serve("good.json", R"({"entries":[{"id":"x"}]})");
  use("/status/500/good.json");
  EXPECT_EQ(f.call("marketplace_list", {{"agent", "cline"}})->size(), 1u);
}

// Three ways for the request itself to fail, all before there is a body to decode, so the error
// text differs from that of a bad document.
TEST_F(Marketplace, CatalogueThatCannotBeHad) {
  const auto cert = (tmp.path() / "cert.pem").string();
  const auto key = (tmp.path() / "key.pem").string();
  ASSERT_TRUE(test::make_certificate(cert, key));
  serve("cat.json", R"({"entries":[]})");
  // The certificate and key make this second server speak TLS. The fixture's own server stays
  // plain.
  test::ScriptPeer tls({"/usr/bin/python3", VELKOR_MP_SERVER, www().string(), cert, key});
  // With port 0 the first case would fail to connect instead of failing on the certificate, and
  // could still show the expected text.
  ASSERT_NE(tls.port, 0);
  struct Case {
    std::string name;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"a certificate nobody trusts", fmt::format("https://127.0.0.1:{}/file/cat.json", tls.port)},
      {"a server that never answers", url("/stall")},
      {"nobody listening", "http://127.0.0.1:1/marketplace/catalog.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv env("VELKOR_CLINE_CATALOG_URL", c.url.c_str());
    // Installing fetches the catalogue before it looks for the entry, so it fails in the same way
    // as listing, and not with an unknown entry "x".
    for (const char* command : {"marketplace_list", "marketplace_install"}) {
      auto r = f.call(command, {{"agent", "cline"}, {"entryId", "x"}});
      ASSERT_FALSE(r);
      // The rest of the message depends on the cause, so only its start is fixed.
      EXPECT_TRUE(r.error().starts_with("error sending request")) << r.error();
    }
  }
}

// The parser takes text and returns rows, so no fixture, program or environment is needed.
TEST(MarketplaceInstalledList, Lines) {
  struct Case {
    std::string name;
    std::string text;
    std::string rows;  // each: id|name|tags|enabled
  };
  // Each row is flattened into one string for comparison, with a comma after every tag. A row
  // without an `enabled` value also prints "on", so the difference between unset and true shows
  // only in the full dump at the end.
  auto rows_of = [](const std::vector<MarketplaceEntry>& rows) {
    std::string out;
    for (const auto& e : rows) {
      std::string tags;
      for (const auto& t : e.tags) tags += t + ",";
      out += fmt::format("{}|{}|{}|{};", e.id, e.name, tags, e.enabled.value_or(true) ? "on" : "off");
    }
    return out;
  };
  // The id is the whole entry text and the name is the part before "@", trimmed: "two @ m" is
  // named "two". A hyphen starts an entry only with a blank after it, so "-not-an-entry" is
  // skipped. Versions add up as tags and the last Status line wins, but in Gemini CLI's form a
  // false for the user is not undone by the true for the workspace after it.
  const std::vector<Case> cases = {
      {"a marketplace suffix, version, a crossed status",
       "Installed plugins:\n\n  \u276F formatter@official-market\n    Version: 1.2.3 \n    Status: \u2718 disabled\n",
       "formatter@official-market|formatter|v1.2.3,|off;"},
      {"bullets and hyphens, CRLF", "\u2022 one\r\n  Status: DISABLED\r\n- two @ m\r\n  Status: enabled\r\n",
       "one|one||off;two @ m|two||on;"},
      {"details before any entry are ignored", "Version: 9\nStatus: \u2718\n- only\nnoise line\n", "only|only||on;"},
      {"no entry line", "No plugins installed.\n-not-an-entry\n", ""},
      {"Gemini CLI's own form",
       "\u2713 hello-ext (1.2.0)\n ID: 24\n Path: /h/.gemini/extensions/hello-ext\n"
       " Enabled (User): false\n Enabled (Workspace): true\n\u2713 other\n Enabled (User): TRUE\n",
       "hello-ext|hello-ext|v1.2.0,|off;other|other||on;"},
      {"a later status wins", "- x\nStatus: disabled\nStatus: ok\nVersion: 1\nVersion: 2\n", "x|x|v1,v2,|on;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows_of(parse_installed_list(c.text)), c.rows);
  }
  auto rows = parse_installed_list("- tool@m\n");
  ASSERT_EQ(rows.size(), 1u);
  // The conversion to JSON shows what the parser fills in by itself: the kind, the tagline taken
  // from the id, and verified, installed and enabled all true.
  Json j = rows[0];
  EXPECT_EQ(
      j.dump(),
      R"({"id":"tool@m","kind":"plugin","name":"tool","tagline":"tool@m","description":"","author":"","tags":[],)"
      R"("verified":true,"featured":false,"installed":true,"enabled":true,"command":null,"args":[],"repo":null})");
}

// For agents other than Cline the list comes from the agent's own CLI, and the text it prints goes
// through the parser tested above.
TEST_F(Marketplace, NativeListsRunTheAgentsListCommand) {
  for (const char* name : {"claude", "gemini", "codex", "opencode"}) cli(name);
  const auto list = tmp.path() / "list.txt";
  // In the modes that print this file, the crossed status belongs to alpha alone, and both entries
  // must still be listed.
  test::write_file(list, "- alpha@m\n  Status: \u2718\n- beta\n");
  test::ScopedEnv list_env("FAKE_MP_LIST", list.c_str());
  struct Case {
    std::string agent;
    std::string mode;
    std::string logged;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"Claude", "list-stdout", "claude [plugin] [list]\n", {"alpha@m", "beta"}},
      {"gemini", "list-stdout", "gemini [extensions] [list]\n", {"alpha@m", "beta"}},
      {"codex", "list-stderr", "codex [plugin] [list]\n", {"alpha@m", "beta"}},
      {"opencode", "list-both", "opencode [plugin] [list]\n", {"from-stdout"}},
      {"claude", "list-fail", "claude [plugin] [list]\n", {"alpha@m", "beta"}},
      {"claude", "ok-empty", "claude [plugin] [list]\n", {}},
      // Not installed: nothing, no error.
      {"mimo", "list-stdout", "", {}},
      {"copilot", "list-stdout", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent + " " + c.mode);
    test::ScopedEnv mode("FAKE_MP_MODE", c.mode.c_str());
    clear_log();
    // Parsed rows have the kind "plugin", so the capitals show that the filter ignores case for
    // these lists too.
    auto r = f.call("marketplace_list", {{"agent", c.agent}, {"kind", "PLUGIN"}});
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> ids;
    for (const auto& e : *r) ids.push_back(e["id"]);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(log(), c.logged);
  }
  // A list that does not end within its bound lists nothing.
  auto limits = commands::marketplace::limits();
  // The current bounds are read and one is changed, which keeps the shorter request bounds from
  // SetUp().
  limits.list = std::chrono::seconds(1);
  set_limits(limits);
  test::ScopedEnv mode("FAKE_MP_MODE", "hang");
  auto r = f.call("marketplace_list", {{"agent", "claude"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->empty());
}

// The command line comes from the catalogue and is split into words without a shell. The log shows
// the exact words the program received.
TEST_F(Marketplace, InstallRunsTheEntrysCommandLine) {
  cli("cline");
  cli("installer");
  const std::string fake = VELKOR_FAKE_MP_CLI;
  nlohmann::ordered_json doc = {{"entries", nlohmann::ordered_json::array()}};
  auto add = [&](const std::string& id, std::optional<std::string> command) {
    auto e = catalog_entry(id, "mcp", id);
    // Both branches are spelled out as JSON values because a conditional expression needs one
    // common type for the string and the null.
    e["install"]["command"] = command ? nlohmann::ordered_json(*command) : nlohmann::ordered_json(nullptr);
    doc["entries"].push_back(e);
  };
  // A first word that equals the agent's name, in any case, runs the agent's installed CLI. The
  // quotes have no meaning in the splitting: 'a b' arrives as the two words 'a and b'.
  add("cline-add", "CLINE mcp add 'a b'");
  // Runs of blanks and the tab count as one separator. The C++ escape leaves a backslash and an n,
  // and both characters must arrive unchanged.
  add("by-name", "installer  --x\t\"q r\" \\n");
  add("by-path", fake + " one");
  add("unicode-blanks", "installer\u00A0a\u3000 b\u2003");
  add("git", "git --version");
  add("blank", "   ");
  add("none", std::nullopt);
  add("missing", "velkor-no-such-program --help");
  // No `install` member at all must give the same answer as a null command.
  doc["entries"].push_back({{"id", "no-install"}});
  serve("cat.json", doc.dump());
  use("/file/cat.json");

  // The expected answer is taken from the machine's own git, so the test does not depend on its
  // version.
  const std::string git_version = [] {
    test::Child git({"git", "--version"});
    auto line = git.read_line();
    git.wait(std::chrono::seconds(30));
    return line.value_or("");
  }();
  struct Case {
    std::string agent;
    std::string entry;
    std::string mode;
    bool ok;
    std::string text;
    std::string logged;
  };
  // What the program prints becomes the answer; with no output it is "Installed" or "Install
  // failed", depending on how the program ended. The agent is matched in any case but the entry id
  // exactly, so "CLINE-ADD" is not found. A null command and a blank one have separate texts, and
  // a program that cannot be started is reported with its full command line and the system's
  // reason.
  const std::vector<Case> cases = {
      {"cline", "cline-add", "ok-out", true, "cline done", "cline [mcp] [add] ['a] [b']\n"},
      {"CLINE", "by-name", "ok-empty", true, "Installed", "installer [--x] [\"q] [r\"] [\\n]\n"},
      {"cline", "by-path", "fail-err", false, "fake-cli refused", "fake-cli [one]\n"},
      {"cline", "unicode-blanks", "ok-out", true, "installer done", "installer [a] [b]\n"},
      {"cline", "cline-add", "fail-empty", false, "Install failed", "cline [mcp] [add] ['a] [b']\n"},
      {"cline", "git", "ok-out", true, git_version, ""},
      {"claude", "cline-add", "ok-out", false, "Marketplace install is not available for this CLI yet", ""},
      {"cline", "CLINE-ADD", "ok-out", false, "Entry not found: CLINE-ADD", ""},
      {"cline", "none", "ok-out", false, "No install command for this entry", ""},
      {"cline", "no-install", "ok-out", false, "No install command for this entry", ""},
      {"cline", "blank", "ok-out", false, "Empty install command", ""},
      {"cline", "missing", "ok-out", false, "Failed to run velkor-no-such-program --help: No such file or directory",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent + " " + c.entry + " " + c.mode);
    test::ScopedEnv mode("FAKE_MP_MODE", c.mode.c_str());
    clear_log();
    auto r = f.call("marketplace_install", {{"agent", c.agent}, {"entryId", c.entry}});
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.text);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.text);
    }
    EXPECT_EQ(log(), c.logged);
  }
  // The agent's own name needs the agent installed.
  fs::remove(home() / ".local/bin/cline");
  // Without its link the agent's name must not be tried as an ordinary program; the answer says
  // what was looked for.
  auto r = f.call("marketplace_install", {{"agent", "cline"}, {"entryId", "cline-add"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("cline is not installed: looked for 'cline'")) << r.error();

  // A program that never ends is stopped at the install's bound.
  auto limits = commands::marketplace::limits();
  limits.install = std::chrono::seconds(1);
  set_limits(limits);
  // The link was removed above, and without it the call would fail before the bound could be
  // reached.
  cli("cline");
  test::ScopedEnv mode("FAKE_MP_MODE", "hang");
  EXPECT_EQ(f.call("marketplace_install", {{"agent", "cline"}, {"entryId", "cline-add"}}).error(),
            "timed out after 1 s");
}

// An action is turned into the agent's own subcommand, and everything that can be refused has to
// be refused before a program is started.
TEST_F(Marketplace, ActionsRunTheAgentsSubcommand) {
  for (const char* name : {"claude", "gemini", "codex"}) cli(name);
  struct Case {
    std::string agent;
    std::string action;
    std::string id;
    std::string mode;
    bool ok;
    std::string text;
    std::string logged;
  };
  // The id reaches the program as one argument whatever it holds, so "a b; rm -rf x" is just an
  // odd name. An id that begins with a hyphen is refused because the CLI could take it for an
  // option. The action must match exactly, while the agent may be in any case and is named in
  // lower case in the answer. codex calls its uninstall "remove". opencode has no link here, so
  // the unsupported action is reported before the program is looked for.
  const std::vector<Case> cases = {
      {"claude", "enable", "p@m", "ok-out", true, "claude done", "claude [plugin] [enable] [p@m]\n"},
      {"claude", "disable", "p", "ok-empty", true, "Done", "claude [plugin] [disable] [p]\n"},
      {"claude", "uninstall", "a b; rm -rf x", "ok-out", true, "claude done",
       "claude [plugin] [uninstall] [a b; rm -rf x]\n"},
      {"Gemini", "update", "ext", "ok-out", true, "gemini done", "gemini [extensions] [update] [ext]\n"},
      {"gemini", "enable", "ext", "fail-err", false, "gemini refused", "gemini [extensions] [enable] [ext]\n"},
      {"gemini", "disable", "ext", "fail-empty", false, "Action failed", "gemini [extensions] [disable] [ext]\n"},
      {"gemini", "uninstall", "ext", "ok-out", true, "gemini done", "gemini [extensions] [uninstall] [ext]\n"},
      {"codex", "uninstall", "c", "ok-out", true, "codex done", "codex [plugin] [remove] [c]\n"},
      {"codex", "enable", "c", "ok-out", false, "Unsupported action 'enable' for codex", ""},
      {"claude", "update", "p", "ok-out", false, "Unsupported action 'update' for claude", ""},
      {"CLAUDE", "Enable", "p", "ok-out", false, "Unsupported action 'Enable' for claude", ""},
      {"opencode", "enable", "p", "ok-out", false, "Unsupported action 'enable' for opencode", ""},
      {"claude", "enable", "-x", "ok-out", false, "Invalid id '-x'", ""},
      {"gemini", "uninstall", "--all", "ok-out", false, "Invalid id '--all'", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent + " " + c.action + " " + c.id);
    test::ScopedEnv mode("FAKE_MP_MODE", c.mode.c_str());
    clear_log();
    auto r = f.call("marketplace_action", {{"agent", c.agent}, {"action", c.action}, {"id", c.id}});
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.text);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.text);
    }
    EXPECT_EQ(log(), c.logged);
  }
  fs::remove(home() / ".local/bin/gemini");
  auto r = f.call("marketplace_action", {{"agent", "gemini"}, {"action", "enable"}, {"id", "x"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("gemini is not installed: looked for 'gemini'")) << r.error();

  auto limits = commands::marketplace::limits();
  // The bound for actions is separate from those for lists and installs, and the message names the
  // number of seconds set here.
  limits.action = std::chrono::seconds(1);
  set_limits(limits);
  test::ScopedEnv mode("FAKE_MP_MODE", "hang");
  EXPECT_EQ(f.call("marketplace_action", {{"agent", "claude"}, {"action", "enable"}, {"id", "p"}}).error(),
            "timed out after 1 s");
}

}  // namespace
}  // namespace velkor
