// Port tunnels through the fixture's real sshd to a TCP server of the test: key and password
// logins, ports, the tunnels file, close, the failure texts, and what the exit path and a crash
// leave behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/bridge_fixture.h"
#include "commands/ssh_cmd.h"
#include "commands/tunnel.h"
#include "platform/process/process.h"
#include "platform/testhost_client.h"
#include "ssh/known_hosts.h"
#include "ssh/unit_env.h"
#include "support/line_server.h"
#include "support/proc.h"
#include "support/poll_until.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace velkor::test {
namespace {

// Opens, lists and closes SSH port tunnels through the command table, with a real sshd in the
// middle and a small TCP server of the test as the target. A tunnel is judged from outside: by the
// line read through its local port, by the processes whose command line holds its marker, by the
// tunnels file and by the log folder. Most tests work on a manager inside the test process, placed
// on a temporary folder. The tests of exit and crash start a separate program instead, end it, and
// then look at what it left in its own folder.
[[maybe_unused]] auto* const kDb = ::testing::AddGlobalTestEnvironment(new SshUnitEnvironment);
// Environments are set up in the order they are added and torn down in reverse, so the one above
// is ready before sshd's. gtest owns and deletes both.
[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands::tunnel::SshTunnelManager;

// Live processes whose command line holds `text`.
std::vector<pid_t> processes_with(const std::string& text) {
  std::vector<pid_t> out;
  for (const auto& p : all_proc_stats()) {
    // A zombie has already ended and only waits to be reaped, so it does not count. The test
    // itself is left out because its own command line could hold the text.
    if (p.state != 'Z' && p.pid != ::getpid() && command_line(p.pid).find(text) != std::string::npos)
      out.push_back(p.pid);
  }
  return out;
}

// Reads the process table instead of sending signal 0 to the group, since that signal also
// succeeds on a group in which only zombies are left.
bool group_alive(pid_t pgid) {
  for (const auto& p : all_proc_stats()) {
    if (p.pgrp == pgid && p.state != 'Z') return true;
  }
  return false;
}

// Calls `f` every 20 ms until it holds or the limit has passed. `f` runs many times, so it must be
// a question that changes nothing.
template <class F>
bool eventually(F&& f, std::chrono::milliseconds limit = kEventBound) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline: a condition that came true during the final sleep still
  // counts, and with a limit of zero `f` is still asked once.
  return f();
}

// Puts a manager with default settings but a temporary application folder behind the commands, and
// keeps a reference to it, so a test can ask for the paths of the files that the commands write.
class Tunnels : public ::testing::Test {
 protected:
  void SetUp() override {
    VELKOR_NEED_SSHD();
    sshd = Sshd::get();
    // The sshd is shared by the tests, so one of them may have left it running with another
    // variant.
    if (sshd->variant != Sshd::Variant::Normal) {
      ASSERT_TRUE(sshd->start(Sshd::Variant::Normal));
    }
    auto setup = commands::tunnel::default_setup();
    setup.app_dir = app.path() / "Velkor";
    manager = std::make_shared<SshTunnelManager>(setup);
    f.shared->states.manage(manager);
    commands::tunnel::register_commands(f.table);
    commands::ssh::register_commands(f.table);
  }
  void TearDown() override {
    // gtest calls TearDown even when SetUp stopped early. The pointer is then still null and there
    // is nothing to restore.
    if (!sshd) return;
    // A test that ran with the other host key leaves that key in known hosts for this port. It is
    // forgotten before the normal server returns; otherwise the next tunnel would fail as a
    // changed host key.
    if (sshd->variant != Sshd::Variant::Normal) {
      (void)ssh::known_hosts::forget(ssh::known_hosts::path(), "127.0.0.1", sshd->port);
      (void)sshd->start(Sshd::Variant::Normal);
    }
  }
  // A complete, valid key login to which `extra` is applied key by key. For example, a password
  // together with a null `keyPath` turns it into a password login, and the other fields stay as
  // they are.
  Json args(std::uint16_t remote_port, const Json& extra = Json::object()) const {
    Json a{{"sessionId", "ssh-1"},
           {"remoteHost", "127.0.0.1"},
           {"remotePort", remote_port},
           {"username", sshd->user},
           {"password", ""},
           {"keyPath", sshd->key_plain.string()},
           {"sshPort", sshd->port}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
  }
  // Reads the file anew on each call, so it shows what the last command left there.
  Json persisted() const { return Json::parse(read_file(manager->tunnels_file())); }
  std::vector<fs::path> logs() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code, a log folder that does not exist yet gives an empty range instead of an
    // exception, and so counts as no logs.
    for (const auto& e : fs::directory_iterator(manager->setup().app_dir / "tunnels", ec)) out.push_back(e.path());
    return out;
  }

