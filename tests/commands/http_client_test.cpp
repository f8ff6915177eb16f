// http_request against a real peer: a small Python server on 127.0.0.1, plain and TLS with a
// self-signed certificate made for the run.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/http_client.h"
#include "commands/http_peer.h"
#include "bridge/bridge_fixture.h"
#include "platform/process/process.h"
#include "platform/testhost_client.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using commands::http_client::ClientSettings;
using commands::http_client::execute;
using commands::http_client::HttpRequest;
using json = velkor::Json;
using test::Child;
using namespace std::chrono_literals;

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closed_port() {
  // The zeroed address leaves the port at 0, so bind lets the kernel pick a free one and
  // getsockname reads back which. The socket never listens and is closed before returning, so a
  // connection to that port is refused at once instead of hanging.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The Python peer and its certificate are made once per suite and shared by the tests through the
// static members. HttpThroughTesthost inherits the static set-up, so as a suite of its own it gets
// a fresh peer and new values in plain and tls.
class HttpPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A proxy of the machine's own must not stand between the test and its peer.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    dir = new test::TempDir();
    auto cert = (dir->path() / "cert.pem").string(), key = (dir->path() / "key.pem").string();
    // The certificate has to exist before the child starts, since the server is handed both paths
    // on its command line.
    ASSERT_TRUE(test::make_certificate(cert, key)) << "openssl could not make a certificate";
    server = new Child({"python3", VELKOR_HTTP_TEST_SERVER, cert, key});
    // The order of the two declarators matters: the server prints the plain port first and the TLS
    // port second, and each read takes the next line. Waiting for both lines also means that no
    // test runs before the server has announced its ports.
    auto plain_line = server->read_line(), tls_line = server->read_line();
    ASSERT_TRUE(plain_line && tls_line) << "the test server did not start";
    // The first line carries six characters ahead of the port number and the second carries four.
    // A change to what the server prints must be matched here and where the second peer's line is
    // cut.
    plain = "http://127.0.0.1:" + plain_line->substr(6);
    tls = "https://127.0.0.1:" + tls_line->substr(4);
  }
  static void TearDownTestSuite() {
    // The server goes first, as its certificate and key lie in the directory. Its destructor
    // closes the pipes, sends SIGTERM and waits for the process, so nothing is still running when
    // the directory is deleted.
    delete server;
    delete dir;
  }

  static HttpRequest get(const std::string& url) { return HttpRequest{.url = url, .method = "GET"}; }
  // The request as the peer saw it.
  static json echo(HttpRequest r) {
    // The request is taken by value and its URL is overwritten, so callers leave the URL out and
    // set just what they want to see echoed.
    r.url = plain + "/echo";
    auto res = execute(r);
    EXPECT_TRUE(res) << res.error();
    // ASSERT macros work only in functions returning void, so a failure is recorded with EXPECT
    // and the function leaves early with a null value.
    if (!res) return json();
    EXPECT_EQ(res->status, 200);
    return json::parse(res->body);
  }
  // Every value the peer got under `name`, whatever its letter case.
  static std::vector<std::string> header(const json& seen, const std::string& name) {
    // The peer reports headers as a list of pairs, not as an object, so repeats survive. An empty
    // result means the header was not sent, and two entries mean it was sent twice, which is how a
    // default sent beside the caller's own value would show.
    std::vector<std::string> out;
    for (const auto& pair : seen["headers"]) {
      if (strcasecmp(pair[0].get<std::string>().c_str(), name.c_str()) == 0) out.push_back(pair[1]);
    }
    return out;
  }

  static inline test::TempDir* dir = nullptr;
  static inline Child* server = nullptr;
  static inline std::string plain, tls;
};

using Headers = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;

