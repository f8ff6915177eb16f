// The CI helpers on an SSH host against the fixture's real sshd, the host's real curl and a
// python3 HTTP server on 127.0.0.1: what curl is told and how its answer is read, what the
// host's process list shows, and files written on the host.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "commands/ci_remote.h"
#include "commands/dev_utils_server.h"
#include "sftp/sftp_fixture.h"
#include "support/poll_until.h"
#include "text/base64.h"
#include "text/text.h"

namespace velkor::test {
namespace {

// Checks the remote CI commands at two levels. Three plain tests pin the exact text given to curl
// and to the shell, and how curl's output is split. The RemoteCi tests go through the bridge:
// request() joins the SSH login with a URL on the local HTTP server, exec() hands it to
// remote_ci_exec, and the result is either a JSON object of ok, status and body or an error
// string. Files are written through remote_cli_setup, read back straight from sshd->home, and
// removed at the end of the test that wrote them.
[[maybe_unused]] auto* const kUnit = ::testing::AddGlobalTestEnvironment(new SshUnitEnvironment);
// GoogleTest owns both environments, sets them up in the order they are added and tears them down
// in reverse, so this one starts after kUnit and ends before it.
[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

namespace fs = std::filesystem;
namespace cr = commands::ci_remote;

// The method is matched against GET whole and without regard to case ("GETS" is another method)
// and is written in capitals. A GET without a body gets neither a request line nor a Content-Type.
// Any other method, or any body, puts the JSON content type ahead of the caller's headers.
TEST(CurlConfig, RequestsAsConfigLines) {
  struct Case {
    const char* what;
    std::string method;
    std::map<std::string, std::string> headers;
    // No body and an empty body differ: nullopt writes no data-raw line, while "" writes data-raw
    // = "" and brings the Content-Type even to a GET.
    std::optional<std::string> body;
    // Quotes, backslashes, newlines, returns and tabs inside a value must come out escaped. A raw
    // newline, as in "l1\nl2", would end the config line early and let the rest be read as another
    // option.
    std::string lines;
  } cases[] = {
      {"get without body", "get", {}, std::nullopt, "url = \"https://x/a\"\n"},
      {"post with body and header",
       "post",
       {{"Accept", "application/json"}},
       "{}",
       "request = \"POST\"\nheader = \"Content-Type: application/json\"\nheader = \"Accept: application/json\"\n"
       "data-raw = \"{}\"\nurl = \"https://x/a\"\n"},
      {"GET with an empty body",
       "GET",
       {},
       "",
       "header = \"Content-Type: application/json\"\ndata-raw = \"\"\nurl = \"https://x/a\"\n"},
      {"DELETE without body",
       "DELETE",
       {},
       std::nullopt,
       "request = \"DELETE\"\nheader = \"Content-Type: application/json\"\nurl = \"https://x/a\"\n"},
      {"quotes stay plain",
       "GeT",
       {{"X-Note", "it's"}},
       std::nullopt,
       "header = \"X-Note: it's\"\nurl = \"https://x/a\"\n"},
      {"escapes",
       "GETS",
       {{"A", "q\"b\\s"}},
       "l1\nl2\r\tend",
       "request = \"GETS\"\nheader = \"Content-Type: application/json\"\nheader = \"A: q\\\"b\\\\s\"\n"
       "data-raw = \"l1\\nl2\\r\\tend\"\nurl = \"https://x/a\"\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cr::build_curl_config(c.method, "https://x/a", c.headers, c.body), c.lines) << c.what;
}

// The last marker decides, so a body that itself contains "__HTTPSTATUS__404" is kept and the
// status is the 201 after it. Whitespace is cut from the end of the body only: "  lead\n\n"
// becomes "  lead".
TEST(CurlOutput, BodyAndStatus) {
  struct Case {
    std::string out;
    std::string body;
    // 0 stands for no usable status: the marker is missing, the text is not a number, or the
    // number does not fit 16 bits (70000, -1). Curl itself writes 000 when it got no response.
    std::uint16_t status;
  } cases[] = {
      {"hello\n__HTTPSTATUS__200", "hello", 200},
      {"a __HTTPSTATUS__404 b\n__HTTPSTATUS__201\n", "a __HTTPSTATUS__404 b", 201},
      {"\n__HTTPSTATUS__000", "", 0},
      {"", "", 0},
      {"  lead\n\n__HTTPSTATUS__ +204 \n", "  lead", 204},
      {"x\n__HTTPSTATUS__abc", "x", 0},
      {"x\n__HTTPSTATUS__70000", "x", 0},
      {"x\n__HTTPSTATUS__-1", "x", 0},
      {"no marker \n", "no marker", 0},
  };
  for (const auto& c : cases) {
    auto [body, status] = cr::split_curl_output(c.out);
    EXPECT_EQ(body, c.body) << c.out;
    EXPECT_EQ(status, c.status) << c.out;
  }
}

TEST(SetupLine, PathsStayOneWord) {
  // The decoded text goes to a temporary file beside the target and is renamed over it only if
  // base64 succeeded, so a failed decode leaves the old file alone, removes the temporary one and
  // exits 1. umask 077 comes first so that the file is private from the moment it exists.
  EXPECT_EQ(
      cr::build_setup_line("~/.config/demo/cli.json", "r1"),
      "umask 077; mkdir -p \"$(dirname -- \"${HOME}/\"'.config/demo/cli.json')\" && { base64 -d > "
      "\"${HOME}/\"'.config/demo/cli.json'.tmp.r1 && mv -f -- \"${HOME}/\"'.config/demo/cli.json'.tmp.r1 "
      "\"${HOME}/\"'.config/demo/cli.json' || { rm -f -- \"${HOME}/\"'.config/demo/cli.json'.tmp.r1; exit 1; }; }");
  // Only a leading "~/" stands for the home folder. "~other/x" is quoted whole, so the shell does
  // not expand it to another account's home.
  EXPECT_NE(cr::build_setup_line("~other/x", "r").find("'~other/x'.tmp.r"), std::string::npos);
  // A single quote in the path closes the quoting, adds an escaped quote and opens it again, which
  // keeps $(id) literal text instead of a command.
  EXPECT_NE(cr::build_setup_line("a'$(id)", "r").find("'a'\\''$(id)'"), std::string::npos);
}

class RemoteCi : public SftpTest {
 protected:
  void SetUp() override {
    SftpTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be asked for here
    // before the rest of the setup runs.
    if (IsSkipped()) return;
    cr::register_commands(f.table);
    ASSERT_NE(http.port, 0);
  }
  // The null default body travels as JSON null and means no body, unlike an empty string.
  Json request(const std::string& method, const std::string& path, Json headers = Json::object(),
               Json body = nullptr) const {
    return {{"host", "127.0.0.1"},           {"port", sshd->port},     {"username", sshd->user},
            {"password", sshd->password},    {"method", method},       {"url", http.base() + path},
            {"headers", std::move(headers)}, {"body", std::move(body)}};
  }
  Result<Json> exec(const Json& req) { return f.call("remote_ci_exec", {{"request", req}}); }
  DevUtilsServer http;
};

// An HTTP error status is still an answer, with ok false and the body kept; only a curl that fails
// turns into an error. Comparing dump() text also pins the order of the members.
TEST_F(RemoteCi, AnswersAsTheHostSeesThem) {
  auto ok = exec(request("GET", "/status/200"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->dump(), R"({"ok":true,"status":200,"body":"status 200 body"})");

  auto missing = exec(request("GET", "/status/404"));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->dump(), R"({"ok":false,"status":404,"body":"status 404 body"})");

  auto none = exec(request("DELETE", "/status/204"));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->dump(), R"({"ok":true,"status":204,"body":""})");

  auto empty500 = exec(request("GET", "/empty/500"));
  ASSERT_TRUE(empty500) << empty500.error();
  EXPECT_EQ(empty500->dump(), R"({"ok":false,"status":500,"body":""})");

  Json closed = request("GET", "/");
  // Nothing listens on a port just found free, so curl ends with its exit code 7, could not
  // connect.
  closed["url"] = "http://127.0.0.1:" + std::to_string(free_port()) + "/";
  auto refused = exec(closed);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("curl: (7) ")) << refused.error();
  EXPECT_EQ(refused.error(), text::trim(refused.error()));
}

TEST_F(RemoteCi, RequestTravelsAsIsAndOffTheCommandLine) {
  // Each value would be changed by careless passing: the method is in lower case, the token holds
  // a quote, and curl's plain data option would take a body starting with @ as the name of a file
  // to send.
  auto r = exec(request("post", "/echo", {{"Authorization", "Bearer k\"1"}}, "@/etc/hostname"));
  ASSERT_TRUE(r) << r.error();
  auto echo = Json::parse((*r)["body"].get<std::string>());
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], "@/etc/hostname");
  bool token = false, type = false;
  for (const auto& h : echo["headers"]) {
    token |= h[0] == "Authorization" && h[1] == "Bearer k\"1";
    type |= h[0] == "Content-Type" && h[1] == "application/json";
  }
  EXPECT_TRUE(token && type) << echo.dump();

