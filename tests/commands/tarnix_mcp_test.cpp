// The tarnix-mcp server as an agent starts it: Node.js with the resource script, JSON-RPC over its
// standard input and output. Behind it the real core: an application started in this process
// (its settings database, its loopback bridge, secrets sealed by its key store), the fixture's
// sshd for ssh_exec and the fake control panel for the DNS tools.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cp_ipc/bridge_support.h"
#include "db/db.h"
#include "lib/application.h"
#include "support/poll_until.h"
#include "support/proc.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The initializer runs before main, so the environment is registered before any test starts.
// Googletest takes ownership of the pointer, which must not be deleted here.
const ::testing::Environment* const sshd_env = ::testing::AddGlobalTestEnvironment(new test::SshdEnvironment);

// Compared for exact equality, so a change to the server's wording has to be made here too.
constexpr std::string_view kDisabled = "tarnix-mcp access is disabled in Tarnix Settings — do not retry.";

// The server over pipes; its standard error goes to a file the test reads.
class McpServer {
 public:
  // Starts the server with pipes as its standard input and output. O_CLOEXEC closes the original
  // ends at exec, while the dup2 copies stay open; without it the child would hold the write end
  // of its own input and never see it end. If a pipe cannot be made, pid_ and both descriptors
  // stay -1, and the destructor has nothing to do.
  McpServer(const fs::path& db, const fs::path& err_file) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    // Built before the fork; putenv keeps the pointer itself, so the string has to live until
    // execl replaces the process.
    const std::string db_env = "VELKOR_DB=" + db.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(err, 2);
      ::putenv(const_cast<char*>(db_env.c_str()));
      ::execl(VELKOR_NODE_BIN, "node", VELKOR_TARNIX_MCP, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // This side keeps one end of each pipe. The child's ends are closed above, because an open
    // copy of the output's write end would keep read from reporting the end when the server exits.
    in_ = in[1];
    out_ = out[0];
  }
  // Closing the pipes first gives the server the end of its input before it is stopped.
  ~McpServer() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) test::stop_child(pid_);
  }
  pid_t pid() const { return pid_; }

  // The line is noted before it is written, so the transcript holds both directions and the secret
  // checks cover requests as well as answers.
  void send_line(const std::string& line) {
    transcript += line + "\n";
    (void)!::write(in_, (line + "\n").data(), line.size() + 1);
  }
  // Returns the next line of output as JSON, or nothing once the limit passes, the server closes
  // its output or a read fails. The deadline is fixed on entry, so output arriving in pieces does
  // not extend it. A line that is no JSON makes json::parse throw.
  std::optional<json> read_message(std::chrono::milliseconds limit = test::kEventBound) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      // The buffer is searched before polling, since one read can bring two lines; the second
      // would otherwise wait for output that may not come.
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        transcript += line + "\n";
        return json::parse(line);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const auto n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The next message is taken as the answer without comparing ids, so requests go one at a time
  // and every answer has to be read before the next call. With no answer in time the caller gets
  // an object that has neither result nor error.
  json request(const std::string& method, json params = json::object()) {
    const int id = ++next_id_;
    // dump() without an indent escapes line breaks inside strings, so a message always fills
    // exactly one line, as the framing needs.
    send_line(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}.dump());
    auto reply = read_message();
    if (!reply) return json{{"no", "answer"}};
    return *reply;
  }
  // A tool's text and whether it is an error.
  std::pair<std::string, bool> tool(const std::string& name, json args = json::object()) {
    // Only the first content item is returned, and a result without isError counts as a success.
    auto r = request("tools/call", {{"name", name}, {"arguments", std::move(args)}});
    const auto& result = r["result"];
    return {result["content"][0]["text"].get<std::string>(), result.value("isError", false)};
  }

  std::string transcript;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int next_id_ = 0;
  std::string buffer_;
};

// Counts the successful authentications sshd has logged. The log accumulates, so tests compare a
// count taken before a call with one taken after it.
std::size_t logins(const test::Sshd& sshd) {
  std::ifstream in(sshd.log);
  std::string line;
  std::size_t n = 0;
  while (std::getline(in, line)) n += line.find("Accepted ") != std::string::npos;
  return n;
}

// "ssh-ed25519 AAAA..." without the comment.
std::string public_line(const fs::path& pub) {
  std::istringstream in(test::read_file(pub));
  std::string type, key;
  in >> type >> key;
  return type + " " + key;
}

