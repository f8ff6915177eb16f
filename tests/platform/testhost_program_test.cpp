// velkor-testhost as the checks outside see it: a child process, its ready line, the real
// interface behind the door, its command list, and its exit on a stop signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "platform/testhost_client.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using test::HostProcess;

TEST(TesthostProgram, ServesTheInterfaceAndTheCoreUntilAStopSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    test::TempDir tmp;
    auto host = HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
    ASSERT_TRUE(host) << host.error();
    EXPECT_TRUE(std::regex_match((*host)->ready_line(), std::regex(R"(\{"port":[0-9]+,"token":"[0-9a-f]{64}"\})")))
        << (*host)->ready_line();
    auto port = (*host)->port();
    const auto& token = (*host)->token();

    auto entry = test::http_get(port, "/?token=" + token);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->status, 200);
    EXPECT_TRUE(entry->header("content-type").starts_with("text/html")) << entry->header("content-type");
    EXPECT_TRUE(entry->header("content-security-policy").starts_with("default-src 'self'"));
    auto refused = test::http_get(port, "/");
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->status, 403);

    auto ws = test::WsClient::connect(port, "/ipc?token=" + token);
    ASSERT_TRUE(ws) << ws.error();
    ASSERT_TRUE((*ws)->call("save_setting", {{"key", "language"}, {"value", "de"}}));
    EXPECT_EQ((*ws)->call("get_setting", {{"key", "language"}}).value(), "de");
    EXPECT_EQ((*ws)->call("x", Json::object()).error(), "Command x not found");
    EXPECT_EQ(test::read_setting_row(tmp / "Velkor/velkor.db", "language").value(), "de");

    auto status = (*host)->stop(sig);
    ASSERT_TRUE(status) << status.error();
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  }
}

TEST(TesthostProgram, ListsTheCommandTable) {
  test::TempDir tmp;
  auto r = test::run_program(VELKOR_TESTHOST_BIN, {"--list-commands"}, tmp.path());
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(WIFEXITED(r->status));
  EXPECT_EQ(WEXITSTATUS(r->status), 0);
  std::istringstream lines(r->out);
  std::string line;
  std::set<std::string> seen;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, std::regex(R"([a-z0-9_]+ (sync|async))"))) << line;
    seen.insert(line);
  }
  EXPECT_TRUE(seen.contains("get_setting sync")) << r->out;
  EXPECT_TRUE(seen.contains("save_setting sync")) << r->out;
}

// One run with every folder the program could write under pointed into `root`: stdout and stderr
// (each read to its end), and the exit status, or -1 when it was still running at the limit and
// was killed.
struct BareRun {
  int status = -1;
  std::string out, err;
};
BareRun run_with_home(const std::filesystem::path& root, const std::vector<std::string>& args) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  std::vector<std::string> storage = {VELKOR_TESTHOST_BIN};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = {"PATH=/usr/bin:/bin"};
  for (const char* name :
       {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    env_text.push_back(std::string(name) + "=" + (root / name).string());
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  BareRun run;
  // A host that started instead never closes its output; the limit is for that fault alone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  int open_fds = 2;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      auto n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<std::size_t>(n));
        continue;
      }
      close(fds[i].fd);
      fds[i].fd = -1;
      --open_fds;
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  if (open_fds > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return run;
  }
  waitpid(pid, &status, 0);
  run.status = status;
  return run;
}

// A request for help or a mistyped option is no launch: the usage goes to stderr, the exit is 2,
// and nothing is made under the home and configuration folders it was given, however the
// option sits among the accepted ones.
TEST(TesthostProgram, AnUnknownOptionIsRefusedBeforeAnyFolderIsTouched) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"-h"},
      {"--bogus"},
      {"--list-commands", "--bogus"},
      {"--new-tab", "/tmp", "-x"},
      {"tarnix://hello", "--port=1"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    test::TempDir tmp;
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
      std::filesystem::create_directory(tmp / name);
      std::filesystem::permissions(tmp / name, std::filesystem::perms::owner_all);
    }
    auto r = run_with_home(tmp.path(), args);
    ASSERT_NE(r.status, -1) << "still running: a host started; stdout: " << r.out;
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 2) << r.err;
    EXPECT_NE(r.err.find("usage: velkor-testhost"), std::string::npos) << r.err;
    if (args.back() != "--help" && args.back() != "-h") {
      EXPECT_NE(r.err.find("unknown option " + args.back()), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.out, "") << "no ready line, no command list";
    std::vector<std::string> made;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path())) {
      if (e.path().parent_path() != tmp.path()) made.push_back(e.path().string());
    }
    EXPECT_EQ(made, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace velkor