// A method is matched in any letter case: "pOsT" goes out as POST and "Patch" as PATCH. HEAD,
// OPTIONS and the empty method are all expected to go out as GET. The defaults for User-Agent and
// Accept give way to the caller's headers, whose names are also matched in any case.
TEST_F(HttpPeer, MethodsAndDefaultHeaders) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::optional<Headers> headers;
    std::string sent_method;
    // Lists rather than single strings, so that a row can demand "not sent" with an empty list and
    // "sent exactly once" with one entry.
    Strings content_type, user_agent, accept;
  };
  // The JSON content type depends on a body being present, not on its length or the method: POST
  // without a body sends none, POST with an empty body sends application/json, and so does GET
  // with body "x". A Content-Type given by the caller is sent even without a body.
  const std::vector<Case> cases = {
      {"get", std::nullopt, std::nullopt, "GET", {}, {"Velkor"}, {"*/*"}},
      {"HEAD", std::nullopt, std::nullopt, "GET", {}, {"Velkor"}, {"*/*"}},
      {"OPTIONS", std::nullopt, std::nullopt, "GET", {}, {"Velkor"}, {"*/*"}},
      {"", std::nullopt, std::nullopt, "GET", {}, {"Velkor"}, {"*/*"}},
      {"pOsT", std::nullopt, std::nullopt, "POST", {}, {"Velkor"}, {"*/*"}},
      {"post", "", std::nullopt, "POST", {"application/json"}, {"Velkor"}, {"*/*"}},
      {"Patch", "{\"a\":1}", std::nullopt, "PATCH", {"application/json"}, {"Velkor"}, {"*/*"}},
      {"delete", "gone", std::nullopt, "DELETE", {"application/json"}, {"Velkor"}, {"*/*"}},
      {"put", std::nullopt, std::nullopt, "PUT", {}, {"Velkor"}, {"*/*"}},
      {"get", "x", std::nullopt, "GET", {"application/json"}, {"Velkor"}, {"*/*"}},
      {"POST",
       "<a/>",
       Headers{{"USER-AGENT", "mine/1"}, {"accept", "text/xml"}, {"content-TYPE", "text/xml"}},
       "POST",
       {"text/xml"},
       {"mine/1"},
       {"text/xml"}},
      {"POST", std::nullopt, Headers{{"Content-Type", "text/plain"}}, "POST", {"text/plain"}, {"Velkor"}, {"*/*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("method '" + c.method + "' body " + (c.body ? "'" + *c.body + "'" : "none"));
    auto seen = echo(HttpRequest{.method = c.method, .headers = c.headers, .body = c.body});
    EXPECT_EQ(seen["method"], c.sent_method);
    // A missing body and an empty one look the same to the peer here; the two are told apart by
    // the Content-Type check that follows.
    EXPECT_EQ(seen["body"], c.body.value_or(""));
    EXPECT_EQ(header(seen, "Content-Type"), c.content_type);
    EXPECT_EQ(header(seen, "User-Agent"), c.user_agent);
    EXPECT_EQ(header(seen, "Accept"), c.accept);
    EXPECT_TRUE(header(seen, "Expect").empty());
  }
}

TEST_F(HttpPeer, CallerHeadersAreSentAsGiven) {
  // An empty value must still arrive as a header: Strings{""} is one entry holding nothing, unlike
  // Strings{}, which would mean the header was dropped. The colon and semicolon in the other value
  // must not be taken for separators.
  auto seen = echo(HttpRequest{.method = "GET", .headers = Headers{{"X-Empty", ""}, {"X-Token", "a: b;c"}}});
  EXPECT_EQ(header(seen, "X-Empty"), Strings{""});
  EXPECT_EQ(header(seen, "X-Token"), Strings{"a: b;c"});

  // A large body goes out at once, not held back for "100 Continue".
  std::string big(2 << 20, 'x');
  // The body is 2 << 20 bytes, which is 2 MiB. Comparing sizes alone keeps a failure message to
  // two numbers.
  seen = echo(HttpRequest{.method = "PUT", .body = big});
  EXPECT_EQ(seen["body"].get<std::string>().size(), big.size());
}

TEST_F(HttpPeer, BlanksAndNonAsciiInTheTargetAreEncoded) {
  // The é is two bytes in UTF-8, C3 A9, and each becomes its own escape; the blanks become %20 in
  // both path and query. The %20 already present must stay as it is and not turn into %2520, and
  // the ?, = and & keep their meaning.
  auto r = execute(get(plain + "/echo/caf\u00E9 x?q=a b&r=%20"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json::parse(r->body)["path"], "/echo/caf%C3%A9%20x?q=a%20b&r=%20");
}

TEST_F(HttpPeer, TheEnvironmentsProxyApplies) {
  test::ScopedEnv proxy("http_proxy", plain.c_str());
  // Names under .invalid never resolve, so an answer can only have come through the proxy. The
  // expected body repeats the whole URL, as a proxy is sent the absolute address and not just the
  // path.
  auto r = execute(get("http://velkor.invalid/status/200"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "proxied http://velkor.invalid/status/200");

  // Past the proxy, straight to a dead port of this machine.
  const std::string direct = "http://localhost:" + std::to_string(closed_port()) + "/status/200";
  // Both variables are in force now. Had the proxy still been used for localhost, the peer would
  // have answered, so the failure to connect is what shows the bypass.
  test::ScopedEnv bypass("no_proxy", "localhost");
  r = execute(get(direct));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error sending request for url (" + direct + ")");
}

TEST_F(HttpPeer, StatusTextsAndBodies) {
  struct Case {
    std::string path;
    bool ok;
    int status;
    std::string status_text, body;
  };
  // An error status is still a successful call: the result holds a response, and only its ok
  // member is false. That member follows the 2xx range, so 299 is ok while 302 is not. A code
  // without a known phrase gets "Unknown". The /latin1 row expects U+FFFD after "caf", with the
  // other non-ASCII characters intact.
  const std::vector<Case> cases = {
      {"/status/200", true, 200, "OK", "status 200 body"},
      {"/status/299", true, 299, "Unknown", "status 299 body"},
      {"/status/404", false, 404, "Not Found", "status 404 body"},
      {"/status/418", false, 418, "I'm a teapot", "status 418 body"},
      {"/status/599", false, 599, "Unknown", "status 599 body"},
      {"/status/302", false, 302, "Found", "status 302 body"},  // a redirect without a Location is an answer
      {"/latin1", true, 200, "OK", "caf\xEF\xBF\xBD na\xC3\xAFve \xE2\x9C\x93"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = execute(get(plain + c.path));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->ok, c.ok);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->status_text, c.status_text);
    EXPECT_EQ(r->body, c.body);
  }
}

TEST_F(HttpPeer, TenRedirectsAreFollowedAndTheEleventhFails) {
  auto ten = execute(get(plain + "/redirect/10"));
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "end");

  auto eleven = execute(get(plain + "/redirect/11"));
  ASSERT_FALSE(eleven);
  // The error names the URL that was asked for, not the hop at which following stopped.
  EXPECT_EQ(eleven.error(), "error following redirect for url (" + plain + "/redirect/11)");
}

TEST_F(HttpPeer, AnApiKeyStaysWithItsOriginAcrossRedirects) {
  // A second peer on another port: the same host, another origin.
  Child other({"python3", VELKOR_HTTP_TEST_SERVER});
  // Started without a certificate and key, this peer is read for its plain line alone.
  auto other_line = other.read_line();
  ASSERT_TRUE(other_line) << "the second test server did not start";
  const std::string other_port = other_line->substr(6);
  const std::string own_port = plain.substr(plain.rfind(':') + 1);
  struct Case {
    std::string target;
    std::string method;
    int code;
    bool key_kept;
    std::string method_seen;
    std::string body_seen;
  };
  // The key and the Authorization header survive only when host and port both stay the same;
  // X-Other is expected in every row. 302 and 303 turn a POST into a GET without a body, while 307
  // repeats the PUT with its body "b", even towards another origin, where the key is still
  // withheld.
  const std::vector<Case> cases = {
      {"127.0.0.1:" + own_port, "GET", 302, true, "GET", ""},
      {"127.0.0.1:" + other_port, "GET", 302, false, "GET", ""},
      // Another name for the same machine is another host.
      {"localhost:" + own_port, "GET", 302, false, "GET", ""},
      {"127.0.0.1:" + other_port, "PUT", 307, false, "PUT", "b"},
      {"127.0.0.1:" + own_port, "POST", 302, true, "GET", ""},
      {"127.0.0.1:" + own_port, "POST", 303, true, "GET", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.method + " " + std::to_string(c.code));
    HttpRequest r{
        .url = plain + "/redirect-echo/" + std::to_string(c.code) + "/" + c.target,
        .method = c.method,
        .headers = Headers{{"X-API-Key", "sk-secret"}, {"Authorization", "Bearer sk-secret"}, {"X-Other", "o"}},
        .body = c.method == "GET" ? std::nullopt : std::optional<std::string>("b")};
    auto res = execute(r);
    ASSERT_TRUE(res) << res.error();
    // A redirect that was not followed would come back as a 3xx answer, so this stops the test
    // before its body is parsed as an echo.
    ASSERT_EQ(res->status, 200) << res->body;
    auto seen = json::parse(res->body);
    EXPECT_EQ(header(seen, "X-API-Key"), c.key_kept ? Strings{"sk-secret"} : Strings{});
    EXPECT_EQ(header(seen, "Authorization"), c.key_kept ? Strings{"Bearer sk-secret"} : Strings{});
    EXPECT_EQ(header(seen, "X-Other"), Strings{"o"});
    EXPECT_EQ(seen["method"], c.method_seen);
    EXPECT_EQ(seen["body"], c.body_seen);
  }

  // Followed here, the limits and texts stay the client's own.
  HttpRequest keyed = get(plain + "/redirect/10");
  // With a key header present, the same limit of ten and the same error texts must hold as for a
  // request without one. The name is in lower case here, unlike in the rows above.
  keyed.headers = Headers{{"x-api-key", "k"}};
  auto ten = execute(keyed);
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->body, "end");
  keyed.url = plain + "/redirect/11";
  auto eleven = execute(keyed);
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error(), "error following redirect for url (" + plain + "/redirect/11)");
  // The first hop answers and the second is refused, yet the text names the URL first asked for.
  keyed.url = plain + "/redirect-to/" + std::to_string(closed_port());
  auto dead = execute(keyed);
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error(), "error sending request for url (" + keyed.url + ")");
}