  // A URL that looks like an option is still the URL.
  Json dash = request("GET", "/");
  dash["url"] = "-o/tmp/velkor-ci-dash";
  (void)exec(dash);
  // Had the URL been read as curl's -o option, curl could have created this file.
  EXPECT_FALSE(fs::exists("/tmp/velkor-ci-dash"));

  // While curl waits on the server, nothing secret shows on the host's process list.
  auto held = std::async(std::launch::async, [&] {
    // The server holds its answer back for 1500 ms, which gives ps a window in which curl is
    // running.
    return exec(request("POST", "/slow/1500", {{"Authorization", "Bearer TOKEN-ps-check"}}, "BODY-ps-check"));
  });
  // Looked for until curl shows or the request is over, however late a loaded machine starts it.
  std::string seen;
  (void)poll_until(
      [&] {
        bool over = held.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        seen = run_program({"/usr/bin/ps", "-ww", "-eo", "args"}).output;
        // The marker is part of curl's command line, so finding it in the list shows that curl was
        // caught running.
        return over || seen.find("__HTTPSTATUS__") != std::string::npos;
      },
      kEventBound);
  // "-K -" makes curl read its config from standard input. This check has to hold for the next two
  // to mean anything, as a list without curl would also lack the token and the body.
  EXPECT_NE(seen.find("-K -"), std::string::npos) << "curl was not seen running: " << seen.substr(0, 400);
  EXPECT_EQ(seen.find("TOKEN-ps-check"), std::string::npos);
  EXPECT_EQ(seen.find("BODY-ps-check"), std::string::npos);
  auto late = held.get();
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ((*late)["body"], "late");
}

// What this process and its children write to standard output and error while requests carry a
// token and a body, and a configuration file travels: none of them.
TEST_F(RemoteCi, TokensBodiesAndFileContentsReachNoLog) {
  // The token, the body and the file's content all contain LOGCHECK, so one search at the end
  // covers the three.
  const std::string token = "Bearer TOKEN-LOGCHECK-41c2";
  const std::string secret = R"({"apiKey": "SECRET-LOGCHECK-9d07"})";
  const std::string secret_b64 =
      text::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()));
  Json closed = request("POST", "/", {{"Authorization", token}}, "BODY-LOGCHECK-1");
  closed["url"] = "http://127.0.0.1:" + std::to_string(free_port()) + "/";
  Json setup = account();
  setup["configPath"] = "~/logcheck/cli.json";
  setup["configBase64"] = secret_b64;
  Json bad_setup = setup;
  // Without its first character the text has 47 characters instead of 48, no longer whole groups
  // of four.
  bad_setup["configBase64"] = secret_b64.substr(1);
  std::string answers;
  // The capture redirects the file descriptors themselves, so output of child processes is caught
  // as well; the echo below proves it.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (const Json& req : {request("POST", "/status/200", {{"Authorization", token}}, "BODY-LOGCHECK-1"),
                          request("GET", "/status/500", {{"X-Api-Key", token}}), closed}) {
    auto r = exec(req);
    answers += (r ? r->dump() : r.error()) + "\n";
  }
  for (const Json& args : {setup, bad_setup}) {
    auto r = f.call("remote_cli_setup", args);
    answers += (r ? r->dump() : r.error()) + "\n";
  }
  ASSERT_EQ(std::system("echo child-stderr-seen >&2"), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("child-stderr-seen"), std::string::npos) << err;
  EXPECT_NE(answers.find("curl: (7) "), std::string::npos) << answers;
  // The broken setup ran after the good one, so this also shows that it did not replace the file.
  EXPECT_EQ(read_file(sshd->home / "logcheck/cli.json"), secret);
  fs::remove_all(sshd->home / "logcheck");
  for (const std::string& text : {out, err, answers}) {
    EXPECT_EQ(text.find("LOGCHECK"), std::string::npos) << text;
    // Sixteen characters from the middle of the encoded text occur in both the whole and the
    // shortened form, so either one leaking is found.
    EXPECT_EQ(text.find(secret_b64.substr(8, 16)), std::string::npos) << text;
  }
}