  Sshd* sshd = nullptr;
  // Members are destroyed in reverse order, so this folder outlasts the fixture and the manager
  // reference declared after it.
  TempDir app;
  std::shared_ptr<SshTunnelManager> manager;
  BridgeFixture f;
  LineServer server;
};

TEST_F(Tunnels, KeyAndPasswordTunnelsCarryTheServersLineAndCloseLeavesNothing) {
  auto by_key = f.call("ssh_open_tunnel", args(server.port));
  ASSERT_TRUE(by_key) << by_key.error();
  // The id joins the session and the local port. The fixed numbers hold only while nothing else on
  // the machine listens on 19000 or 19001, so tests that use automatic ports cannot run side by
  // side.
  EXPECT_EQ(*by_key, (Json{{"tunnel_id", "tunnel-ssh-1-19000"},
                           {"local_port", 19000},
                           {"remote_host", "127.0.0.1"},
                           {"remote_port", server.port},
                           {"session_id", "ssh-1"}}));
  // The order of the keys is part of the answer. A plain nlohmann::json would sort them and put
  // `local_port` first.
  std::vector<std::string> keys;
  for (auto it = by_key->begin(); it != by_key->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"tunnel_id", "local_port", "remote_host", "remote_port", "session_id"}));
  auto by_password =
      f.call("ssh_open_tunnel",
             args(server.port, {{"sessionId", "ssh-2"}, {"password", sshd->password}, {"keyPath", nullptr}}));
  ASSERT_TRUE(by_password) << by_password.error();
  // The first tunnel holds 19000, so the automatic choice moves on to the next port.
  EXPECT_EQ((*by_password)["local_port"], 19001);
  const std::string line = fmt::format("hello from {}\n", server.port);
  EXPECT_EQ(read_through(19000), line);
  EXPECT_EQ(read_through(19001), line);

  // The tunnels file: each process shows its marker, nowhere the password.
  const std::string file = read_file(manager->tunnels_file());
  EXPECT_EQ(file.find(sshd->password), std::string::npos);
  // This works as a test for compact JSON only because no id or marker contains a space.
  EXPECT_EQ(file.find(' '), std::string::npos) << "compact";
  auto entries = persisted();
  ASSERT_EQ(entries.size(), 2u);
  // Kept now because a close removes the entry from the file. The recorded pid is also the id of
  // the tunnel's process group, which is how the checks after each close use it.
  std::map<std::string, pid_t> pids;
  for (const auto& e : entries) {
    pid_t pid = e["pid"].get<pid_t>();
    pids[e["tunnel_id"]] = pid;
    EXPECT_EQ(e["marker"], commands::tunnel::marker_for(e["tunnel_id"].get<std::string>()));
    // The marker in the command line is what ties a recorded pid to its tunnel; a pid alone may
    // later belong to another program.
    EXPECT_NE(command_line(pid).find(e["marker"].get<std::string>()), std::string::npos) << command_line(pid);
    // By default other users of the machine can read a command line through /proc, so the password
    // must reach sshpass another way.
    EXPECT_EQ(command_line(pid).find(sshd->password), std::string::npos);
    std::vector<std::string> keys;
    for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"pid", "tunnel_id", "marker"}));
  }
  EXPECT_EQ(f.call("ssh_list_tunnels", Json::object())->size(), 2u);
  EXPECT_EQ(logs().size(), 2u);

  ASSERT_TRUE(f.call("ssh_close_tunnel", {{"tunnelId", "tunnel-ssh-1-19000"}}));
  EXPECT_TRUE(eventually([] { return refuses(19000); })) << "the port no longer listens";
  EXPECT_FALSE(group_alive(pids["tunnel-ssh-1-19000"]));
  EXPECT_FALSE(fs::exists(manager->log_path("tunnel-ssh-1-19000")));
  EXPECT_EQ(persisted().size(), 1u);
  EXPECT_EQ(read_through(19001), line) << "the other tunnel stays";
  auto listed = f.call("ssh_list_tunnels", Json::object());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["tunnel_id"], "tunnel-ssh-2-19001");

  // sshpass and the ssh it started: one group, gone together.
  ASSERT_TRUE(f.call("ssh_close_tunnel", {{"tunnelId", "tunnel-ssh-2-19001"}}));
  // Asked without polling: by the time the close answers, the whole group must have ended.
  EXPECT_FALSE(group_alive(pids["tunnel-ssh-2-19001"]));
  EXPECT_TRUE(processes_with(commands::tunnel::marker_for("tunnel-ssh-2-19001")).empty());
  // The file stays in place with an empty array; it is not deleted.
  EXPECT_EQ(read_file(manager->tunnels_file()), "[]");
  EXPECT_TRUE(logs().empty());
}