TEST_F(HttpPeer, FailuresAreTheClientsTexts) {
  // The port is drawn once, so that the rows and their expected texts agree on it.
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port());
  struct Case {
    HttpRequest request;
    std::string error;
  };
  // The text tells how far a request got: "builder error" when it could not be formed, "error
  // sending" before the final answer's head arrived, and "error decoding" once the body had begun.
  // A builder error names the URL only if it could be parsed, as with ftp. A value with a line
  // break is refused, since its second half would otherwise go out as a header of its own.
  const std::vector<Case> cases = {
      {get(refused + "/x"), "error sending request for url (" + refused + "/x)"},
      // Normalised as the client knows it: an empty path is "/".
      {get(refused), "error sending request for url (" + refused + "/)"},
      // A redirect to a dead peer fails while sending, although a head had already arrived.
      {get(plain + "/redirect-to/" + refused.substr(refused.rfind(':') + 1)),
       "error sending request for url (" + plain + "/redirect-to/" + refused.substr(refused.rfind(':') + 1) + ")"},
      {get(plain + "/truncated"), "error decoding response body for url (" + plain + "/truncated)"},
      {get("not a url"), "builder error"},
      {get(""), "builder error"},
      {get("ftp://127.0.0.1/file"), "builder error for url (ftp://127.0.0.1/file)"},
      {HttpRequest{.url = plain + "/echo", .method = "GET", .headers = Headers{{"Bad Name", "v"}}}, "builder error"},
      {HttpRequest{.url = plain + "/echo", .method = "GET", .headers = Headers{{"X-Split", "a\r\nInjected: 1"}}},
       "builder error"},
      {HttpRequest{.url = plain + "/echo", .method = "GET", .headers = Headers{{"", "v"}}}, "builder error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.url);
    auto r = execute(c.request);
    ASSERT_FALSE(r) << "status " << r->status;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(HttpPeer, SelfSignedCertificateFailsUnlessVerificationIsSkipped) {
  auto checked = execute(get(tls + "/status/200"));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "error sending request for url (" + tls + "/status/200)");

  // The setting is optional, so unset and an explicit false are two cases, and both must verify.
  auto explicit_false = get(tls + "/status/200");
  explicit_false.skip_tls_verify = false;
  EXPECT_FALSE(execute(explicit_false));

  auto skipped = get(tls + "/status/200");
  skipped.skip_tls_verify = true;
  auto r = execute(skipped);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "status 200 body");
}

