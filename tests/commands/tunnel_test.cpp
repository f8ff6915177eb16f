// Port tunnels without a server: the checks made before anything runs, the ssh command line and
// environment (read back from stand-in programs), port choice, log tails, the tunnels file and
// the reaping of an earlier run's processes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"
#include "bridge/bridge_fixture.h"
#include "commands/tunnel.h"
#include "platform/files/files.h"
#include "support/poll_until.h"
#include "support/proc.h"
#include "support/temp_dir.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands::tunnel::OpenRequest;
using commands::tunnel::SshTunnelManager;
using commands::tunnel::TunnelSetup;

void write_script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all);
}

bool alive(pid_t pid) {
  auto s = proc_stat(pid);
  return s && s->state != 'Z';
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

// A manager over a folder of its own whose ssh and sshpass are stand-ins that write down how they
// were started ("<name>.args": one argument a line, then SSHPASS and PATH) and end at once with a
// line on standard error.
struct Stand {
  TempDir tmp;
  fs::path app = tmp / "Velkor";
  fs::path ssh = tmp / "bin" / "ssh";
  fs::path sshpass = tmp / "passbin" / "sshpass";

  Stand() {
    fs::create_directories(ssh.parent_path());
    fs::create_directories(sshpass.parent_path());
    for (const auto& prog : {ssh, sshpass}) {
      write_script(prog, fmt::format("printf '%s\\n' \"$@\" > {0}.args\n"
                                     "echo \"SSHPASS=${{SSHPASS-unset}}\" >> {0}.args\n"
                                     "echo \"PATH=$PATH\" >> {0}.args\n"
                                     "echo '{1} says no' >&2\nexit 255\n",
                                     prog.string(), prog.filename().string()));
    }
  }
  TunnelSetup setup() const {
    TunnelSetup s;
    s.app_dir = app;
    s.known_hosts = app / "known_hosts";
    s.ssh = ssh;
    s.sshpass = sshpass;
    // The stand-ins end at once or listen at once: the waits end at that, and the bounds are for
    // a stand-in that hangs.
    s.timings.forward_deadline = kEventBound;
    s.timings.forward_poll = 20ms;
    s.timings.probe_deadline = kEventBound;
    return s;
  }
  std::vector<std::string> args_of(const fs::path& prog) const { return lines(read_file(prog.string() + ".args")); }
};

OpenRequest request(std::string user = "me", std::string host = "db.internal") {
  OpenRequest r;
  r.session_id = "ssh-1";
  r.remote_host = std::move(host);
  r.remote_port = 5432;
  r.username = std::move(user);
  return r;
}

TEST(TunnelMarker, LettersUpperDigitsKeptEveryOtherCharacterOneUnderscore) {
  struct Case {
    std::string id, marker;
  } cases[] = {
      {"tunnel-ssh-17-19000", "TARNIX_TUNNEL_TUNNEL_SSH_17_19000"},
      {"tunnel-Ab.c_d-19001", "TARNIX_TUNNEL_TUNNEL_AB_C_D_19001"},
      {"tunnel-é€😀-19002", "TARNIX_TUNNEL_TUNNEL_____19002"},
      {"", "TARNIX_TUNNEL_"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::tunnel::marker_for(c.id), c.marker) << c.id;
}

TEST(TunnelLog, TailIsTrimmedAndCutToItsLastCharacters) {
  TempDir tmp;
  struct Case {
    std::string content;
    std::size_t max;
    std::string tail;
  } cases[] = {
      {"  \n ssh: refused \n\n", 1600, "ssh: refused"},
      {"abcdef", 6, "abcdef"},
      {"abcdef", 4, "…cdef"},
      {"xxé€😀", 3, "…é€😀"},  // characters, not bytes
      {"bad \xff byte", 20, "bad \xEF\xBF\xBD byte"},
      {"", 10, ""},
  };
  for (const auto& c : cases) {
    write_file(tmp / "t.log", c.content);
    EXPECT_EQ(commands::tunnel::log_tail(tmp / "t.log", c.max), c.tail) << c.content;
  }
  EXPECT_EQ(commands::tunnel::log_tail(tmp / "missing.log", 10), "");
}

// Refused before a log, a process or a file exists: blank host, port 0, values ssh would read as
// options, ids that would name a file elsewhere.
TEST(TunnelOpen, BadArgumentsAreRefusedBeforeAnythingRuns) {
  Stand st;
  SshTunnelManager m(st.setup());
  const std::string touched = (st.tmp / "p").string();
  struct Case {
    OpenRequest r;
    std::string error;
  } cases[] = {
      {request("me", "  \t"), "Remote host is required"},
      {[] {
         auto r = request();
         r.remote_port = 0;
         return r;
       }(),
       "Remote port is required"},
      {request("-oProxyCommand=touch " + touched), "Username must not begin with \"-\""},
      {request("me", "-oProxyCommand=touch " + touched), "Remote host must not begin with \"-\""},
      {[] {
         auto r = request();
         r.session_id = "../../x";
         return r;
       }(),
       "Session id must not contain \"/\" or NUL"},
      {[] {
         auto r = request();
         r.session_id = std::string("a\0b", 3);
         return r;
       }(),
       "Session id must not contain \"/\" or NUL"},
  };
  for (const auto& c : cases) {
    auto r = m.open_tunnel(c.r);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(touched));
  EXPECT_FALSE(fs::exists(st.app / "tunnels")) << "no log made";
  EXPECT_FALSE(fs::exists(st.ssh.string() + ".args")) << "ssh never ran";
  EXPECT_FALSE(fs::exists(st.sshpass.string() + ".args"));
  EXPECT_TRUE(m.list_tunnels().empty());
}

// The command line and environment for each kind of login, and the failure text carrying what
// the program said before it ended.
TEST(TunnelOpen, ArgumentsAndEnvironmentPerLogin) {
  Stand st;
  test::ScopedEnv path("PATH", ("/usr/bin::" + st.ssh.parent_path().string() + ":/opt/x:/usr/bin").c_str());
  const std::string kh = fmt::format("UserKnownHostsFile=\"{}\"", (st.app / "known_hosts").string());
  auto common = [&](const std::string& port) {
    return std::vector<std::string>{"-L", "127.0.0.1:" + port + ":db.internal:5432",
                                    "-N", "-T",
                                    "-o", "ExitOnForwardFailure=yes",
                                    "-o", "StrictHostKeyChecking=accept-new",
                                    "-o", kh,
                                    "-o", "ConnectTimeout=15",
                                    "-o", "ServerAliveInterval=30",
                                    "-o", "ServerAliveCountMax=3",
                                    "-o"};
  };
  const std::vector<std::string> key = {"-i", "/k/id_ed25519", "-o", "IdentitiesOnly=yes"};
  const std::vector<std::string> batch = {"-o", "BatchMode=yes"};
  const std::vector<std::string> key_and_pw = {"-i", "/k/id_ed25519",
                                               "-o", "IdentitiesOnly=yes",
                                               "-o", "PreferredAuthentications=password,keyboard-interactive",
                                               "-o", "NumberOfPasswordPrompts=1"};
  const std::vector<std::string> pw = {"-o", "PreferredAuthentications=password,keyboard-interactive", "-o",
                                       "NumberOfPasswordPrompts=1"};
  const std::string full_path = fmt::format("{}:{}:/usr/bin:/opt/x:/bin:/usr/sbin:/sbin", st.ssh.parent_path().string(),
                                            st.sshpass.parent_path().string());
  struct Case {
    std::string name;
    std::string password;
    std::optional<std::string> key_path;
    std::vector<std::string> auth;
    bool through_sshpass;
  } cases[] = {
      {"key", "", " /k/id_ed25519 ", key, false},
      {"neither", "", std::nullopt, batch, false},
      {"blank password, blank key", "  ", "  ", batch, false},
      {"password", " s3cret ", std::nullopt, pw, true},
      {"password and key", "s3cret", "/k/id_ed25519", key_and_pw, true},
  };
  SshTunnelManager m(st.setup());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(st.ssh.string() + ".args");
    fs::remove(st.sshpass.string() + ".args");
    auto r = request();
    r.password = c.password;
    r.key_path = c.key_path;
    r.ssh_port = 2202;
    auto opened = m.open_tunnel(r);
    ASSERT_FALSE(opened);
    const auto& prog = c.through_sshpass ? st.sshpass : st.ssh;
    EXPECT_EQ(opened.error(), fmt::format("SSH tunnel failed: {} says no", prog.filename().string()));
    auto got = st.args_of(prog);
    // The automatic port moves on with each try.
    ASSERT_GE(got.size(), 4u);
    std::vector<std::string> want;
    if (c.through_sshpass) want = {"-e", st.ssh.string()};
    auto base = common(got[c.through_sshpass ? 3 : 1].substr(10, 5));
    want.insert(want.end(), base.begin(), base.end());
    std::string id = "tunnel-ssh-1-" + got[c.through_sshpass ? 3 : 1].substr(10, 5);
    want.push_back("SendEnv=" + commands::tunnel::marker_for(id));
    want.insert(want.end(), {"-p", "2202"});
    want.insert(want.end(), c.auth.begin(), c.auth.end());
    want.insert(want.end(), {"--", "me@db.internal"});
    want.push_back(c.through_sshpass ? "SSHPASS=s3cret" : "SSHPASS=unset");
    want.push_back("PATH=" + full_path);
    EXPECT_EQ(got, want);
    EXPECT_FALSE(fs::exists(m.log_path(id))) << "the log of a started tunnel goes with its failure";
    if (!c.through_sshpass) {
      EXPECT_FALSE(fs::exists(st.sshpass.string() + ".args"));
    }
  }
}

// Without the programs the open names where it looked; the log made before stays.
TEST(TunnelOpen, MissingProgramsNameTheFoldersSearched) {
  Stand st;
  auto no_ssh = st.setup();
  no_ssh.ssh.reset();
  SshTunnelManager a(no_ssh);
  auto r = a.open_tunnel(request());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ssh not found. Searched: " + bin_resolver::searched("ssh"));
  EXPECT_TRUE(fs::exists(a.log_path("tunnel-ssh-1-19000")));

  auto no_pass = st.setup();
  no_pass.sshpass.reset();
  SshTunnelManager b(no_pass);
  auto with_password = request();
  with_password.password = "pw";
  auto p = b.open_tunnel(with_password);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "sshpass not found. Searched: " + bin_resolver::searched("sshpass"));
  // A blank password needs no sshpass.
  with_password.password = " ";
  auto q = b.open_tunnel(with_password);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error(), "SSH tunnel failed: ssh says no");

  auto gone = st.setup();
  gone.sshpass = st.tmp / "passbin" / "vanished";
  SshTunnelManager c(gone);
  with_password.password = "pw";
  auto v = c.open_tunnel(with_password);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "sshpass is not installed (Settings → CLI Tools → SSH Pass)");
  auto gone_ssh = st.setup();
  gone_ssh.ssh = st.tmp / "bin" / "vanished";
  SshTunnelManager d(gone_ssh);
  auto w = d.open_tunnel(request());
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "Failed to start SSH tunnel: No such file or directory (os error 2)");
}

