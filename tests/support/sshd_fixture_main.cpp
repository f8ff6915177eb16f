// The sshd fixture as a program, for the browser suite, which cannot link it: it sets the
// server up, prints one JSON line describing it, then takes one command a line on standard input
// and answers each with one JSON line. End of input, "quit", SIGTERM or SIGINT tear it all down
// (the account included).
//
//   kill_connections           every live connection is lost at once, the listener stays
//   stop                       the listener and its connections go
//   start [variant]            (re)starts on the same port: normal, host_key_b, pam, no_tmux, ecdsa
//   sessions                   how many server processes serve connections now
//   logins                     how many logins the running server's log counts
//   agent                      an ssh-agent holding the plain client key: {"socket": ...}
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/proc.h"
#include "support/sshd_fixture.h"

namespace {

using velkor::test::Sshd;
using Json = nlohmann::ordered_json;

int g_stop_pipe[2] = {-1, -1};

void on_signal(int) {
  char c = 1;
  [[maybe_unused]] auto n = ::write(g_stop_pipe[1], &c, 1);
}

void answer(const Json& j) { std::cout << j.dump() << std::endl; }

Json description(const Sshd& s) {
  return Json{{"port", s.port},
              {"user", s.user},
              {"password", s.password},
              {"keyPassphrase", s.key_passphrase},
              {"home", s.home.string()},
              {"keyPlain", s.key_plain.string()},
              {"keyEncrypted", s.key_encrypted.string()},
              {"hostKeyAPub", s.host_key_a_pub.string()},
              {"hostKeyBPub", s.host_key_b_pub.string()},
              {"fingerprintA", s.fingerprint(s.host_key_a_pub)},
              {"fingerprintB", s.fingerprint(s.host_key_b_pub)},
              {"dir", s.dir.string()}};
}

// Processes below the listener: one or more a live connection, none once they are all gone.
int session_processes() {
  std::ifstream in(Sshd::get()->dir / "sshd.pid");
  pid_t listener = -1;
  in >> listener;
  if (listener <= 0) return 0;
  std::map<pid_t, pid_t> parent;
  for (const auto& p : velkor::test::all_proc_stats()) parent[p.pid] = p.ppid;
  int n = 0;
  for (const auto& [pid, ppid] : parent) {
    for (pid_t up = ppid; up > 1; up = parent.contains(up) ? parent[up] : 0) {
      if (up == listener) {
        ++n;
        break;
      }
    }
  }
  return n;
}

const std::map<std::string, Sshd::Variant> kVariants{{"normal", Sshd::Variant::Normal},
                                                     {"host_key_b", Sshd::Variant::HostKeyB},
                                                     {"pam", Sshd::Variant::Pam},
                                                     {"no_tmux", Sshd::Variant::NoTmux},
                                                     {"ecdsa", Sshd::Variant::EcdsaOnly}};

}  // namespace

int main() {
  if (::pipe(g_stop_pipe) != 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  velkor::test::SshdEnvironment env;
  env.SetUp();
  Sshd* sshd = Sshd::get();
  if (!sshd) {
    answer(Json{{"error", Sshd::unavailable_reason()}});
    env.TearDown();
    return 1;
  }
  answer(description(*sshd));

  std::unique_ptr<velkor::test::SshAgent> agent;
  std::string pending;
  bool done = false;
  while (!done) {
    pollfd fds[2] = {{0, POLLIN, 0}, {g_stop_pipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) break;
    char buf[1024];
    auto n = ::read(0, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    // A runaway writer must not grow this without end.
    if (pending.size() > 64 * 1024) break;
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      std::istringstream line(pending.substr(0, nl));
      pending.erase(0, nl + 1);
      std::string cmd, arg;
      line >> cmd >> arg;
      if (cmd.empty()) continue;
      if (cmd == "quit") {
        done = true;
        break;
      } else if (cmd == "kill_connections") {
        sshd->kill_connections();
        answer(Json{{"ok", true}});
      } else if (cmd == "stop") {
        sshd->stop();
        answer(Json{{"ok", true}});
      } else if (cmd == "start") {
        auto v = kVariants.find(arg.empty() ? "normal" : arg);
        if (v == kVariants.end()) {
          answer(Json{{"error", "unknown variant '" + arg + "'"}});
          continue;
        }
        if (auto r = sshd->start(v->second); !r) {
          answer(Json{{"error", r.error()}});
        } else {
          answer(Json{{"ok", true}});
        }
      } else if (cmd == "sessions") {
        answer(Json{{"sessions", session_processes()}});
      } else if (cmd == "logins") {
        answer(Json{{"logins", Sshd::get()->logins()}});
      } else if (cmd == "agent") {
        if (!agent) {
          agent = std::make_unique<velkor::test::SshAgent>(sshd->dir / "agent.sock");
          if (!agent->running() || agent->add(sshd->key_plain).status != 0) {
            agent.reset();
            answer(Json{{"error", "ssh-agent did not start or refused the key"}});
            continue;
          }
        }
        answer(Json{{"socket", agent->socket().string()}});
      } else {
        answer(Json{{"error", "unknown command '" + cmd + "'"}});
      }
    }
  }
  agent.reset();
  env.TearDown();
  return 0;
}