TEST_F(HttpPeer, ThroughTheCommandBridge) {
  test::BridgeFixture f;
  commands::http_client::register_commands(f.table);

  // Null for an optional member counts as leaving it out, and an unknown member such as
  // skipTlsVerify is ignored instead of being rejected.
  auto r = f.call("http_request", {{"request",
                                    {{"url", plain + "/status/404"},
                                     {"method", "get"},
                                     {"headers", nullptr},
                                     {"body", nullptr},
                                     {"skip_tls_verify", nullptr},
                                     {"skipTlsVerify", "ignored"}}}});
  ASSERT_TRUE(r) << r.error();
  // The reply is compared as text, so the order of its members is checked along with their values.
  EXPECT_EQ(r->dump(), R"({"ok":false,"status":404,"status_text":"Not Found","body":"status 404 body"})");

  r = f.call("http_request",
             {{"request", {{"url", plain + "/echo"}, {"method", "POST"}, {"headers", {{"X-A", "1"}}}}}});
  ASSERT_TRUE(r) << r.error();
  // The echo is JSON carried inside the reply's body string, so it has to be parsed a second time.
  EXPECT_EQ(header(json::parse((*r)["body"].get<std::string>()), "X-A"), Strings{"1"});

  // Malformed arguments are reported with the command and argument named in front, and the type
  // check reaches into the values of the headers map. In these literals a list of pairs that each
  // start with a string becomes a JSON object.
  EXPECT_EQ(f.call("http_request", {{"request", {{"method", "GET"}}}}).error(),
            "invalid args `request` for command `http_request`: missing field `url`");
  EXPECT_EQ(f.call("http_request", {{"request", {{"url", plain}, {"method", 5}}}}).error(),
            "invalid args `request` for command `http_request`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(f.call("http_request", {{"request", {{"url", plain}, {"method", "GET"}, {"headers", {{"a", 1}}}}}}).error(),
            "invalid args `request` for command `http_request`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(f.call("http_request", json::object()).error(),
            "invalid args `request` for command `http_request`: command http_request missing required key request");
  // A failure of the request itself is the client's text, nothing prefixed.
  EXPECT_EQ(f.call("http_request", {{"request", {{"url", "nope"}, {"method", "GET"}}}}).error(), "builder error");
}