// A program that never listens: a group of its own, /dev/null streams, its log as standard error
// and nothing else; killed with its group at the deadline, its log removed.
TEST(TunnelOpen, AForwardThatNeverListensIsKilledWithItsGroup) {
  Stand st;
  const auto pid_file = st.tmp / "ssh.pid";
  write_script(st.ssh, fmt::format("sleep 60 &\necho $$ $! > {0}.tmp; mv {0}.tmp {0}\nwait\n", pid_file.string()));
  auto setup = st.setup();
  // The deadline is what ends this open; it leaves the checks below ample room on a loaded machine.
  setup.timings.forward_deadline = 10s;
  SshTunnelManager m(setup);
  auto opening = std::async(std::launch::async, [&] { return m.open_tunnel(request()); });
  (void)test::poll_until([&] { return fs::exists(pid_file); }, test::kEventBound);
  pid_t pid = 0, helper = 0;
  std::istringstream(read_file(pid_file)) >> pid >> helper;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(proc_stat(pid)->pgrp, pid);
  EXPECT_EQ(proc_stat(helper)->pgrp, pid);
  std::map<std::string, std::string> fds;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    fds[e.path().filename().string()] = fs::read_symlink(e.path()).string();
  }
  // sh keeps its script open on a descriptor of its own choosing; nothing else may be there.
  std::map<std::string, std::string> want = {
      {"0", "/dev/null"}, {"1", "/dev/null"}, {"2", m.log_path("tunnel-ssh-1-19000").string()}};
  for (auto it = fds.begin(); it != fds.end();) it = it->second == st.ssh.string() ? fds.erase(it) : std::next(it);
  EXPECT_EQ(fds, want);

  auto r = opening.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "SSH tunnel failed: the forward never started listening");
  EXPECT_FALSE(proc_stat(pid)) << "killed and reaped";
  (void)test::poll_until([&] { return !alive(helper); }, test::kEventBound);
  EXPECT_FALSE(alive(helper)) << "its group too";
  EXPECT_FALSE(fs::exists(m.log_path("tunnel-ssh-1-19000")));
  EXPECT_TRUE(m.list_tunnels().empty());
}

