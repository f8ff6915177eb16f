// The control panel's calls, as the fake panel records them, and its answers as replies.
#include <gtest/gtest.h>

#include "commands/credentials.h"
#include "cp_ipc/bridge_support.h"
#include "support/poll_until.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// route() and the expected paths put this prefix in front, so the tables below hold only what
// follows it.
constexpr const char* kApi = "/api/v2.0/TarnixCp";

// A missing body becomes JSON null and stays distinct from an empty string. AnswersAsReplies uses
// both, for its 204 and for one of its 404 answers.
json route(std::string method, std::string path, int status, std::optional<std::string> body, int delay_ms = 0) {
  json r{{"method", method}, {"path", std::string(kApi) + path}, {"status", status}, {"delay_ms", delay_ms}};
  r["body"] = body ? json(*body) : json(nullptr);
  return r;
}

// Every value the panel got under `name`, whatever its letter case.
std::vector<std::string> header(const json& entry, const std::string& name) {
  // The result is a list so that one comparison covers three things: an absent header equals {}, a
  // header sent twice shows as two values, and the order is kept. Names are compared without case,
  // as HTTP treats them.
  std::vector<std::string> out;
  for (const auto& pair : entry["headers"]) {
    if (strcasecmp(pair[0].get<std::string>().c_str(), name.c_str()) == 0) out.push_back(pair[1]);
  }
  return out;
}

using Strings = std::vector<std::string>;

// The tests of this suite share one fake panel, while each test has its own directory, settings
// and bridge. Routes and log therefore outlive a test: SetUp clears the log, and a test sets the
// routes it needs.
class Panel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { panel = new test::FakePanel(); }
  static void TearDownTestSuite() { delete panel; }

  void SetUp() override {
    // A fatal failure here keeps the test body from running against a panel that is not there.
    ASSERT_NE(panel->port, 0) << "the fake panel did not start";
    panel->clear_log();
    save("key-plain");
  }
  // Writes both halves of the connection: the URL as a settings row, the key in the key store. An
  // empty `url` means the fake panel's own address. The text goes into the statement unescaped, so
  // it must hold no single quote.
  void save(const std::string& key, const std::string& url = "") {
    bridge->sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('panDrelUrl', '" +
                (url.empty() ? panel->base() : url) + "')");
    ASSERT_TRUE(commands::credentials::save_credential(commands::credentials::kPandrelAccount, key));
  }
  nlohmann::ordered_json call(json req) { return bridge->call(std::move(req)); }
  // The panel's log as (method, path) pairs.
  std::vector<std::pair<std::string, std::string>> calls() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : panel->log()) out.emplace_back(e["method"], e["path"]);
    return out;
  }

  static inline test::FakePanel* panel = nullptr;
  // Must stay declared before `bridge`: members are built in this order, and the bridge's
  // initializer uses tmp.path(). Destruction runs the other way, so the bridge goes before its
  // directory.
  test::TempDir tmp;
  std::unique_ptr<test::TestBridge> bridge = std::make_unique<test::TestBridge>(tmp.path(), [] {
    cp_ipc::Limits l;
    // Short enough for NoAnswer to reach the limit quickly, since its panel waits 10 s. The other
    // routes answer without a delay.
    l.call_limit = 1500ms;
    return l;
  }());
};