TEST_F(HttpPeer, EveryTransferEndsByItsTimeOutOrItsBodyCap) {
  test::SilentServer silent;
  const std::string quiet = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  const ClientSettings short_limits{.total_timeout = 700ms, .max_body = std::size_t{1} << 20};
  struct Case {
    std::string url;
    ClientSettings settings;
    std::string error;
  };
  // A time-out before any answer is a sending error, and one in the middle of a body is a decoding
  // error. For the short limits on /endless, 1 MiB must arrive within the 700 ms, or the time-out
  // text would come instead. The cap is worded in MiB for 1 << 20 and in bytes for 14, which is
  // one byte short of the 15 in "status 200 body".
  const std::vector<Case> cases = {
      {quiet, short_limits, "error sending request for url (" + quiet + "): operation timed out"},
      {plain + "/drip", short_limits, "error decoding response body for url (" + plain + "/drip): operation timed out"},
      {plain + "/endless", short_limits,
       "error decoding response body for url (" + plain + "/endless): the body is larger than 1 MiB"},
      {plain + "/endless", ClientSettings{},
       "error decoding response body for url (" + plain + "/endless): the body is larger than 64 MiB"},
      {plain + "/status/200", ClientSettings{.max_body = 14},
       "error decoding response body for url (" + plain + "/status/200): the body is larger than 14 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = execute(get(c.url), c.settings);
    ASSERT_FALSE(r) << "status " << r->status;
    EXPECT_EQ(r.error(), c.error);
  }
  // A body of exactly the cap is answered whole.
  auto r = execute(get(plain + "/status/200"), ClientSettings{.max_body = 15});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "status 200 body");
}

// The command as a page calls it, through velkor-testhost.
class HttpThroughTesthost : public HttpPeer {
 protected:
  // A failed assertion here skips the test body, but TearDown still runs, so it must cope with a
  // host that was never set.
  void SetUp() override {
    auto h = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, home.path());
    ASSERT_TRUE(h) << h.error();
    host = std::move(*h);
    auto ws = test::WsClient::connect(host->port(), "/ipc?token=" + host->token());
    ASSERT_TRUE(ws) << ws.error();
    page = std::move(*ws);
  }
  void TearDown() override {
    // The page's connection is dropped before the host is told to stop, and the host's exit is
    // then checked as part of each test.
    page.reset();
    if (host) {
      auto status = host->stop(SIGTERM);
      EXPECT_TRUE(status) << status.error();
    }
  }
  static json request_to(const std::string& url) { return {{"request", {{"url", url}, {"method", "GET"}}}}; }

  // Declared first and so destroyed last, after the page and the host that was started on this
  // directory.
  test::TempDir home;
  std::unique_ptr<test::HostProcess> host;
  std::unique_ptr<test::WsClient> page;
};