// An open waiting on a slow login holds neither the settings lane nor a close; the exit path
// kills its process, it fails, and nothing opens after.
TEST(TunnelOpen, AWaitingOpenHoldsNoLaneAndTheExitPathEndsIt) {
  Stand st;
  const auto pid_file = st.tmp / "ssh.pid";
  write_script(st.ssh, fmt::format("echo $$ > {0}.tmp; mv {0}.tmp {0}\nexec sleep 60\n", pid_file.string()));
  auto setup = st.setup();
  setup.timings.forward_deadline = 60s;
  auto manager = std::make_shared<SshTunnelManager>(setup);
  BridgeFixture f;
  commands::tunnel::register_commands(f.table);
  f.shared->states.manage(manager);
  Json args{{"sessionId", "slow"}, {"remoteHost", "db"}, {"remotePort", 5432}, {"username", "u"}, {"password", ""}};
  auto opening = std::async(std::launch::async, [&] { return f.call("ssh_open_tunnel", args); });
  (void)test::poll_until([&] { return fs::exists(pid_file); }, test::kEventBound);
  ASSERT_TRUE(fs::exists(pid_file));
  const pid_t pid = static_cast<pid_t>(std::stol(read_file(pid_file)));

  auto listed = f.call("ssh_list_tunnels", Json::object());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, Json::array());
  EXPECT_TRUE(f.call("ssh_close_tunnel", {{"tunnelId", "tunnel-other-19001"}}));
  EXPECT_EQ(opening.wait_for(0s), std::future_status::timeout) << "the open is still waiting";
  EXPECT_TRUE(alive(pid));

  manager->shut_down();
  auto r = opening.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "SSH tunnel failed: the forward never started listening");
  EXPECT_FALSE(proc_stat(pid)) << "killed and reaped by its open";
  EXPECT_EQ(read_file(st.app / "tunnels.json"), "[]");
  auto after = f.call("ssh_open_tunnel", args);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "SSH tunnel failed: the application is closing");
}

