// The database servers of tests/support/db_servers as a program, for the browser suite, which
// cannot link them: it starts PostgreSQL and MariaDB, prints one JSON line with their ports and
// the account ({"postgres": {"port": N} or {"error": reason}, "mariadb": ..., "user", "password"}),
// then waits. End of input, SIGTERM or SIGINT stop both servers and remove their folders.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>

#include <nlohmann/json.hpp>

#include "support/db_servers.h"

namespace {

int g_stop_pipe[2] = {-1, -1};

void on_signal(int) {
  char c = 1;
  [[maybe_unused]] auto n = ::write(g_stop_pipe[1], &c, 1);
}

}  // namespace

int main() {
  using Json = nlohmann::ordered_json;
  using velkor::test::MariaDbServer;
  using velkor::test::PostgresServer;
  if (::pipe(g_stop_pipe) != 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  velkor::test::DbServersEnvironment env;
  Json out = Json::object();
  if (auto* pg = PostgresServer::get()) out["postgres"] = Json{{"port", pg->port}};
  else out["postgres"] = Json{{"error", PostgresServer::unavailable_reason()}};
  if (auto* my = MariaDbServer::get()) out["mariadb"] = Json{{"port", my->port}};
  else out["mariadb"] = Json{{"error", MariaDbServer::unavailable_reason()}};
  out["user"] = velkor::test::kDbUser;
  out["password"] = velkor::test::kDbPassword;
  std::cout << out.dump() << std::endl;

  for (;;) {
    pollfd fds[2] = {{0, POLLIN, 0}, {g_stop_pipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) break;
    char buf[256];
    if (::read(0, buf, sizeof buf) <= 0) break;
  }
  env.TearDown();
  return 0;
}
