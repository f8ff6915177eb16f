// Opening SSH terminals against the real sshd: each way of logging in, its failures, host-key
// trust across a rebuilt server, and the connect deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ssh/client.h"
#include "ssh/known_hosts.h"
#include "ssh_terminal.h"

namespace velkor::test {
namespace {

// Logs in to a real sshd through the fixture's `connect` and checks what the shell prints or which
// error text comes back. A test picks a server variant with `use`, takes a config from
// `key_config` or `password_config`, changes the fields it is about and connects; the deadline
// test drives an SshClient directly instead. Trust in a host key is stored per host and port and
// outlasts a connection, so the rebuilt-server test resets it before it starts and again at its
// end.
[[maybe_unused]] auto* const kDb = ::testing::AddGlobalTestEnvironment(new SshUnitEnvironment);
[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

// Gives the whole file as text. A file that cannot be opened gives an empty string, so a
// comparison fails on it instead of an exception ending the test.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SshConnect : public SshTerminal {};

TEST_F(SshConnect, EachLoginWayGivesAShellOfTheAccount) {
  use(Variant::NoTmux);
  SshAgent agent(SshUnitEnvironment::dir->path() / "agent.sock");
  ASSERT_TRUE(agent.running());
  auto added = agent.add(sshd->key_plain);
  ASSERT_EQ(added.status, 0) << added.output;
  // A key login without a `keyPath` finds its agent through this variable, so it has to be set
  // before the agent case connects.
  ScopedEnv sock("SSH_AUTH_SOCK", agent.socket().c_str());

  Json encrypted = key_config();
  encrypted["keyPath"] = sshd->key_encrypted.string();
  encrypted["passphrase"] = sshd->key_passphrase;
  struct Case {
    std::string name;
    Json config;
  } cases[] = {
      {"key", key_config()},
      {"password", password_config()},
      {"agent", {{"host", "127.0.0.1"}, {"port", sshd->port}, {"username", sshd->user}, {"authType", "key"}}},
      {"passphrase key", encrypted},
      // A password login ignores the key path; a key login never sees the saved secret as a password.
      {"password with key path",
       [&] {
         auto c = password_config();
         c["keyPath"] = "/nonexistent";
         return c;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = connect(c.config);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(f.call("ssh_session_alive", {{"sessionId", *id}}).value(), true);
    // The terminal may echo the typed line, but with `$USER` as typed. Waiting for the account's
    // name between the marks proves that the shell ran the command.
    send(*id, "echo U-$USER-X\n");
    EXPECT_TRUE(wait_output(*id, "U-" + sshd->user + "-X")) << output(*id);
  }
}

TEST_F(SshConnect, PamKeyboardInteractiveLogsInWithThePassword) {
  use(Variant::Pam);
  // The plain password method is off: the password must go through the PAM conversation, which
  // ends with a round of no prompts.
  auto id = connect(password_config());
  ASSERT_TRUE(id) << id.error();
  send(*id, "echo U-$USER-X\n");
  EXPECT_TRUE(wait_output(*id, "U-" + sshd->user + "-X")) << output(*id);

  auto wrong = password_config();
  // The password of a password login travels in the `passphrase` field, the same one that unlocks
  // an encrypted key file.
  wrong["passphrase"] = "not the password";
  auto r = connect(wrong);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("Authentication failed for 127.0.0.1:{}", sshd->port));
}

TEST_F(SshConnect, LoginFailuresNameTheirCause) {
  use(Variant::NoTmux);
  auto no_pass = key_config();
  no_pass["keyPath"] = sshd->key_encrypted.string();
  auto wrong_pass = no_pass;
  wrong_pass["passphrase"] = "wrong";
  auto missing = key_config();
  // The expected text quotes this path as it was given, with the `~` not expanded.
  missing["keyPath"] = "~/id_nothing";
  auto bad_password = password_config();
  bad_password["passphrase"] = "nope";
  auto foreign_key = key_config();
  // The server's own private key B used as a user's key: it loads, so the failure comes from the
  // login and not from reading the file.
  foreign_key["keyPath"] = sshd->host_key_b_pub.parent_path().string() + "/host_b";  // a key not authorised

  struct Case {
    std::string name;
    Json config;
    std::string prefix;
  } cases[] = {
      {"encrypted key, no passphrase", no_pass, fmt::format("Failed to load key '{}': ", sshd->key_encrypted.string())},
      {"encrypted key, wrong passphrase", wrong_pass,
       fmt::format("Failed to load key '{}': ", sshd->key_encrypted.string())},
      {"missing key file", missing, "Key file not found: ~/id_nothing"},
      {"wrong password", bad_password, fmt::format("Authentication failed for 127.0.0.1:{}", sshd->port)},
      {"key not authorised", foreign_key, fmt::format("Authentication failed for 127.0.0.1:{}", sshd->port)},
  };
  for (const auto& c : cases) {
    auto r = connect(c.config);
    ASSERT_FALSE(r) << c.name;
    // Only the start is compared, because a load failure goes on after the colon with a reason
    // this table does not fix.
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << c.name << ": " << r.error();
  }
}

TEST_F(SshConnect, AgentFailures) {
  use(Variant::NoTmux);
  // No `keyPath` here, which is what sends a key login to the agent. The three parts below differ
  // only in what SSH_AUTH_SOCK holds.
  Json config{{"host", "127.0.0.1"}, {"port", sshd->port}, {"username", sshd->user}, {"authType", "key"}};
  {
    ScopedEnv unset("SSH_AUTH_SOCK", nullptr);
    auto r = connect(config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "SSH agent is not available: SSH agent connect failed: SSH_AUTH_SOCK is not set");
  }
  {
    // The variable is set but nothing exists at its path, so the text carries the system's reason
    // instead of the unset-variable one.
    ScopedEnv gone("SSH_AUTH_SOCK", (SshUnitEnvironment::dir->path() / "no-agent.sock").c_str());
    auto r = connect(config);
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().starts_with("SSH agent is not available: SSH agent connect failed: No such file or directory"))
        << r.error();
  }
  // An agent that runs but holds no key has a message of its own, apart from those for an agent
  // that cannot be reached.
  SshAgent empty(SshUnitEnvironment::dir->path() / "empty-agent.sock");
  ScopedEnv sock("SSH_AUTH_SOCK", empty.socket().c_str());
  auto r = connect(config);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "SSH agent has no keys loaded \u2014 run ssh-add or choose Password/Key");
}

TEST_F(SshConnect, HostKeyTrustAcrossARebuiltServer) {
  use(Variant::NoTmux);
  const auto port = sshd->port;
  // An earlier test may have registered a key for this host and port. After the reset, the next
  // connect registers the key that the server presents, here A.
  ASSERT_TRUE(f.call("ssh_host_key_reset", {{"host", "127.0.0.1"}, {"port", port}}));
  ASSERT_TRUE(connect(key_config()));
  auto a = f.call("ssh_host_key_info", {{"host", "127.0.0.1"}, {"port", port}}).value();
  const auto fp_a = sshd->fingerprint(sshd->host_key_a_pub);
  const auto fp_b = sshd->fingerprint(sshd->host_key_b_pub);
  ASSERT_TRUE(fp_a.starts_with("SHA256:")) << fp_a;
  EXPECT_EQ(a["fingerprint"], fp_a);
  EXPECT_EQ(a["keyType"], "ssh-ed25519");
  // The same key, in the form of the public key file (type and base64, without the comment).
  auto pub = read(sshd->host_key_a_pub);
  // Cuts at the second space: from "ssh-ed25519 AAAA me" it keeps "ssh-ed25519 AAAA". The inner
  // find gives the first space, and the outer one starts just after it.
  EXPECT_EQ(a["publicKey"], pub.substr(0, pub.find(' ', pub.find(' ') + 1)));

  // Variant B has to answer on the port saved above, since trust is looked up by host and port and
  // a new port would simply be trusted afresh.
  use(Variant::HostKeyB);
  auto r = connect(key_config());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("SSH host key mismatch for 127.0.0.1:{}: registered {}, server presented {}. If the "
                                   "server was rebuilt, reset trust in Edit SSH Connection.",
                                   port, fp_a, fp_b));
  // The refused key did not replace the registered one: the stored fingerprint is still A's.
  EXPECT_EQ(f.call("ssh_host_key_info", {{"host", "127.0.0.1"}, {"port", port}}).value()["fingerprint"], fp_a);
  // localhost is another host text: trusted on its own.
  auto by_name = key_config();
  by_name["host"] = "localhost";
  // Clears whatever an earlier run of logins left for this name, so that the connect below meets
  // key B as a first contact.
  ASSERT_TRUE(f.call("ssh_host_key_reset", {{"host", "localhost"}, {"port", port}}));
  EXPECT_TRUE(connect(by_name));