TEST_F(Tunnels, AFreeRequestedPortIsKeptATakenOneReplaced) {
  std::uint16_t free_port;
  {
    LineServer probe;  // a port the system hands out, free again once closed
    free_port = probe.port;
  }
  auto kept = f.call("ssh_open_tunnel", args(server.port, {{"localPort", free_port}}));
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ((*kept)["local_port"], free_port);
  EXPECT_EQ(read_through(free_port), fmt::format("hello from {}\n", server.port));
  // Held by the first tunnel now: the second gets the first automatic port.
  auto replaced = f.call("ssh_open_tunnel", args(server.port, {{"sessionId", "ssh-2"}, {"localPort", free_port}}));
  ASSERT_TRUE(replaced) << replaced.error();
  // The first tunnel took the requested port and used up no automatic one, so 19000 is still the
  // first choice here.
  EXPECT_EQ((*replaced)["local_port"], 19000);
}

// Each failure with its text; nothing listed, no process, no log left once ssh had started.
TEST_F(Tunnels, FailuresSayWhatWentWrong) {
  // The number of a listener that has just closed: the SSH login succeeds, but the connection from
  // the SSH host to this port is refused.
  std::uint16_t closed_port;
  {
    LineServer gone;
    closed_port = gone.port;
  }
  auto closed = f.call("ssh_open_tunnel", args(closed_port));
  ASSERT_FALSE(closed);
  // Only the beginning and the end of the text are fixed; what stands between them may vary.
  EXPECT_TRUE(closed.error().starts_with(
      fmt::format("SSH tunnel failed: 127.0.0.1:{} did not accept a connection from the SSH host", closed_port)))
      << closed.error();
  EXPECT_TRUE(closed.error().ends_with(". Check the Remote port.")) << closed.error();

  auto wrong = f.call("ssh_open_tunnel", args(server.port, {{"password", "not-the-password"}, {"keyPath", nullptr}}));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("SSH tunnel failed: ")) << wrong.error();
  // The wording for a refused login is left open. It only has to say more than this bare text, and
  // must not repeat the password.
  EXPECT_NE(wrong.error(), "SSH tunnel failed: the forward never started listening") << "the log explains it";
  EXPECT_EQ(wrong.error().find("not-the-password"), std::string::npos);

  // If a value beginning with "-o" reached ssh as an option, ssh would run the `touch` and this
  // file would appear. Its absence below shows that the command never ran.
  const fs::path touched = app.path() / "p";
  // Each case spoils one field of an otherwise valid call, so the error can come only from that
  // field. A host of one space counts as missing.
  struct Case {
    Json extra;
    std::string error;
  } refused[] = {
      {{{"remoteHost", " "}}, "Remote host is required"},
      {{{"remotePort", 0}}, "Remote port is required"},
      {{{"username", "-oProxyCommand=touch " + touched.string()}}, "Username must not begin with \"-\""},
      {{{"remoteHost", "-oProxyCommand=touch " + touched.string()}}, "Remote host must not begin with \"-\""},
  };
  for (const auto& c : refused) {
    auto r = f.call("ssh_open_tunnel", args(server.port, c.extra));
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(touched));
  EXPECT_TRUE(processes_with("ProxyCommand").empty());

  EXPECT_EQ(*f.call("ssh_list_tunnels", Json::object()), Json::array());
  EXPECT_TRUE(logs().empty());

  // A close can name no file outside the log folder.
  write_file(app.path() / "victim.log", "keep");
  // Logs lie in Velkor/tunnels under the temporary folder, so this id with ".log" added would lead
  // two levels up to victim.log. Closing a tunnel that does not exist still succeeds.
  ASSERT_TRUE(f.call("ssh_close_tunnel", {{"tunnelId", "../../victim"}}));
  EXPECT_EQ(read_file(app.path() / "victim.log"), "keep");
}