// The probe: one more login that asks the host for the remote port. Its exit code decides; only
// 1 and 124 (bash's or timeout's refusal) stop the tunnel. A host that may not go into the
// remote command line is not probed at all.
TEST(TunnelProbe, OnlyARefusalStopsTheTunnel) {
  Stand st;
  const auto calls = st.tmp / "calls";
  // Listens on the forwarded port as ssh would; as the probe, ends as the test says.
  write_script(st.ssh, fmt::format(R"(exec python3 - "$@" <<'PY'
import json, os, signal, socket, sys, time
args = sys.argv[1:]
with open("{}", "a") as f:
    f.write(json.dumps(args) + "\n")
if "-L" in args:
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", int(args[args.index("-L") + 1].split(":")[1])))
    s.listen(5)
    time.sleep(60)
how = os.environ["VELKOR_PROBE"]
sys.stderr.write("probe ends by " + how + "\n")
sys.stderr.flush()
if how == "signal":
    os.kill(os.getpid(), signal.SIGTERM)
if how == "hang":
    time.sleep(60)
sys.exit(int(how))
PY
)",
                                   calls.string()));
  struct Case {
    std::string how;
    std::string host;
    bool opens;
    bool probed;
  } cases[] = {
      {"1", "db.internal", false, true},
      {"124", "db.internal", false, true},
      {"0", "db.internal", true, true},
      {"2", "db.internal", true, true},
      {"255", "db.internal", true, true},
      {"signal", "db.internal", true, true},
      {"hang", "db.internal", true, true},
      {"1", "db internal", true, false},
      {"1", "::1", true, false},
      {"1", "db;true", true, false},
      {"1", std::string(254, 'a'), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how + " " + c.host);
    ScopedEnv how("VELKOR_PROBE", c.how.c_str());
    fs::remove(calls);
    // Where the probe hangs its deadline ends the wait, after the stand-in has written down its
    // call even on a loaded machine; elsewhere the stand-in's exit ends it.
    auto setup = st.setup();
    if (c.how == "hang") setup.timings.probe_deadline = 10s;
    SshTunnelManager m(setup);
    auto r = request("me", c.host);
    r.key_path = "/k/key";
    auto opened = m.open_tunnel(r);
    auto made = lines(read_file(calls));
    ASSERT_EQ(made.size(), c.probed ? 2u : 1u) << (opened ? "opened" : opened.error());
    if (c.opens) {
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_EQ(m.list_tunnels().size(), 1u);
      ASSERT_TRUE(m.close_tunnel(opened->tunnel_id));
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), fmt::format("SSH tunnel failed: {}:5432 did not accept a connection from the SSH host "
                                            "(probe ends by {}). Check the Remote port.",
                                            c.host, c.how));
      EXPECT_TRUE(m.list_tunnels().empty());
    }
    if (!c.probed) continue;
    // The probe's own command line: trust, time-out, port, credentials, then the host's question.
    auto probe = nlohmann::json::parse(made[1]).get<std::vector<std::string>>();
    const std::string q = fmt::format(
        "if command -v bash >/dev/null 2>&1; then if command -v timeout >/dev/null 2>&1; then timeout 4 bash -c "
        "'exec 3<>/dev/tcp/{0}/5432' >/dev/null 2>&1; rc=$?; else bash -c 'exec 3<>/dev/tcp/{0}/5432' >/dev/null "
        "2>&1; rc=$?; fi; exit $rc; elif command -v nc >/dev/null 2>&1; then nc -z -w 3 {0} 5432 >/dev/null 2>&1; "
        "exit $?; fi; exit 2",
        c.host);
    const std::string kh = fmt::format("UserKnownHostsFile=\"{}\"", (st.app / "known_hosts").string());
    EXPECT_EQ(probe, (std::vector<std::string>{"-o", "StrictHostKeyChecking=accept-new", "-o", kh, "-o",
                                               "ConnectTimeout=15", "-p", "22", "-i", "/k/key", "-o",
                                               "IdentitiesOnly=yes", "--", "me@" + c.host, q}));
  }
}

struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

TEST(TunnelPorts, AutomaticFromNineteenThousandRequestedKeptWhenFree) {
  Stand st;
  SshTunnelManager m(st.setup());
  auto a = m.allocate_port(std::nullopt, {});
  auto b = m.allocate_port(0, {});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, 19000);
  EXPECT_EQ(*b, 19001);
  // Skips a port a tunnel holds and one another program listens on.
  Listener busy_auto;  // an ephemeral port: stands for "taken" below
  auto c = m.allocate_port(std::nullopt, {19002});
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, 19003);

  std::uint16_t free_port;
  {
    Listener l;
    free_port = l.port;
  }
  EXPECT_EQ(m.allocate_port(free_port, {}).value(), free_port);
  EXPECT_EQ(m.allocate_port(busy_auto.port, {}).value(), 19004) << "taken: replaced without a word";
  EXPECT_EQ(m.allocate_port(free_port, {free_port}).value(), 19005) << "a tunnel's own port is taken too";

  // The search goes round the range: 1000 ports, 19999 the last, then 19000 again.
  std::vector<std::uint16_t> all_but_last;
  for (std::uint16_t p = 19000; p < 19999; ++p) all_but_last.push_back(p);
  EXPECT_EQ(m.allocate_port(std::nullopt, all_but_last).value(), 19999);
  EXPECT_EQ(m.allocate_port(std::nullopt, all_but_last).value(), 19999) << "from 19000 round to 19999";
  auto all = all_but_last;
  all.push_back(19999);
  auto none = m.allocate_port(std::nullopt, all);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No free local port in the 19000-19999 range");
  EXPECT_EQ(m.allocate_port(std::nullopt, {}).value(), 19000) << "a full round ends where it began";
}