TEST_F(Panel, HeadersAndBaseUrl) {
  // "b" stands before "a" on purpose: a bridge that sorted the members would change the reply.
  panel->routes(json::array({route("GET", "/Servers", 200, R"({"servers":[],"b":1,"a":[true,null]})")}));
  struct Case {
    std::string key;
    std::string base_suffix;
    Strings bearer;
  };
  // Exactly two dots in the key add a bearer header, whatever lies between them: "aa.bb.cc" and
  // ".." get one, "a.b" and "a.b.c.d" do not. Slashes at the end of the saved URL, one or several,
  // must not show up in the path.
  const std::vector<Case> cases = {
      {"key-plain", "", {}},        {"aa.bb.cc", "//", {"Bearer aa.bb.cc"}}, {"a.b.c.d", "/", {}}, {"a.b", "", {}},
      {"..", "///", {"Bearer .."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    panel->clear_log();
    // The same bridge serves each case, so this also shows that a newly saved connection takes
    // effect without a restart.
    save(c.key, panel->base() + c.base_suffix);
    // The panel's answer passes untouched, member order included.
    EXPECT_EQ(call({{"op", "servers.list"}}).dump(), R"({"ok":true,"data":{"servers":[],"b":1,"a":[true,null]}})");
    auto log = panel->log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["path"], "/api/v2.0/TarnixCp/Servers");
    // The key goes out in this header in each case, also when it is sent as a bearer token too.
    EXPECT_EQ(header(log[0], "X-API-Key"), Strings{c.key});
    EXPECT_EQ(header(log[0], "Authorization"), c.bearer);
    EXPECT_EQ(header(log[0], "User-Agent"), Strings{"Velkor"});
  }
}

TEST_F(Panel, PathsQueriesAndBodies) {
  // Routes are given with the path still percent-encoded and without the query. The log keeps the
  // query, which is why the expected paths below include it.
  panel->routes(json::array({route("GET", "/Dns/Zones", 200, "[]"), route("GET", "/Dns/Zones/z%2F1/Records", 200, "[]"),
                             route("POST", "/Dns/Records", 200, "{}"), route("PUT", "/Dns/Records/r%2F1", 200, "{}"),
                             route("DELETE", "/Dns/Records/r1", 200, "{}")}));
  // The blanks around s1 must be gone in the requests to the panel. The slash in z/1 must become
  // %2F in a path, or it would start a new segment, but stays as it is in a JSON body.
  const json ids{{"serverId", " s1 "}, {"zoneId", "z/1"}};
  // Works on a copy, so the keys one case adds do not leak into the next.
  auto with = [&](json extra) {
    json r = ids;
    r.update(extra);
    return r;
  };
  struct Case {
    std::string name;
    json req;
    std::string method, path, body;
  };
  // In a query, the two UTF-8 bytes of é become %C3%A9, while "~._-" stay unchanged. In a body, an
  // absent or null ttl is left out, but an empty name or expectedContent is sent, and a ttl of -1
  // passes as given. A delete carries plan=1 unless a non-empty confirm is given. Then confirm
  // takes its place, so the two are not sent together.
  const std::vector<Case> cases = {
      {"zones, encoded server",
       {{"op", "dns.zones.list"}, {"serverId", "a b/c?d&é~._-"}},
       "GET",
       "/Dns/Zones?serverId=a%20b%2Fc%3Fd%26%C3%A9~._-",
       ""},
      {"records", with({{"op", "dns.records.list"}}), "GET", "/Dns/Zones/z%2F1/Records?serverId=s1", ""},
      {"create, all",
       with({{"op", "dns.records.create"},
             {"type", "A"},
             {"name", "www"},
             {"content", "1.2.3.4"},
             {"ttl", 300},
             {"proxied", false}}),
       "POST", "/Dns/Records",
       R"({"content":"1.2.3.4","name":"www","proxied":false,"serverId":"s1","ttl":300,"type":"A","zoneId":"z/1"})"},
      {"create, no ttl or proxied",
       with({{"op", "dns.records.create"}, {"type", "TXT"}, {"name", ""}, {"content", "v=1"}, {"ttl", nullptr}}),
       "POST", "/Dns/Records", R"({"content":"v=1","name":"","serverId":"s1","type":"TXT","zoneId":"z/1"})"},
      {"update",
       with({{"op", "dns.records.update"},
             {"recordId", "r/1"},
             {"expectedContent", "old"},
             {"content", "new"},
             {"ttl", -1},
             {"proxied", true}}),
       "PUT", "/Dns/Records/r%2F1",
       R"({"content":"new","expectedContent":"old","proxied":true,"serverId":"s1","ttl":-1,"zoneId":"z/1"})"},
      {"update, no extras",
       with({{"op", "dns.records.update"}, {"recordId", "r/1"}, {"expectedContent", ""}, {"content", "new"}}), "PUT",
       "/Dns/Records/r%2F1", R"({"content":"new","expectedContent":"","serverId":"s1","zoneId":"z/1"})"},
      {"delete, plan", with({{"op", "dns.records.delete"}, {"recordId", "r1"}, {"expectedContent", "a b"}}), "DELETE",
       "/Dns/Records/r1?serverId=s1&zoneId=z%2F1&expectedContent=a%20b&plan=1", ""},
      {"delete, empty confirm",
       with({{"op", "dns.records.delete"}, {"recordId", "r1"}, {"expectedContent", "x"}, {"confirm", ""}}), "DELETE",
       "/Dns/Records/r1?serverId=s1&zoneId=z%2F1&expectedContent=x&plan=1", ""},
      {"delete, confirmed",
       with({{"op", "dns.records.delete"}, {"recordId", "r1"}, {"expectedContent", "x"}, {"confirm", "yes & go"}}),
       "DELETE", "/Dns/Records/r1?serverId=s1&zoneId=z%2F1&expectedContent=x&confirm=yes%20%26%20go", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    panel->clear_log();
    auto reply = call(c.req);
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    auto log = panel->log();
    ASSERT_EQ(log.size(), 1u) << log.dump();
    EXPECT_EQ(log[0]["method"], c.method);
    EXPECT_EQ(log[0]["path"], std::string(kApi) + c.path);
    EXPECT_EQ(log[0]["body"], c.body);
    // The header belongs to requests with a body. The GET and DELETE calls must not have one.
    EXPECT_EQ(header(log[0], "Content-Type"), c.body.empty() ? Strings{} : Strings{"application/json"});
  }
}

TEST_F(Panel, ServerAndZonePicks) {
  // Only d1 counts as a DNS server here. "type" is compared without case, but the capability must
  // be lower-case "dns", so c1 is passed over, and the last entry is skipped because its id is a
  // number.
  const std::string one_dns =
      R"({"servers":[{"id":"w1","type":"web"},{"id":"d1","type":"DNS"},{"id":"c1","capabilities":["DNS"]},)"
      R"({"id":7,"type":"dns"}]})";
  // A bare array is accepted as well as an object with "servers". c2 counts through its lower-case
  // capability, which makes the choice ambiguous.
  const std::string two_dns = R"([{"id":"d1","type":"dns"},{"id":"c2","capabilities":["web","dns"]}])";
  // " Example.ORG " has to find z7: blanks, letter case and the dots at the end of the panel's
  // name do not matter.
  const std::string zones =
      R"({"zones":[{"id":"z0","name":"other.org"},{"id":"z7","name":"example.org.."},{"name":"noid.org"}]})";
  struct Case {
    std::string name;
    std::string servers;
    json req;
    std::string reply;
    std::vector<std::pair<std::string, std::string>> calls;
  };
  // The expected calls show how far each request gets. A given serverId saves the server lookup
  // and a given zoneId the zone lookup. Create picks server and zone first and only then misses
  // its type, so /Servers is called. Update and delete check their own keys before the picks, so
  // the panel hears nothing. A blank zone is refused without a call, and the zone_not_found text
  // quotes the name already trimmed and in lower case.
  const std::vector<Case> cases = {
      {"one DNS server, zone by name",
       one_dns,
       {{"op", "dns.records.list"}, {"zone", " Example.ORG "}},
       R"({"ok":true,"data":[]})",
       {{"GET", "/Servers"}, {"GET", "/Dns/Zones?serverId=d1"}, {"GET", "/Dns/Zones/z7/Records?serverId=d1"}}},
      {"blank serverId is absent",
       one_dns,
       {{"op", "dns.zones.list"}, {"serverId", "  "}},
       R"({"ok":true,"data":{"zones":[{"id":"z0","name":"other.org"},{"id":"z7","name":"example.org.."},{"name":"noid.org"}]}})",
       {{"GET", "/Servers"}, {"GET", "/Dns/Zones?serverId=d1"}}},
      {"two DNS servers",
       two_dns,
       {{"op", "dns.zones.list"}},
       R"({"ok":false,"code":"server_ambiguous","error":"several DNS servers are attached; pass serverId explicitly"})",
       {{"GET", "/Servers"}}},
      {"no DNS server",
       R"({"servers":[{"id":"c1","capabilities":["DNS"]}]})",
       {{"op", "dns.zones.list"}},
       R"({"ok":false,"code":"server_required","error":"no DNS server is attached to this workspace"})",
       {{"GET", "/Servers"}}},
      {"servers not a list",
       R"({"servers":{"id":"d1","type":"dns"}})",
       {{"op", "dns.zones.list"}},
       R"({"ok":false,"code":"server_required","error":"no DNS server is attached to this workspace"})",
       {{"GET", "/Servers"}}},
      {"zone not found",
       one_dns,
       {{"op", "dns.records.list"}, {"zone", "Missing.ORG"}},
       R"({"ok":false,"code":"zone_not_found","error":"no zone named 'missing.org' on this server"})",
       {{"GET", "/Servers"}, {"GET", "/Dns/Zones?serverId=d1"}}},
      {"zone without id",
       one_dns,
       {{"op", "dns.records.list"}, {"serverId", "s"}, {"zone", "noid.org"}},
       R"({"ok":false,"code":"site_error","error":"the zone entry has no id"})",
       {{"GET", "/Dns/Zones?serverId=s"}}},
      {"zone required",
       one_dns,
       {{"op", "dns.records.create"}, {"serverId", "s"}, {"zone", " "}},
       R"({"ok":false,"code":"bad_request","error":"zone is required"})",
       {}},
      {"create checks its keys after the picks",
       one_dns,
       {{"op", "dns.records.create"}, {"zoneId", "z"}, {"name", "n"}},
       R"({"ok":false,"code":"bad_request","error":"type is required"})",
       {{"GET", "/Servers"}}},
      {"update checks its keys first",
       one_dns,
       {{"op", "dns.records.update"}, {"expectedContent", "x"}, {"content", "y"}},
       R"({"ok":false,"code":"bad_request","error":"recordId is required"})",
       {}},
      {"update needs expectedContent",
       one_dns,
       {{"op", "dns.records.update"}, {"recordId", "r"}, {"expectedContent", nullptr}, {"content", "y"}},
       R"({"ok":false,"code":"bad_request","error":"expectedContent is required"})",
       {}},
      {"delete needs expectedContent",
       one_dns,
       {{"op", "dns.records.delete"}, {"recordId", "r"}},
       R"({"ok":false,"code":"bad_request","error":"expectedContent is required"})",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The routes are set anew for each case because the server list differs.
    panel->routes(json::array({route("GET", "/Servers", 200, c.servers), route("GET", "/Dns/Zones", 200, zones),
                               route("GET", "/Dns/Zones/z7/Records", 200, "[]")}));
    panel->clear_log();
    EXPECT_EQ(call(c.req).dump(), c.reply);
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [m, p] : c.calls) expected.emplace_back(m, std::string(kApi) + p);
    // Compares the whole list in order, so an extra, missing or swapped call fails the case.
    EXPECT_EQ(calls(), expected);
  }
}

TEST_F(Panel, AnswersAsReplies) {
  struct Case {
    int status;
    std::optional<std::string> body;
    std::string reply;
  };
  // The error text comes from "detail", then "message", then "error". A "detail" that is present
  // but not a string ends the search, so {"detail":5,"message":"m"} gives the general text. For
  // 404 and 409 the text stands alone, other failures put "HTTP 500: " or the like in front, and
  // 401 and 403 drop the panel's words. A success must hold JSON, so a 204 without a body is an
  // error.
  const std::vector<Case> cases = {
      {200, "[1,2]", R"({"ok":true,"data":[1,2]})"},
      {201, "\"made\"", R"({"ok":true,"data":"made"})"},
      {204, std::nullopt, R"({"ok":false,"code":"site_error","error":"the site returned malformed JSON"})"},
      {200, "not json", R"({"ok":false,"code":"site_error","error":"the site returned malformed JSON"})"},
      {401, R"({"detail":"x"})",
       R"({"ok":false,"code":"site_unauthorized","error":"the site rejected the saved connection"})"},
      {403, R"({"detail":"no"})",
       R"({"ok":false,"code":"site_unauthorized","error":"the site rejected the saved connection"})"},
      {404, R"({"detail":"gone"})", R"({"ok":false,"code":"not_found","error":"gone"})"},
      {404, "", R"({"ok":false,"code":"not_found","error":"the site answered HTTP 404"})"},
      {409, R"({"message":"taken","detail":"first"})", R"({"ok":false,"code":"conflict","error":"first"})"},
      {409, R"({"message":"taken"})", R"({"ok":false,"code":"conflict","error":"taken"})"},
      {409, R"({"error":"e"})", R"({"ok":false,"code":"conflict","error":"e"})"},
      {500, R"({"detail":"boom"})", R"({"ok":false,"code":"site_error","error":"HTTP 500: boom"})"},
      {500, R"({"detail":5,"message":"m"})",
       R"({"ok":false,"code":"site_error","error":"HTTP 500: the site answered HTTP 500"})"},
      {502, "Bad gateway", R"({"ok":false,"code":"site_error","error":"HTTP 502: the site answered HTTP 502"})"},
      // Secrets the panel quotes back never reach the client, whatever their case.
      {500, R"({"detail":"bad token=abc in Authorization: Bearer xyz"})",
       R"({"ok":false,"code":"site_error","error":"HTTP 500: bad [redacted]"})"},
      {500, R"({"detail":"header x-api-key: k was refused"})",
       R"({"ok":false,"code":"site_error","error":"HTTP 500: header [redacted]"})"},
      {418, R"({"detail":"auth: bearer k1}"})",
       R"({"ok":false,"code":"site_error","error":"HTTP 418: auth: [redacted]}"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.value_or("(none)"));
    // Replaces the route, so each case sees only its own status and body.
    panel->routes(json::array({route("GET", "/Servers", c.status, c.body)}));
    EXPECT_EQ(call({{"op", "servers.list"}}).dump(), c.reply);
  }
}

TEST_F(Panel, NoAnswer) {
  // A closed port: the client's own text.
  save("k", "http://127.0.0.1:" + std::to_string(test::free_port()));
  auto refused = call({{"op", "servers.list"}});
  EXPECT_EQ(refused["code"], "site_unreachable") << refused.dump();
  // The text comes from the HTTP client and may vary, so only its presence is checked.
  EXPECT_FALSE(refused["error"].get<std::string>().empty());
  // The server pick comes before the keys are checked.
  EXPECT_EQ(call({{"op", "dns.records.create"}, {"zoneId", "z"}})["code"], "site_unreachable");

  // A panel slower than the limit: the call ends at the limit and its connection is closed.
  save("k");
  // The panel would answer after 10 s, but the fixture's limit ends the call after 1.5 s.
  panel->routes(json::array({route("GET", "/Servers", 200, "[]", 10'000)}));
  EXPECT_EQ(call({{"op", "servers.list"}}).dump(),
            R"({"ok":false,"code":"site_unreachable","error":"the site did not answer in time"})");
  // The panel may notice the closed connection a little after the reply arrives, hence the
  // polling. One log entry also shows that the call was not tried again.
  EXPECT_TRUE(test::poll_until(
      [] {
        auto log = panel->log();
        return log.size() == 1 && log[0]["closed"] == true;
      },
      5s))
      << panel->log().dump();
}

TEST_F(Panel, NotConfigured) {
  const std::string no_connection =
      R"j({"ok":false,"code":"not_configured","error":"no Pandrel connection is saved in Tarnix (API URL + API key)"})j";
  // A URL of blanks counts as no connection, the same as the missing row tried next.
  bridge->sql("UPDATE settings SET value = '  ' WHERE key = 'panDrelUrl'");
  EXPECT_EQ(call({{"op", "servers.list"}}).dump(), no_connection);
  bridge->sql("DELETE FROM settings WHERE key = 'panDrelUrl'");
  // This request lacks its recordId too, yet the answer is about the connection: that check comes
  // before the one for the keys.
  EXPECT_EQ(call({{"op", "dns.records.delete"}}).dump(), no_connection);
  save("k");
  // With the URL saved and only the key missing, the code stays not_configured but the text names
  // the API key.
  ASSERT_TRUE(commands::credentials::delete_credential(commands::credentials::kPandrelAccount));
  EXPECT_EQ(call({{"op", "servers.list"}}).dump(),
            R"({"ok":false,"code":"not_configured","error":"the saved Pandrel connection has no API key"})");
  EXPECT_TRUE(panel->log().empty());
}

}  // namespace
}  // namespace velkor