  // One reset clears the database and the known-hosts file the SFTP sessions use.
  auto known = velkor::ssh::known_hosts::path();
  std::filesystem::create_directories(known.parent_path());
  // `pub` still has the newline of its file, which ends the first entry and puts other.example on
  // a line of its own.
  write_file(known, fmt::format("[127.0.0.1]:{} {}", port, pub) + "other.example " + pub);
  // True means that something was removed. The same call two lines on answers false, as nothing is
  // left for this host and port, and the other host's entry stays.
  EXPECT_EQ(f.call("ssh_host_key_reset", {{"host", "127.0.0.1"}, {"port", port}}).value(), true);
  EXPECT_EQ(read(known), "other.example " + pub);
  EXPECT_EQ(f.call("ssh_host_key_reset", {{"host", "127.0.0.1"}, {"port", port}}).value(), false);

  // With the trust reset, the key that was refused above is registered as on a first contact.
  EXPECT_TRUE(connect(key_config()));
  EXPECT_EQ(f.call("ssh_host_key_info", {{"host", "127.0.0.1"}, {"port", port}}).value()["fingerprint"], fp_b);
  // Back to key A for the other tests.
  ASSERT_TRUE(f.call("ssh_host_key_reset", {{"host", "127.0.0.1"}, {"port", port}}));
  // The login by name registered key B for localhost too, which would clash with key A once the
  // server is switched back.
  ASSERT_TRUE(f.call("ssh_host_key_reset", {{"host", "localhost"}, {"port", port}}));
  use(Variant::NoTmux);
}

TEST_F(SshConnect, DeadlineAndRefusal) {
  // A listener that accepts and never speaks.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listening is enough: the kernel completes the TCP handshake for a waiting connection though
  // nothing calls accept, so the client connects and then waits for a banner.
  ASSERT_EQ(::listen(listener, 4), 0);
  // The port was left at 0 in the bind, so the kernel chose a free one; getsockname reads it back.
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::uint16_t silent = ntohs(a.sin_port);

  velkor::ssh::client::SshClient client;
  velkor::ssh::client::ConnectRequest req;
  req.sessions = state->sessions;
  req.host = "127.0.0.1";
  req.port = silent;
  req.username = "nobody";
  req.password = "x";
  req.app = AppHandle(f.shared);
  // Shortens the wait to 300 ms to keep the test quick. The text expected below still says 15s, so
  // its wording does not follow this value.
  req.timings.main = std::chrono::milliseconds(300);
  auto r = client.connect(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "SSH banner exchange timed out after 15s");
  // A failed connect leaves neither a session id nor a connection behind, and the same client is
  // used again below.
  EXPECT_TRUE(client.session_id.empty());
  EXPECT_FALSE(client.connection);

  ::close(listener);  // nothing listens there now
  r = client.connect(req);
  ASSERT_FALSE(r);
  // 111 is ECONNREFUSED on Linux.
  EXPECT_EQ(r.error(), "SSH connect failed: Connection refused (os error 111)");
}

TEST_F(SshConnect, StampsSavedConnectionsOfTheHostAndUser) {
  use(Variant::NoTmux);
  // Saves a connection for the sshd account and answers its row id; host and port are what the
  // three rows differ in.
  auto save = [&](const std::string& name, const std::string& host, int port) {
    return f
        .call("save_ssh_connection",
              {{"name", name}, {"host", host}, {"port", port}, {"username", sshd->user}, {"authType", "key"}})
        .value()
        .get<std::int64_t>();
  };
  auto same = save("same", "127.0.0.1", sshd->port);
  auto other_port = save("other port", "127.0.0.1", 1);
  auto other_host = save("other host", "127.0.0.2", sshd->port);
  auto bad = key_config();
  bad["keyPath"] = "/nonexistent";
  // The failed login comes first, so the check after it shows that only a login that succeeds sets
  // the time.
  ASSERT_FALSE(connect(bad));
  // Lists the rows anew on each call, so it sees the present state; an id that is not listed
  // counts as not stamped.
  auto stamped = [&](std::int64_t id) {
    auto rows = f.call("get_ssh_connections", Json::object()).value();
    for (const auto& r : rows) {
      if (r["id"] == id) return !r["lastConnected"].is_null();
    }
    return false;
  };
  EXPECT_FALSE(stamped(same));
  ASSERT_TRUE(connect(key_config()));
  EXPECT_TRUE(stamped(same));
  EXPECT_TRUE(stamped(other_port));
  EXPECT_FALSE(stamped(other_host));
  // Removes the rows so that they do not stay in the settings database after this test.
  for (auto id : {same, other_port, other_host}) (void)f.call("delete_ssh_connection", {{"id", id}});
}

}  // namespace
}  // namespace velkor::test