// 600 calls to a server that never answers hold no worker of the pool the other asynchronous
// commands run on: git, the clipboard and another request answer while they wait.
TEST_F(HttpThroughTesthost, SlowServersStarveNoOtherCommand) {
  test::SilentServer silent;
  const std::string quiet = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  // These calls use ids 100000 to 100599, a range of their own, so that their replies can be
  // recognised when they are collected at the end.
  constexpr std::uint64_t kFirst = 100000, kCalls = 600;
  for (std::uint64_t i = 0; i < kCalls; ++i) {
    page->send_text(
        json{{"t", "invoke"}, {"id", kFirst + i}, {"cmd", "http_request"}, {"args", request_to(quiet)}}.dump());
  }
  // The checks below prove something only while calls are really waiting on the silent server,
  // hence this wait before them.
  ASSERT_TRUE(silent.connected_within(10s));

  const auto repo = home.path() / "repo";
  std::filesystem::create_directories(repo);
  auto init = platform::process::run("git", {"-C", repo.string(), "init", "-q", "-b", "main"});
  ASSERT_TRUE(init && init->success());
  auto status = page->call("git_status", {{"dir", repo.string()}});
  ASSERT_TRUE(status) << status.error();
  // The repository was only initialised and has no commit yet, so the expected branch is "HEAD"
  // and not "main".
  EXPECT_EQ((*status)["branch"], "HEAD");
  ASSERT_TRUE(page->call("set_clipboard_text", {{"text", "still here"}}));
  auto clip = page->call("get_clipboard_content", json::object());
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ((*clip)["text"], "still here");
  auto other = page->call("http_request", request_to(plain + "/status/201"));
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ((*other)["status"], 201);
  // A body that never ends stops at the cap.
  auto endless = page->call("http_request", request_to(plain + "/endless"));
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(),
            "error decoding response body for url (" + plain + "/endless): the body is larger than 64 MiB");

  // None of the 600 has been answered by its server; once it goes, each gets its one answer.
  silent.close();
  // A set makes the count one of distinct ids: a duplicate reply is reported but does not bring
  // the loop closer to its end.
  std::set<std::uint64_t> answered;
  while (answered.size() < kCalls) {
    // The 30 seconds apply to each message, not to the whole drain.
    auto m = page->next_message(30s);
    ASSERT_TRUE(m) << m.error() << " after " << answered.size() << " answers";
    if ((*m)["t"] != "reply") continue;
    auto id = (*m)["id"].get<std::uint64_t>();
    ASSERT_GE(id, kFirst);
    EXPECT_TRUE(answered.insert(id).second) << "answered twice: " << id;
    // The text has no "operation timed out" at its end, which shows that the calls ended because
    // the server went away and not by their own limit.
    EXPECT_EQ((*m)["error"], "error sending request for url (" + quiet + ")") << *m;
  }
}

TEST_F(HttpPeer, ARequestNobodyAnswersEndsAtTheTimeOut) {
  // The host inherits its environment when it starts, so the limit must be set before that. This
  // is why the test starts a host of its own instead of using HttpThroughTesthost, whose SetUp
  // would already have launched one.
  test::ScopedEnv limit("VELKOR_TESTHOST_HTTP_TIMEOUT_MS", "1000");
  test::TempDir home;
  auto host = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, home.path());
  ASSERT_TRUE(host) << host.error();
  auto page = test::WsClient::connect((*host)->port(), "/ipc?token=" + (*host)->token());
  ASSERT_TRUE(page) << page.error();
  test::SilentServer silent;
  const std::string quiet = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  auto r = (*page)->call("http_request", {{"request", {{"url", quiet}, {"method", "GET"}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error sending request for url (" + quiet + "): operation timed out");
  auto status = (*host)->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

}  // namespace
}  // namespace velkor