// A port below the unprivileged range: the user is told to leave the choice to the application.
// Seen from a child that has given up root.
TEST(TunnelPorts, APrivilegedPortSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  Stand st;
  SshTunnelManager m(st.setup());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    std::string answer = "could not drop root";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      auto r = m.allocate_port(80, {});
      answer = r ? std::to_string(*r) : r.error();
    }
    (void)!::write(fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(got, "Local port 80 needs administrator rights; leave Tunnel port empty to let the app choose one");
}

TEST(TunnelFile, CloseOfAnyIdSucceedsRewritesTheFileAndDeletesOnlyItsOwnLog) {
  Stand st;
  SshTunnelManager m(st.setup());
  fs::create_directories(st.app / "tunnels");
  write_file(st.app / "tunnels" / "tunnel-x-19000.log", "old");
  write_file(st.tmp / "victim.log", "keep");
  write_file(st.app / "tunnels.json", "garbage");
  for (const std::string& id :
       std::vector<std::string>{"tunnel-x-19000", "../../victim", std::string("../../victim\0", 13), "unknown"}) {
    auto r = m.close_tunnel(id);
    EXPECT_TRUE(r) << id;
    EXPECT_EQ(read_file(st.app / "tunnels.json"), "[]");
    write_file(st.app / "tunnels.json", "garbage");
  }
  EXPECT_FALSE(fs::exists(st.app / "tunnels" / "tunnel-x-19000.log"));
  EXPECT_EQ(read_file(st.tmp / "victim.log"), "keep");
}