// Each test gets its own application over a temporary settings database, and a McpServer started
// on that same database. The tests change rows through sql() while the server runs, then look at
// its answers, at sshd's log and at the process table to see what really happened.
class TarnixMcp : public ::testing::Test {
 protected:
  void SetUp() override {
    VELKOR_NEED_SSHD();
    sshd = test::Sshd::get();
    ASSERT_TRUE(sshd->start());
    // The application finds its settings folder through XDG_CONFIG_HOME, which the members have
    // already pointed at the temporary folder.
    auto started = Application::start({"velkor"});
    ASSERT_TRUE(started) << started.error().text;
    app = std::move(*started);
    auto& d = app->dispatcher();
    // A failed save is reported with EXPECT and yields 0, because the ASSERT macros cannot be used
    // in a function that returns a value.
    auto save = [&](const std::string& name, bool mcp) {
      auto id = d.call("save_ssh_connection", {{"name", name},
                                               {"host", "127.0.0.1"},
                                               {"port", sshd->port},
                                               {"username", sshd->user},
                                               {"authType", "password"},
                                               {"passphrase", sshd->password},
                                               {"mcpEnabled", mcp}});
      EXPECT_TRUE(id) << id.error();
      return id ? id->get<std::int64_t>() : 0;
    };
    // The two connections differ only in their name and in mcpEnabled, so a different outcome
    // comes from the flag.
    enabled_id = save("build box", true);
    disabled_id = save("private box", false);
    trust(sshd->host_key_a_pub);
  }
  // The pointer is still null when SetUp ends before fetching the fixture.
  void TearDown() override {
    if (sshd) sshd->stop();
  }
  // Runs one or more statements on the application's own connection, under its lock. A failure is
  // recorded here, but the calling test goes on.
  void sql(const std::string& statements) {
    auto state = app->handle().states().try_get<db::DatabaseState>();
    auto conn = state->lock();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec(statements));
  }
  // Makes this key the only stored one. The delete matters when a test switches keys: a row left
  // from before could still match the host.
  void trust(const fs::path& pub) {
    sql(fmt::format(
        "DELETE FROM ssh_host_keys; INSERT INTO ssh_host_keys (host, port, key_type, fingerprint, public_key) "
        "VALUES ('127.0.0.1', {}, 'ssh-ed25519', 'x', '{}')",
        sshd->port, public_line(pub)));
  }
  // The file the application creates below XDG_CONFIG_HOME; it is passed on as VELKOR_DB so that
  // both processes work on one database.
  fs::path db() const { return tmp.path() / "Velkor/velkor.db"; }
  fs::path err_file() const { return tmp.path() / "mcp-stderr.log"; }
  // Looks the id up in the application's list and gives an empty string when no row has it.
  std::string unique_id(std::int64_t id) {
    auto rows = app->dispatcher().call("get_ssh_connections", json::object()).value();
    for (const auto& r : rows) {
      if (r["id"] == id) return r["uniqueId"];
    }
    return {};
  }

  // The order of the members matters: xdg takes its value from tmp, and app, declared later, is
  // destroyed while the folder and both environment settings are still in place.
  test::TempDir tmp;
  test::ScopedEnv xdg{"XDG_CONFIG_HOME", tmp.path().c_str()};
  test::ScopedEnv runtime{"XDG_RUNTIME_DIR", nullptr};
  test::Sshd* sshd = nullptr;
  std::unique_ptr<Application> app;
  std::int64_t enabled_id = 0;
  std::int64_t disabled_id = 0;
};