// Trust on first use in the shared known-hosts file: a changed host key stops the tunnel with
// ssh's own words until the user resets the host's trust.
TEST_F(Tunnels, AChangedHostKeyFailsUntilTheTrustIsReset) {
  // This first login stores the normal host key. Without it the other key below would itself be a
  // first use and would be accepted.
  auto first = f.call("ssh_open_tunnel", args(server.port));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(f.call("ssh_close_tunnel", {{"tunnelId", (*first)["tunnel_id"]}}));

  ASSERT_TRUE(sshd->start(Sshd::Variant::HostKeyB));
  auto changed = f.call("ssh_open_tunnel", args(server.port));
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().starts_with("SSH tunnel failed: ")) << changed.error();
  EXPECT_TRUE(changed.error().ends_with("Host key verification failed.")) << changed.error();
  // The error text carries ssh's words, yet the log of the failed attempt is gone by the time the
  // call returns.
  EXPECT_TRUE(logs().empty());

  auto reset = f.call("ssh_host_key_reset", {{"host", "127.0.0.1"}, {"port", sshd->port}});
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ(*reset, true);
  // With the old entry gone the host is unknown again, so its new key is accepted as on a first
  // use.
  auto again = f.call("ssh_open_tunnel", args(server.port));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_through((*again)["local_port"].get<std::uint16_t>()), fmt::format("hello from {}\n", server.port));
}

// A program linking the core opens a tunnel; its exit path kills it, and after a crash the next
// manager on the same folder does.
class TunnelExit : public Tunnels {
 protected:
  // Starts the program with its own application folder and waits for its answer.
  std::optional<platform::process::DetachedChild> start_child(Json& answer) {
    platform::process::DetachedOptions options;
    // The program derives its application folder from this variable, so its tunnels file lies
    // under child/Velkor, apart from that of the fixture's own manager.
    options.env["XDG_CONFIG_HOME"] = (app.path() / "child").string();
    const auto answer_file = app.path() / "answer.json";
    auto child = platform::process::start_detached(VELKOR_TUNNEL_EXIT_CHILD,
                                                   {answer_file.string(), std::to_string(sshd->port), sshd->user,
                                                    sshd->key_plain.string(), std::to_string(server.port)},
                                                   options);
    if (!child) return std::nullopt;
    // Also stops when the program ends without an answer, so a failed start does not cost the full
    // minute. The program writes a temporary file and renames it, so an answer file that exists is
    // complete.
    eventually([&] { return fs::exists(answer_file) || child->has_exited(); }, 60s);
    // Null stands for no answer. It contains no `local_port`, so the caller's assertion fails and
    // prints it.
    answer = fs::exists(answer_file) ? Json::parse(read_file(answer_file)) : Json(nullptr);
    return std::move(*child);
  }
  fs::path child_file() const { return app.path() / "child" / "Velkor" / "tunnels.json"; }
};

TEST_F(TunnelExit, TheExitPathKillsTheTunnelAndEmptiesTheFile) {
  Json answer;
  auto child = start_child(answer);
  ASSERT_TRUE(child);
  ASSERT_TRUE(answer.contains("local_port")) << answer.dump();
  const std::string marker = commands::tunnel::marker_for(answer["tunnel_id"].get<std::string>());
  auto entries = nlohmann::json::parse(read_file(child_file()));
  ASSERT_EQ(entries.size(), 1u);
  // A key login runs ssh alone. With a password, sshpass would carry the marker in its command
  // line as well.
  EXPECT_EQ(processes_with(marker).size(), 1u);
  EXPECT_EQ(read_through(answer["local_port"]), fmt::format("hello from {}\n", server.port));

  ::kill(child->pid(), SIGTERM);
  EXPECT_TRUE(eventually([&] { return child->has_exited(); }));
  // Comes after the program has ended by itself: on a running program this call would also reach
  // what it started, and would hide a tunnel that the exit path had missed.
  child->kill_group_and_reap();
  EXPECT_TRUE(processes_with(marker).empty()) << "no ssh left";
  EXPECT_EQ(read_file(child_file()), "[]");
}