TEST_F(RemoteCi, CurlsBoundDecidesNotTheSessionReadLimit) {
  // A session whose reads give up after 2 s still waits for an answer that takes 3 s. libssh2
  // times its calls in whole seconds, so a limit of 1 s could end a login's call after a few
  // milliseconds that happened to cross a second's boundary.
  auto quick = std::make_shared<sftp::SftpState>(
      sftp::Timeouts{std::chrono::seconds(15), std::chrono::seconds(30), std::chrono::seconds(2)});
  // A separate bridge carries the short limits, leaving those of the fixture's f as they are.
  BridgeFixture g;
  g.shared->states.manage(SshUnitEnvironment::state);
  g.shared->states.manage(quick);
  cr::register_commands(g.table);
  auto r = g.call("remote_ci_exec", {{"request", request("GET", "/slow/3000")}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["body"], "late");
}

TEST_F(RemoteCi, DeadCachedConnectionIsReplaced) {
  ASSERT_TRUE(exec(request("GET", "/status/200")));
  // The first request leaves a connection that is now dead. The next call has to get past it and
  // log in again instead of passing the failure on.
  sshd->kill_connections();
  auto r = exec(request("GET", "/status/200"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["status"], 200);
}

TEST_F(RemoteCi, SetupWritesDecodedPrivateFile) {
  Json args = account();
  args["configPath"] = "~/demo/cli.json";
  args["configBase64"] = "eyBvQBjwPpHyh2SlpnM9Ir9=";  // {"key": "secret"}
  auto r = f.call("remote_cli_setup", args);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), "null");
  const fs::path file = sshd->home / "demo/cli.json";
  EXPECT_EQ(read_file(file), R"({"key": "secret"})");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Under umask 077 a file created with 0666 ends up as 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A decode that fails must leave the earlier content in place, and the folder listing below
  // shows that no temporary file stays either.
  args["configBase64"] = "not base64!";
  auto bad = f.call("remote_cli_setup", args);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());
  EXPECT_EQ(read_file(file), R"({"key": "secret"})");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(sshd->home / "demo")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"cli.json"});
  fs::remove_all(sshd->home / "demo");
}