// What a new manager does with the file of an earlier run: kills the groups whose leader still
// shows its marker, spares a process the id now belongs to, writes "[]"; an invalid file
// becomes "[]", an absent one stays absent.
TEST(TunnelReap, OnlyProcessesShowingTheirMarkerAreKilled) {
  Stand st;
  fs::create_directories(st.app);
  {
    SshTunnelManager m(st.setup());
    EXPECT_FALSE(fs::exists(st.app / "tunnels.json")) << "absent stays absent";
  }
  const std::string marker = commands::tunnel::marker_for("tunnel-old-19000");
  // Stands for an orphaned ssh: the marker on its command line, a helper in its group.
  auto ours = platform::process::start_detached("/bin/sh", {"-c", "sleep 60 & wait", "SendEnv=" + marker},
                                                platform::process::DetachedOptions{});
  auto unrelated = platform::process::start_detached("/bin/sleep", {"60"}, platform::process::DetachedOptions{});
  ASSERT_TRUE(ours && unrelated);
  pid_t helper = 0;
  (void)poll_until(
      [&] {
        for (const auto& p : all_proc_stats()) {
          if (p.ppid == ours->pid()) helper = p.pid;
        }
        return helper > 0;
      },
      kEventBound);
  ASSERT_GT(helper, 0);
  write_file(st.app / "tunnels.json",
             nlohmann::json::array({{{"pid", ours->pid()}, {"tunnel_id", "tunnel-old-19000"}, {"marker", marker}},
                                    {{"pid", unrelated->pid()},
                                     {"tunnel_id", "tunnel-old-19001"},
                                     {"marker", commands::tunnel::marker_for("tunnel-old-19001")}}})
                 .dump());
  {
    SshTunnelManager m(st.setup());
    EXPECT_EQ(read_file(st.app / "tunnels.json"), "[]");
  }
  (void)test::poll_until([&] { return ours->has_exited(); }, test::kEventBound);
  EXPECT_TRUE(ours->has_exited());
  (void)test::poll_until([&] { return !alive(helper); }, test::kEventBound);
  EXPECT_FALSE(alive(helper));
  EXPECT_FALSE(unrelated->has_exited()) << "the unrelated process is spared";

  for (std::string bad : {"{", "{}", "[{\"pid\":1}]", "[{\"pid\":-1,\"tunnel_id\":\"a\",\"marker\":\"b\"}]", "[1]"}) {
    write_file(st.app / "tunnels.json", bad);
    SshTunnelManager m(st.setup());
    EXPECT_EQ(read_file(st.app / "tunnels.json"), "[]") << bad;
  }
  EXPECT_FALSE(unrelated->has_exited());
  ours->kill_group_and_reap();
  unrelated->kill_group_and_reap();
}

TEST(TunnelTable, OpenOnThePoolCloseAndListOnTheSettingsLane) {
  bridge::CommandTable table;
  commands::tunnel::register_commands(table);
  ASSERT_NE(table.find("ssh_open_tunnel"), nullptr);
  EXPECT_EQ(table.find("ssh_open_tunnel")->lane, bridge::Lane::Async);
  EXPECT_EQ(table.find("ssh_open_tunnel")->runs.queue, bridge::Queue::Pool);
  EXPECT_EQ(table.find("ssh_close_tunnel")->lane, bridge::Lane::Sync);
  EXPECT_EQ(table.find("ssh_list_tunnels")->lane, bridge::Lane::Sync);

  // Keys as the interface sends them, the manager injected.
  Stand st;
  BridgeFixture f;
  commands::tunnel::register_commands(f.table);
  f.shared->states.manage(std::make_shared<SshTunnelManager>(st.setup()));
  auto r = f.call("ssh_open_tunnel", {{"sessionId", "ssh-9"},
                                      {"remoteHost", "db"},
                                      {"remotePort", 5432},
                                      {"username", "u"},
                                      {"password", ""},
                                      {"localPort", nullptr},
                                      {"sshPort", 2222}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "SSH tunnel failed: ssh says no");
  auto missing =
      f.call("ssh_open_tunnel", {{"sessionId", "ssh-9"}, {"remoteHost", "db"}, {"remotePort", 1}, {"username", "u"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error(),
      "invalid args `password` for command `ssh_open_tunnel`: command ssh_open_tunnel missing required key password");
  auto listed = f.call("ssh_list_tunnels", Json::object());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, Json::array());
  auto closed = f.call("ssh_close_tunnel", {{"tunnelId", "none"}});
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(*closed, Json(nullptr));
}

}  // namespace
}  // namespace velkor::test
