/*
 * Starts real PostgreSQL and MariaDB servers for tests, once each and on demand, and removes them
 * at the end of the run. get() takes the lock, calls start() the first time and keeps the outcome,
 * so later calls return the same server or the same failure. start() makes a data folder,
 * initialises it, picks a port, launches the server and sets up the test's role; a failure at any
 * step goes back to get(), which has stop() clear up what was made. Under root the server programs
 * are run through another account, which must own the folder and the files it reads.
 */
#include "support/db_servers.h"

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/proc.h"
#include "support/sshd_fixture.h"

namespace velkor::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// start() looks for the programs at these fixed paths, not through PATH.
const fs::path kPgBin = "/usr/lib/postgresql/15/bin";
const fs::path kMariadbd = "/usr/sbin/mariadbd";
const fs::path kInstallDb = "/usr/bin/mariadb-install-db";
constexpr const char* kRunuser = "/usr/sbin/runuser";
// The superuser that initdb creates and admin_sql() logs in as, kept apart from kDbUser, the role
// made for the tests.
constexpr const char* kPgAdmin = "vkadmin";

// The servers refuse root: as root they run as their own account.
std::optional<std::string> service_account(const char* name) {
  if (::geteuid() != 0) return std::nullopt;
  return std::string(name);
}

// For account "mysql", {"mariadbd", "--no-defaults"} becomes runuser -u mysql -- mariadbd
// --no-defaults. The "--" keeps runuser from taking the program's options as its own. Without an
// account the command is unchanged.
std::vector<std::string> as_account(const std::optional<std::string>& account, std::vector<std::string> argv) {
  if (!account) return argv;
  std::vector<std::string> full{kRunuser, "-u", *account, "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

// A fresh folder under /tmp that the server's account owns (the per-user temporary folders are
// closed to other accounts).
Result<fs::path> data_folder(const char* prefix, const std::optional<std::string>& account) {
  std::string tmpl = fmt::format("/tmp/{}-XXXXXX", prefix);
  // mkdtemp writes the final name over the X's, hence the writable buffer, and makes the folder
  // with mode 0700. Another account can't enter it until the chown below.
  if (!::mkdtemp(tmpl.data())) return fail(fmt::format("mkdtemp: {}", std::strerror(errno)));
  fs::path dir = tmpl;
  if (account) {
    passwd* pw = ::getpwnam(account->c_str());
    if (!pw) return fail(fmt::format("no account {}", *account));
    if (::chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) return fail(fmt::format("chown: {}", std::strerror(errno)));
  }
  return dir;
}

// For files this process writes after data_folder() has handed over the folder itself; does
// nothing when there is no account.
void chown_to(const fs::path& p, const std::optional<std::string>& account) {
  if (!account) return;
  if (passwd* pw = ::getpwnam(account->c_str())) [[maybe_unused]]
    int rc = ::chown(p.c_str(), pw->pw_uid, pw->pw_gid);
}

// Turns a non-zero exit status into an error that names the step and carries the program's output.
Result<void> must(const ProgramRun& r, std::string_view what) {
  if (r.status == 0) return {};
  return fail(fmt::format("{} failed ({}): {}", what, r.status, r.output));
}

// Held by both get() functions and by TearDown() while they start or stop the servers.
std::mutex g_mu;
PostgresServer g_pg;
// Unset means not tried yet, an empty string means running, and other text says why the start
// failed.
std::optional<std::string> g_pg_reason;
MariaDbServer g_maria;
std::optional<std::string> g_maria_reason;

std::optional<std::string> g_pg_account() { return service_account("postgres"); }
std::optional<std::string> g_maria_account() { return service_account("mysql"); }

}  // namespace

// A failed start isn't tried again: its reason is kept, and each later call returns null at once
// instead of waiting for the time limits once more.
PostgresServer* PostgresServer::get() {
  std::lock_guard l(g_mu);
  if (!g_pg_reason) {
    auto r = g_pg.start();
    g_pg_reason = r ? "" : "PostgreSQL fixture unavailable: " + r.error();
    if (!r) g_pg.stop();
  }
  return g_pg_reason->empty() ? &g_pg : nullptr;
}

// Call get() first, as the macros do; until then the optional is empty and must not be
// dereferenced.
const std::string& PostgresServer::unavailable_reason() { return *g_pg_reason; }

Result<void> PostgresServer::start() {
  if (!fs::exists(kPgBin / "initdb"))
    return fail("PostgreSQL 15 is not installed (" + (kPgBin / "initdb").string() + ")");
  auto account = g_pg_account();
  auto d = data_folder("velkor-pg", account);
  if (!d) return fail(d.error());
  dir = *d;
  auto data = dir / "data";
  // Trust on the socket lets admin_sql() in without a password, while TCP clients have to pass
  // scram-sha-256. The C locale keeps sorting independent of the machine's settings.
  auto r =
      run_program(as_account(account, {(kPgBin / "initdb").string(), "-D", data.string(), "-U", kPgAdmin,
                                       "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C"}),
                  {}, {}, 120s);
  if (auto m = must(r, "initdb"); !m) return m;
  port = free_port();
  // pg_ctl takes these as one argument and they are split at spaces later, so the folder's path
  // must not contain any. -k puts the socket in that folder.
  std::string opts = fmt::format("-p {} -k {} -c listen_addresses=127.0.0.1", port, dir.string());
  // -w waits until the server accepts connections, for 60 seconds at most; the outer limit of 90
  // lets pg_ctl report its own timeout first.
  r = run_program(as_account(account, {(kPgBin / "pg_ctl").string(), "-D", data.string(), "-l",
                                       (dir / "server.log").string(), "-w", "-t", "60", "-o", opts, "start"}),
                  {}, {}, 90s);
  if (auto m = must(r, "pg_ctl start"); !m) return m;
  // Set before the SQL below, so that stop() also shuts the server down when that set-up fails.
  started_ = true;
  auto setup = admin_sql("postgres", fmt::format("CREATE ROLE {} LOGIN PASSWORD '{}'; "
                                                 "CREATE DATABASE shop OWNER {}; "
                                                 "CREATE DATABASE \"o'neil\" OWNER {};",
                                                 kDbUser, kDbPassword, kDbUser, kDbUser));
  if (!setup) return fail(setup.error());
  return {};
}

// -h with a folder selects the socket in it. ON_ERROR_STOP makes a failing statement end psql with
// a non-zero status, and -X skips any psqlrc. The script goes in through standard input, so psql
// sends its statements one by one; CREATE DATABASE is refused inside a transaction block, which
// several statements in one -c string would form.
Result<std::string> PostgresServer::admin_sql(const std::string& database, const std::string& sql) const {
  auto r = run_program({"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", dir.string(), "-p",
                        std::to_string(port), "-U", kPgAdmin, "-d", database, "-f", "-"},
                       sql, {}, 120s);
  if (r.status != 0) return fail(fmt::format("psql failed ({}): {}", r.status, r.output));
  return r.output;
}

// Serves a half-finished start as well as a running server, and a repeated call returns at once
// because dir is cleared. The immediate mode skips the orderly shutdown, which is no loss as the
// data is deleted next.
void PostgresServer::stop() {
  if (dir.empty()) return;
  if (started_) {
    run_program(as_account(g_pg_account(), {(kPgBin / "pg_ctl").string(), "-D", (dir / "data").string(), "-m",
                                            "immediate", "-w", "stop"}),
                {}, {}, 60s);
    started_ = false;
  }
  // With an error code remove_all doesn't throw for a file it can't delete.
  std::error_code ec;
  fs::remove_all(dir, ec);
  dir.clear();
}

MariaDbServer* MariaDbServer::get() {
  std::lock_guard l(g_mu);
  if (!g_maria_reason) {
    auto r = g_maria.start();
    g_maria_reason = r ? "" : "MariaDB fixture unavailable: " + r.error();
    if (!r) g_maria.stop();
  }
  return g_maria_reason->empty() ? &g_maria : nullptr;
}

const std::string& MariaDbServer::unavailable_reason() { return *g_maria_reason; }

Result<void> MariaDbServer::start() {
  if (!fs::exists(kMariadbd) || !fs::exists(kInstallDb)) return fail("MariaDB server is not installed");
  auto account = g_maria_account();
  auto d = data_folder("velkor-maria", account);
  if (!d) return fail(d.error());
  dir = *d;
  auto data = dir / "data";
  // --no-defaults keeps the machine's option files out and has to come first among the options.
  auto r = run_program(as_account(account, {kInstallDb.string(), "--no-defaults", "--datadir=" + data.string(),
                                            "--auth-root-authentication-method=normal", "--skip-test-db"}),
                       {}, {}, 180s);
  if (auto m = must(r, "mariadb-install-db"); !m) return m;
  auto init = dir / "init.sql";
  {
    // The block closes the stream, so the text is on disk before the server is launched.
    std::ofstream f(init);
    f << fmt::format(
        "CREATE USER IF NOT EXISTS '{0}'@'127.0.0.1' IDENTIFIED BY '{1}';\n"
        "GRANT ALL PRIVILEGES ON *.* TO '{0}'@'127.0.0.1' WITH GRANT OPTION;\n",
        kDbUser, kDbPassword);
  }
  chown_to(init, account);
  port = free_port();
  // The server stays a child of this process. As root, pid_ is that of runuser, which is why
  // stop() takes the server's own number from the pid file.
  pid_ = spawn(
      as_account(account, {kMariadbd.string(), "--no-defaults", "--datadir=" + data.string(),
                           "--socket=" + (dir / "mysqld.sock").string(), "--port=" + std::to_string(port),
                           "--bind-address=127.0.0.1", "--skip-name-resolve",
                           "--pid-file=" + (dir / "mysqld.pid").string(), "--log-error=" + (dir / "error.log").string(),
                           "--tmpdir=" + dir.string(), "--init-file=" + init.string()}),
      {}, -1, -1);
  auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    // Logs in as kDbUser, so an answer also shows that init.sql has been carried out.
    if (sql("SELECT 1")) return {};
    // A child that is gone or a zombie will not answer any more; leaving early saves the rest of
    // the 60 seconds.
    if (!proc_stat(pid_) || proc_stat(pid_)->state == 'Z') break;
    std::this_thread::sleep_for(200ms);
  }
  // Read now, because get() calls stop() after a failure and that deletes the folder with the log.
  std::ifstream log(dir / "error.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  return fail("mariadbd did not answer: " + text);
}

Result<std::string> MariaDbServer::sql(const std::string& statement) const {
  auto r = run_program({"/usr/bin/mysql", "--no-defaults", "-h", "127.0.0.1", "-P", std::to_string(port), "-u", kDbUser,
                        "-B", "-e", statement},
                       {}, {std::string("MYSQL_PWD=") + kDbPassword}, 60s);
  if (r.status != 0) return fail(fmt::format("mysql failed ({}): {}", r.status, r.output));
  return r.output;
}

void MariaDbServer::stop() {
  if (pid_ > 0) {
    // The server itself, not only runuser in front of it, gets the TERM; then both are waited for.
    std::ifstream f(dir / "mysqld.pid");
    // Stays 0 if the pid file is missing or unreadable. The checks for > 0 matter, since kill()
    // with 0 would signal this process's own group.
    pid_t server = 0;
    if (f >> server && server > 0) ::kill(server, SIGTERM);
    auto until = std::chrono::steady_clock::now() + 20s;
    while (server > 0 && proc_stat(server) && proc_stat(server)->state != 'Z' &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(50ms);
    // Reached with the process still listed if the 20 seconds ran out; a zombie is not affected by
    // the signal.
    if (server > 0 && proc_stat(server)) ::kill(server, SIGKILL);
    stop_child(pid_);
    pid_ = -1;
  }
  if (dir.empty()) return;
  std::error_code ec;
  fs::remove_all(dir, ec);
  dir.clear();
}

// A server that no test asked for has an empty dir, so its stop() does nothing.
void DbServersEnvironment::TearDown() {
  std::lock_guard l(g_mu);
  g_pg.stop();
  g_maria.stop();
}

}  // namespace velkor::test