TEST_F(TarnixMcp, ProtocolAndTheAccessSwitch) {
  McpServer server(db(), err_file());
  auto init = server.request("initialize", {{"protocolVersion", "2025-06-18"}});
  EXPECT_EQ(init["result"]["serverInfo"]["name"], "tarnix-mcp");
  // A line that is no JSON is answered as such, and the next call still is.
  server.send_line("{not json");
  // Read directly, since the broken line was sent without request(); left unread, this answer
  // would be taken for that of tools/list.
  auto bad = server.read_message();
  ASSERT_TRUE(bad);
  // -32700 is JSON-RPC's parse error. Its id is null because no id could be read from the line.
  EXPECT_EQ((*bad)["error"]["code"], -32700);
  EXPECT_TRUE((*bad)["id"].is_null());
  auto list = server.request("tools/list");
  std::vector<std::string> names;
  for (const auto& t : list["result"]["tools"]) names.push_back(t["name"]);
  // The order counts as well as the names, so adding or moving a tool means changing this list.
  EXPECT_EQ(names, (std::vector<std::string>{"ssh_connections", "ssh_exec", "servers_list", "dns_zones_list",
                                             "dns_records_list", "dns_record_create", "dns_record_update",
                                             "dns_record_delete"}));
  // An unknown tool comes back as a tool result marked as an error, not as a JSON-RPC error.
  EXPECT_EQ(server.tool("no_such_tool"), std::make_pair(std::string("Unknown tool: no_such_tool"), true));
  EXPECT_EQ(server.request("ping")["result"], json::object());

  struct Case {
    std::optional<std::string> value;  // none: no row
    bool allowed;
  };
  // A missing row allows access while an empty value denies it. Case and surrounding blanks do not
  // matter, as " TRUE " shows, and an unrecognised word such as "nope" denies.
  const std::vector<Case> cases = {
      {std::nullopt, true}, {"1", true},    {" TRUE ", true}, {"enabled", true},
      {"0", false},         {"off", false}, {"", false},      {"nope", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(none)"));
    // Deleting first leaves the case without a value with no row at all. The same server runs
    // through all cases, so a setting read once at its start would fail here.
    sql("DELETE FROM settings WHERE key = 'tarnixMcpAccess'");
    if (c.value) sql(fmt::format("INSERT INTO settings (key, value) VALUES ('tarnixMcpAccess', '{}')", *c.value));
    for (const char* tool : {"ssh_connections", "ssh_exec", "servers_list", "dns_zones_list", "dns_records_list",
                             "dns_record_create", "dns_record_update", "dns_record_delete"}) {
      // All tools get the same arguments, which do not suit each of them. An allowed call may
      // therefore still fail for another reason, and only the refusal text is ruled out.
      auto [text, error] = server.tool(tool, {{"connection", enabled_id}, {"command", "true"}});
      if (c.allowed) {
        EXPECT_NE(text, kDisabled) << tool;
      } else {
        EXPECT_EQ(text, kDisabled) << tool;
        EXPECT_TRUE(error) << tool;
      }
    }
  }
}

TEST_F(TarnixMcp, SshConnectionsAndExec) {
  McpServer server(db(), err_file());
  std::atomic<bool> sampling{true};
  std::atomic<bool> leaked{false};
  // The secret never stands in a command line, of ssh, its helper or anything else.
  std::thread sampler([&] {
    while (sampling) {
      // One sighting is enough: leaked is set to true and never back, and it is checked after the
      // thread has ended.
      for (const auto& p : test::all_proc_stats()) {
        if (test::command_line(p.pid).find(sshd->password) != std::string::npos) leaked = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  auto [listed, list_error] = server.tool("ssh_connections");
  ASSERT_FALSE(list_error) << listed;
  auto rows = json::parse(listed);
  // Two connections are saved, but only the one with mcpEnabled is listed.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], enabled_id);
  EXPECT_EQ(rows[0]["name"], "build box");
  EXPECT_FALSE(rows[0].contains("passphrase"));

  struct Case {
    json connection;
    std::string command;
    std::optional<int> exit_code;  // none: refused
    std::string out;
  };
  // A connection can be named by its number, by that number as text or by its unique id. A command
  // that fails is still a successful call: "echo hi; exit 3" gives exitCode 3 and no tool error. A
  // disabled connection is refused in the same words as one that does not exist.
  const std::vector<Case> cases = {
      {enabled_id, "whoami", 0, sshd->user + "\n"},
      {std::to_string(enabled_id), "echo hi; exit 3", 3, "hi\n"},
      {unique_id(enabled_id), "printf x", 0, "x"},
      {disabled_id, "whoami", std::nullopt,
       fmt::format("No SSH connection '{}' is available to tarnix-mcp", disabled_id)},
      {unique_id(disabled_id), "whoami", std::nullopt, ""},
      {"nope", "whoami", std::nullopt, "No SSH connection 'nope' is available to tarnix-mcp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection.dump() + " " + c.command);
    const auto before = logins(*sshd);
    auto [text, error] = server.tool("ssh_exec", {{"connection", c.connection}, {"command", c.command}});
    if (c.exit_code) {
      ASSERT_FALSE(error) << text;
      auto r = json::parse(text);
      EXPECT_EQ(r["exitCode"], *c.exit_code) << text;
      EXPECT_EQ(r["stdout"], c.out);
      // Each accepted command logs in exactly once; a refused one, below, must not reach sshd at
      // all.
      EXPECT_EQ(logins(*sshd), before + 1);
    } else {
      EXPECT_TRUE(error);
      // An empty text means the wording is not compared, only that the call was refused.
      if (!c.out.empty()) {
        EXPECT_EQ(text, c.out);
      }
      EXPECT_EQ(logins(*sshd), before);
    }
  }
  sampling = false;
  sampler.join();
  EXPECT_FALSE(leaked);
  EXPECT_EQ(server.transcript.find(sshd->password), std::string::npos);
  EXPECT_EQ(test::read_file(err_file()).find(sshd->password), std::string::npos);
}

TEST_F(TarnixMcp, UnknownHostKeysAreRefusedBeforeAnyLogin) {
  McpServer server(db(), err_file());
  const auto before = logins(*sshd);
  // No stored key and no known_hosts of the application: ssh is not even started.
  sql("DELETE FROM ssh_host_keys");
  // Both sources have to go, or the host key could still be found in the file.
  fs::remove(tmp.path() / "Velkor/known_hosts");
  auto [unknown, unknown_error] = server.tool("ssh_exec", {{"connection", enabled_id}, {"command", "whoami"}});
  EXPECT_TRUE(unknown_error);
  EXPECT_EQ(unknown,
            fmt::format("The host key of 127.0.0.1:{} is not known; connect once in Tarnix to trust it", sshd->port));

  // The key stored is another server's: ssh stops at the key, before authentication.
  trust(sshd->host_key_b_pub);
  auto [other, other_error] = server.tool("ssh_exec", {{"connection", enabled_id}, {"command", "whoami"}});
  auto r = json::parse(other);
  // ssh uses 255 for its own failures, so this is not the exit code of whoami.
  EXPECT_EQ(r["exitCode"], 255) << other;
  EXPECT_NE(r["stderr"].get<std::string>().find("Host key verification failed"), std::string::npos) << other;
  EXPECT_EQ(r["stdout"], "");
  // The count was taken before the first call, so this covers both refusals.
  EXPECT_EQ(logins(*sshd), before);
  EXPECT_EQ(server.transcript.find(sshd->password), std::string::npos);
}

TEST_F(TarnixMcp, ATimeOutLeavesNothingRunning) {
  McpServer server(db(), err_file());
  // 31.25 makes the command easy to find among the processes. It also outlasts the 1 s timeout
  // plus the 20 s of polling below, so the sleep cannot pass the check by simply ending on its
  // own.
  auto [text, error] =
      server.tool("ssh_exec", {{"connection", enabled_id}, {"command", "sleep 31.25"}, {"timeoutSeconds", 1}});
  EXPECT_TRUE(error);
  auto r = json::parse(text);
  EXPECT_EQ(r["timedOut"], true);
  EXPECT_EQ(r["error"], "timed out after 1 s");
  // Nothing is left: no ssh among the server's children, and no sleep on the host either.
  std::string left;
  EXPECT_TRUE(test::poll_until(
      [&] {
        // Cleared on every pass, so a failure prints only what was still running at the last look.
        left.clear();
        for (const auto& p : test::all_proc_stats()) {
          // A zombie has already ended and only waits to be reaped.
          if (p.state == 'Z') continue;
          const auto line = test::command_line(p.pid);
          // The server's children are found by their parent. The sleep is started on sshd's side,
          // so it is found by its command line instead.
          if (p.ppid == server.pid() || line.find("sleep 31.25") != std::string::npos) left += line + "\n";
        }
        return left.empty();
      },
      std::chrono::seconds(20)))
      << left;
}

TEST_F(TarnixMcp, ControlPanelToolsGoThroughTheBridge) {
  test::FakePanel panel;
  ASSERT_NE(panel.port, 0);
  const std::string api = "/api/v2.0/TarnixCp";
  panel.routes(json::array({
      {{"method", "GET"},
       {"path", api + "/Servers"},
       {"status", 200},
       {"body", R"({"servers":[{"id":"s1","type":"dns"}]})"}},
      {{"method", "GET"},
       {"path", api + "/Dns/Zones"},
       {"status", 200},
       {"body", R"([{"id":"z1","name":"example.com"}])"}},
      {{"method", "GET"}, {"path", api + "/Dns/Zones/z1/Records"}, {"status", 200}, {"body", R"([{"id":"r1"}])"}},
      {{"method", "POST"}, {"path", api + "/Dns/Records"}, {"status", 200}, {"body", R"({"id":"r2"})"}},
      {{"method", "PUT"},
       {"path", api + "/Dns/Records/r1"},
       {"status", 409},
       {"body", R"({"detail":"content changed"})"}},
      {{"method", "DELETE"}, {"path", api + "/Dns/Records/r1"}, {"status", 200}, {"body", R"({"plan":true})"}},
  }));
  sql(fmt::format("INSERT OR REPLACE INTO settings (key, value) VALUES ('panDrelUrl', '{}')", panel.base()));
  // The key is stored through the application's command, not by SQL like the address above.
  ASSERT_TRUE(app->dispatcher().call("pandrel_api_key_set", {{"secret", "pk-test"}}));

  McpServer server(db(), err_file());
  struct Case {
    std::string tool;
    json args;
    bool error;
    std::string text;
    std::string logged;  // method and path of the panel's last request
  };
  // Successful answers are the panel's JSON indented by two spaces. The zone "Example.com" is
  // matched to example.com without regard to case, and its ids z1 and s1 are looked up, as the
  // call names neither. The panel's 409 turns into an error starting with "conflict:", and the
  // delete, called without a confirmation, asks for plan=1.
  const std::vector<Case> cases = {
      {"servers_list", json::object(), false,
       "{\n  \"servers\": [\n    {\n      \"id\": \"s1\",\n      \"type\": \"dns\"\n    }\n  ]\n}",
       "GET " + api + "/Servers"},
      {"dns_zones_list",
       {{"serverId", "s1"}},
       false,
       "[\n  {\n    \"id\": \"z1\",\n    \"name\": \"example.com\"\n  }\n]",
       "GET " + api + "/Dns/Zones?serverId=s1"},
      {"dns_records_list",
       {{"zone", "Example.com"}},
       false,
       "[\n  {\n    \"id\": \"r1\"\n  }\n]",
       "GET " + api + "/Dns/Zones/z1/Records?serverId=s1"},
      {"dns_record_create",
       {{"serverId", "s1"}, {"zoneId", "z1"}, {"type", "A"}, {"name", "www"}, {"content", "1.2.3.4"}, {"ttl", 300}},
       false,
       "{\n  \"id\": \"r2\"\n}",
       "POST " + api + "/Dns/Records"},
      {"dns_record_update",
       {{"serverId", "s1"}, {"zoneId", "z1"}, {"recordId", "r1"}, {"expectedContent", "a"}, {"content", "b"}},
       true,
       "conflict: content changed",
       "PUT " + api + "/Dns/Records/r1"},
      {"dns_record_delete",
       {{"serverId", "s1"}, {"zoneId", "z1"}, {"recordId", "r1"}, {"expectedContent", "a"}},
       false,
       "{\n  \"plan\": true\n}",
       "DELETE " + api + "/Dns/Records/r1?serverId=s1&zoneId=z1&expectedContent=a&plan=1"},
      {"dns_record_create",
       {{"serverId", "s1"}, {"zoneId", "z1"}, {"name", "www"}},
       true,
       "bad_request: type is required",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    // Cleared so that each case sees only its own requests; an empty log then proves that the call
    // was refused before it reached the panel.
    panel.clear_log();
    auto [text, error] = server.tool(c.tool, c.args);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(text, c.text);
    auto log = panel.log();
    if (c.logged.empty()) {
      EXPECT_TRUE(log.empty()) << log.dump();
    } else {
      ASSERT_FALSE(log.empty());
      // Only the last request is compared, because a lookup by zone name needs others before it.
      EXPECT_EQ(log.back()["method"].get<std::string>() + " " + log.back()["path"].get<std::string>(), c.logged);
    }
  }
  panel.clear_log();
  (void)server.tool("dns_record_create", {{"serverId", "s1"},
                                          {"zoneId", "z1"},
                                          {"type", "A"},
                                          {"name", "www"},
                                          {"content", "1.2.3.4"},
                                          {"proxied", true}});
  // The body is compared as text, so its keys must come in alphabetical order. proxied stays a
  // boolean, and the ttl that was not given is left out.
  EXPECT_EQ(panel.log().back()["body"],
            R"({"content":"1.2.3.4","name":"www","proxied":true,"serverId":"s1","type":"A","zoneId":"z1"})");
  // The key reaches the panel, and no transcript.
  EXPECT_EQ(server.transcript.find("pk-test"), std::string::npos);
}

}  // namespace
}  // namespace velkor