// The host's own file is merged as a local write merges it: the user's members and lines stay,
// and a file that cannot be read as the format is left whole.
TEST_F(RemoteCi, SetupMergesIntoTheHostsFile) {
  auto b64 = [](const std::string& s) {
    return text::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  struct Case {
    const char* what;
    const char* path;
    std::optional<std::string> before;  // none: no file
    std::string written;
    bool ok;
    // Merged JSON is written anew with two-space indentation, the new text's members first:
    // ANTHROPIC_MODEL changes from "old" to "m" and FOO follows it. "[1,2]" is valid JSON but not
    // an object, so it is refused.
    std::string after;
  } cases[] = {
      {"json keeps the user's members", "~/merge/.claude/settings.json",
       R"({"permissions":{"allow":["Bash"]},"env":{"FOO":"1","ANTHROPIC_MODEL":"old"}})",
       "{\n  \"env\": {\n    \"ANTHROPIC_MODEL\": \"m\"\n  }\n}", true,
       "{\n  \"env\": {\n    \"ANTHROPIC_MODEL\": \"m\",\n    \"FOO\": \"1\"\n  },\n  \"permissions\": {\n    "
       "\"allow\": [\n"
       "      \"Bash\"\n    ]\n  }\n}\n"},
      {".env keeps other lines", "~/merge/app/.env", "# mine\nOTHER=x\nCODEX_MODEL=old\n", "CODEX_MODEL=m\n", true,
       "CODEX_MODEL=m\nOTHER=x\n"},
      {"a new file is the text", "~/merge/new/cli.json", std::nullopt, "{\"env\":{}}", true, "{\"env\":{}}"},
      {"not the file's format: left whole", "~/merge/odd/cli.json", "[1,2]", "{\"env\":{}}", false, "[1,2]"},
  };
  for (const auto& c : cases) {
    // Drops the "~/" so that the same path can be found under the daemon's home folder.
    const fs::path file = sshd->home / std::string(c.path).substr(2);
    Json args = account();
    args["configPath"] = c.path;
    // The host's file is laid by the account itself (a new file is written as given).
    if (c.before) {
      args["configBase64"] = b64(*c.before);
      auto laid = f.call("remote_cli_setup", args);
      ASSERT_TRUE(laid) << c.what << ": " << laid.error();
      // Confirms that the starting file was stored byte for byte, without which the merge result
      // below would prove little.
      ASSERT_EQ(read_file(file), *c.before) << c.what;
    }
    args["configBase64"] = b64(c.written);
    auto r = f.call("remote_cli_setup", args);
    EXPECT_EQ(r.has_value(), c.ok) << c.what << ": " << (r ? r->dump() : r.error());
    if (!c.ok && !r) {
      EXPECT_EQ(r.error(), std::string("Cannot merge into ") + c.path) << c.what;
    }
    EXPECT_EQ(read_file(file), c.after) << c.what;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << c.what;
    if (c.ok) {
      EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
    }
  }
  fs::remove_all(sshd->home / "merge");
}

}  // namespace
}  // namespace velkor::test