TEST_F(TunnelExit, AfterACrashTheNextManagerKillsTheOrphanAndSparesAnUnrelatedProcess) {
  Json answer;
  auto child = start_child(answer);
  ASSERT_TRUE(child);
  ASSERT_TRUE(answer.contains("local_port")) << answer.dump();
  const std::string marker = commands::tunnel::marker_for(answer["tunnel_id"].get<std::string>());
  // A crash: the program ends at once and its tunnel, in a group of its own, is handed to init.
  // Only then is it reaped, since a kill of the running program reaches what it started.
  ::kill(child->pid(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return child->has_exited(); }));
  child->kill_group_and_reap();
  auto orphans = processes_with(marker);
  ASSERT_EQ(orphans.size(), 1u) << "the tunnel outlives the crash";
  EXPECT_EQ(read_through(answer["local_port"]), fmt::format("hello from {}\n", server.port));

  // A pid the file names that belongs to another program by now.
  auto unrelated = platform::process::start_detached("/bin/sleep", {"60"}, platform::process::DetachedOptions{});
  ASSERT_TRUE(unrelated);
  auto entries = nlohmann::json::parse(read_file(child_file()));
  // The pid is real and alive, but the command line of `sleep 60` does not hold this marker. A
  // manager that trusted the pid alone would kill it.
  entries.push_back({{"pid", unrelated->pid()},
                     {"tunnel_id", "tunnel-gone-19999"},
                     {"marker", commands::tunnel::marker_for("tunnel-gone-19999")}});
  write_file(child_file(), entries.dump());

  auto setup = commands::tunnel::default_setup();
  // The next manager takes the folder of the crashed program. It is built and destroyed at once
  // without a command, so its lifetime alone has to deal with the leftovers.
  setup.app_dir = child_file().parent_path();
  { SshTunnelManager next(setup); }
  EXPECT_TRUE(eventually([&] { return processes_with(marker).empty(); })) << "the orphan is killed";
  EXPECT_TRUE(eventually([&] { return refuses(answer["local_port"]); }));
  // Asked only after the orphan has gone, when the manager has already acted on the file.
  EXPECT_FALSE(unrelated->has_exited()) << "the unrelated process is spared";
  // Both entries are dropped, also the one whose process was spared.
  EXPECT_EQ(read_file(child_file()), "[]");
  unrelated->kill_group_and_reap();
}

// The application killed (velkor-testhost, SIGKILL) while a tunnel it opened runs: the tunnel
// outlives it, in a group of its own, and the next start on the same folder ends it before it
// lists tunnels: no ssh, no port, no tunnel listed.
TEST_F(Tunnels, AfterTheApplicationIsKilledTheNextStartEndsItsTunnel) {
  // The two logins leave different processes behind: ssh alone for the key, sshpass with its ssh
  // for the password. Both must be found and ended.
  const std::pair<const char*, Json> logins[] = {
      {"key", Json{{"sessionId", "killed"}}},
      {"password", Json{{"sessionId", "killed"}, {"password", sshd->password}, {"keyPath", ""}}},
  };
  for (const auto& [login, extra] : logins) {
    SCOPED_TRACE(login);
    // A new folder for each login, so the second round does not start from the tunnels file of the
    // first.
    TempDir config;
    std::string marker;
    Json port;
    {
      auto host = HostProcess::start(VELKOR_TESTHOST_BIN, {}, config.path());
      ASSERT_TRUE(host) << host.error();
      auto page = WsClient::connect((*host)->port(), "/ipc?token=" + (*host)->token());
      ASSERT_TRUE(page) << page.error();
      auto opened = (*page)->call("ssh_open_tunnel", args(server.port, extra));
      ASSERT_TRUE(opened) << opened.error();
      marker = commands::tunnel::marker_for((*opened)["tunnel_id"].get<std::string>());
      port = (*opened)["local_port"];
      // SIGKILL cannot be caught, so the exit path does not run and the tunnels file still names
      // the tunnel.
      ASSERT_TRUE((*host)->stop(SIGKILL));
    }
    // Not compared with one, because the password login leaves two processes with the marker.
    ASSERT_FALSE(processes_with(marker).empty()) << "the tunnel outlives the kill";
    EXPECT_EQ(read_through(port), fmt::format("hello from {}\n", server.port));

    auto next = HostProcess::start(VELKOR_TESTHOST_BIN, {}, config.path());
    ASSERT_TRUE(next) << next.error();
    auto page = WsClient::connect((*next)->port(), "/ipc?token=" + (*next)->token());
    ASSERT_TRUE(page) << page.error();
    auto listed = (*page)->call("ssh_list_tunnels", Json::object());
    ASSERT_TRUE(listed) << listed.error();
    // The very first list must already be empty, while the end of the processes and of the port
    // may take a moment and is polled for below.
    EXPECT_EQ(*listed, Json::array());
    EXPECT_TRUE(eventually([&] { return processes_with(marker).empty(); })) << "the tunnel runs on";
    EXPECT_TRUE(eventually([&] { return refuses(port); }));
    EXPECT_EQ(read_file(config.path() / "Velkor" / "tunnels.json"), "[]");
  }
}

}  // namespace
}  // namespace velkor::test
