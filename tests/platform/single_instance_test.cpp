// One instance per application folder, in this process: the private folder, the lock, the
// socket, the message and its limits, and who is heard.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/single_instance/single_instance.h"
#include "platform/single_instance/wire.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using single_instance::Launch;
using single_instance::Role;

// The environment of one application folder with its own runtime folder.
struct Env {
  // Leaves the folder on disk in both cases; without `with_runtime` only the variable gets null
  // instead of the path, so a claim has to find another place for its socket.
  explicit Env(const fs::path& root, bool with_runtime = true)
      : config(root / "config"),
        runtime(root / "run"),
        xdg_config("XDG_CONFIG_HOME", config.c_str()),
        xdg_runtime("XDG_RUNTIME_DIR", with_runtime ? runtime.c_str() : nullptr) {
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
  }
  // The two paths stand before the `ScopedEnv` members because members are built in the order of
  // declaration, and the constructors of those two read `c_str()` from the paths.
  fs::path config;
  fs::path runtime;
  test::ScopedEnv xdg_config;
  test::ScopedEnv xdg_runtime;
};

// The handler fills this from the listener's side while the test waits in `claim`, hence the
// mutex. The tests read `launches` directly only after the forwarding launch has got its answer.
struct Received {
  std::mutex mu;
  std::vector<Launch> launches;
  void add(const Launch& l) {
    std::lock_guard lock(mu);
    launches.push_back(l);
  }
  std::size_t size() {
    std::lock_guard lock(mu);
    return launches.size();
  }
};

// Uses `lstat`, so a link reports itself and not its target. The result carries the file type as
// well as the permissions: callers mask with 0777 or ask `S_ISSOCK`. If the path is missing, the
// expectation fails and the mode is 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

// Connects to `path`, sends `bytes` and reads until the other side closes: what came back.
std::string exchange_raw(const fs::path& path, const std::string& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Callers pass the path of a socket that a listener has already bound, so it is known to fit
  // into `sun_path`.
  std::strcpy(a.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    // A marker text and not an empty string, because an empty result is how the tests recognise a
    // connection that was closed without an answer.
    return "<no connection>";
  }
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string back;
  char buf[64];
  for (;;) {
    // The limit of ten seconds holds for each wait, so a listener that never closes fails the
    // comparison through the marker instead of hanging the test.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) {
      back += "<still open>";
      break;
    }
    auto n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is an orderly end and a negative value an error such as a reset. Both count as closed,
    // since a side that closes with unread input may cause either.
    if (n <= 0) break;
    back.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return back;
}

// Puts the length in front as four bytes, highest first. A body of 258 bytes is 0x00000102: the
// shifts by 24, 16, 8 and 0 give the bytes 00 00 01 02.
std::string framed(const std::string& body) {
  std::string h(4, '\0');
  auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) h[i] = static_cast<char>((n >> (8 * (3 - i))) & 0xFF);
  return h + body;
}

// Follows one instance through its life: claim, serve, take a launch, stop, and be succeeded by a
// later claim on the same folder.
TEST(SingleInstance, TheFirstListensAndALaterLaunchHandsItsArgumentsOver) {
  test::TempDir tmp;
  Env env(tmp.path());

  auto first = single_instance::claim(Launch{{"velkor"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->role, Role::First);
  auto& listener = *first->listener;
  Received got;
  listener.serve([&](const Launch& l) { got.add(l); });

  // The socket lives in a private folder of this application folder, in the runtime folder.
  fs::path dir = listener.socket_path().parent_path();
  EXPECT_EQ(dir.parent_path(), env.runtime / "velkor");
  EXPECT_EQ(mode_of(dir) & 0777, 0700u);
  EXPECT_EQ(mode_of(dir.parent_path()) & 0777, 0700u);
  EXPECT_TRUE(S_ISSOCK(mode_of(listener.socket_path())));
  EXPECT_EQ(mode_of(listener.socket_path()) & 0777, 0600u);
  EXPECT_EQ(single_instance::open_window_marker(), dir / ".velkor-open-window");

  // A space, a two-byte UTF-8 character and a scheme in capitals: the arguments must arrive byte
  // for byte, neither split nor normalised.
  const Launch second{{"velkor", "--new-tab", "/tmp/x y/\xC3\xA4", "TARNIX://pair?a"}, "/home/me"};
  auto forwarded = single_instance::claim(second);
  ASSERT_TRUE(forwarded) << forwarded.error();
  EXPECT_EQ(forwarded->role, Role::Forwarded);
  EXPECT_FALSE(forwarded->listener);
  // The answer comes once the handler is done, so the launch is already here.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.launches[0].args, second.args);
  EXPECT_EQ(got.launches[0].cwd, "/home/me");

  listener.stop();
  // `symlink_status` does not follow links, so even a dangling link left at this path would count
  // as existing. The second `stop` below checks that stopping twice does no harm.
  EXPECT_FALSE(fs::exists(fs::symlink_status(listener.socket_path())));
  listener.stop();

  // With the first gone, the next launch is the instance, over whatever socket file was left.
  std::ofstream(dir / "instance.sock") << "left behind";
  auto next = single_instance::claim(Launch{{"velkor"}, "/"});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->role, Role::First);
  // What was left behind is a regular file, so finding a socket here proves that the claim
  // replaced it.
  EXPECT_TRUE(S_ISSOCK(mode_of(next->listener->socket_path())));
}

TEST(SingleInstance, EachApplicationFolderHasItsOwnInstance) {
  for (bool with_runtime : {true, false}) {
    SCOPED_TRACE(with_runtime ? "runtime folder" : "no runtime folder");
    test::TempDir a_root, b_root;
    // Held in an optional so that the environment can end before `a_claim` does: the first
    // instance has to be alive while the second folder is claimed.
    std::optional<Env> a(std::in_place, a_root.path(), with_runtime);
    auto a_claim = single_instance::claim(Launch{{"velkor"}, "/"});
    ASSERT_TRUE(a_claim) << a_claim.error();
    EXPECT_EQ(a_claim->role, Role::First);
    // Without a runtime folder the socket moves below the configuration folder, which still ties
    // it to one application folder.
    if (!with_runtime) {
      EXPECT_EQ(a_claim->listener->socket_path(), a->config / "Velkor/run/instance.sock");
    }
    // The variables of `a` are given up before `b` sets its own, so the two sets of `ScopedEnv`
    // never overlap.
    a.reset();

    Env b(b_root.path(), with_runtime);
    // The listener of `a` never serves. Should this claim reach it by mistake, the short limits
    // end the wait soon and the role is not `First`.
    auto b_claim = single_instance::claim(Launch{{"velkor"}, "/"}, {.connect = 200ms, .answer = 200ms});
    ASSERT_TRUE(b_claim) << b_claim.error();
    EXPECT_EQ(b_claim->role, Role::First);
    EXPECT_NE(b_claim->listener->socket_path(), a_claim->listener->socket_path());
  }
}

TEST(SingleInstance, AnInstanceThatDoesNotTakeTheLaunchLeavesItUnreachable) {
  test::TempDir tmp;
  Env env(tmp.path());
  // Only the launches that are meant to fail or to be answered quickly use these limits; the
  // claims that become the instance keep the defaults.
  const single_instance::Timing quick{.connect = 300ms, .answer = 300ms, .receive = 300ms};

  {
    // Listening, but not serving yet: the launch waits in the queue, then gives up.
    auto first = single_instance::claim(Launch{{"velkor"}, "/"});
    ASSERT_TRUE(first && first->role == Role::First);
    // The kernel lets a client connect as soon as the socket listens, without an accept. So it is
    // the limit for the answer that runs out here, not the one for connecting.
    auto second = single_instance::claim(Launch{{"velkor", "--new-tab", "/a"}, "/"}, quick);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->role, Role::Unreachable);

    // Serving, but the launch is too large to be sent at all.
    Received got;
    first->listener->serve([&](const Launch& l) { got.add(l); });
    // One argument alone has `kMaxMessage` characters, so with the JSON around it the message is
    // certain to exceed the limit.
    Launch huge{{"velkor", std::string(single_instance::wire::kMaxMessage, 'x')}, "/"};
    auto refused = single_instance::claim(huge, quick);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->role, Role::Unreachable);
    // The handler refers to `got`, which is destroyed before `first`, so serving ends while `got`
    // still exists.
    first->listener->stop();
  }
  {
    // A handler that throws takes nothing; the door stays open for the next launch.
    auto first = single_instance::claim(Launch{{"velkor"}, "/"});
    ASSERT_TRUE(first && first->role == Role::First);
    bool thrown = false;
    Received got;
    first->listener->serve([&](const Launch& l) {
      if (!thrown) {
        thrown = true;
        throw std::runtime_error("broken");
      }
      got.add(l);
    });
    // The capture ends as soon as `claim` returns, so the listener has to write its warning before
    // it lets the failed launch go.
    testing::internal::CaptureStderr();
    auto broken = single_instance::claim(Launch{{"velkor", "a"}, "/"}, quick);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->role, Role::Unreachable);
    EXPECT_EQ(err, "Warning: a forwarded launch failed: broken\n");
    auto fine = single_instance::claim(Launch{{"velkor", "b"}, "/"}, quick);
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->role, Role::Forwarded);
    // Only the launch with "b" is counted; the one whose handler threw must not be delivered again
    // later.
    EXPECT_EQ(got.size(), 1u);
  }
}

TEST(SingleInstance, AnInstanceStillStartingIsWaitedForAndOneThatEndsIsReplaced) {
  test::TempDir tmp;
  Env env(tmp.path());
  // Asked for first because the lock file below is opened by hand and needs its folder to exist.
  auto dir = single_instance::private_dir();
  ASSERT_TRUE(dir) << dir.error();
  // Another process holds the lock but has no socket yet.
  int held = ::open((*dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  auto waiting = single_instance::claim(Launch{{"velkor"}, "/"}, {.connect = 200ms, .answer = 200ms});
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_EQ(waiting->role, Role::Unreachable);

  // That process ends while this launch waits: this launch becomes the instance.
  std::thread ends([&] {
    // Gives the claim below time to find the lock taken. Closing the only descriptor then releases
    // the lock.
    std::this_thread::sleep_for(100ms);
    ::close(held);
  });
  // Thirty seconds are far more than the 100 ms needed, so a slow machine does not fail the test.
  // The claim has to try the lock again while it waits, as no socket ever appears.
  auto taken = single_instance::claim(Launch{{"velkor"}, "/"}, {.connect = 30s, .answer = 1s});
  // Joined before the assertion: a failing `ASSERT` returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  ends.join();
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->role, Role::First);
}

TEST(SingleInstance, MessagesOutsideTheRulesAreDroppedUnanswered) {
  test::TempDir tmp;
  Env env(tmp.path());
  // The message that stops half way is ended only by this limit, because the client keeps its side
  // open. It must stay well below the ten seconds that `exchange_raw` waits.
  auto first = single_instance::claim(Launch{{"velkor"}, "/"}, {.receive = 300ms});
  ASSERT_TRUE(first && first->role == Role::First);
  Received got;
  first->listener->serve([&](const Launch& l) { got.add(l); });
  const auto& sock = first->listener->socket_path();

  // Only a header, with the length one above the limit and no body behind it: the refusal has to
  // come from the announced length alone.
  std::string too_long(4, '\0');
  auto over = static_cast<std::uint32_t>(single_instance::wire::kMaxMessage + 1);
  for (int i = 0; i < 4; ++i) too_long[i] = static_cast<char>((over >> (8 * (3 - i))) & 0xFF);
  // The last case keeps nine bytes: the header, which announces 29, and the first five of the
  // body. The other framed cases carry a correct length, so only their content can be the reason
  // for the refusal.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"announces more than the limit", too_long},
      {"announces nothing", framed("")},
      {"is no JSON", framed("{\"args\":")},
      {"is no object", framed("[\"velkor\"]")},
      {"has an argument that is no text", framed(R"({"args":["velkor",1],"cwd":"/"})")},
      {"has no working folder", framed(R"({"args":["velkor"]})")},
      {"stops half way", framed(R"({"args":["velkor"],"cwd":"/"})").substr(0, 9)},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(exchange_raw(sock, bytes), "");
  }
  EXPECT_EQ(got.size(), 0u);

  // The door still works, and a message of the right form is taken.
  EXPECT_EQ(exchange_raw(sock, framed(R"({"args":["velkor","x"],"cwd":"/"})")), "k");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.launches[0].args, (std::vector<std::string>{"velkor", "x"}));
}

TEST(SingleInstance, APeerOfAnotherUserIsNotHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // A folder every user can walk through, so that only the peer check stands in the way.
  char base[] = "/tmp/velkor-peer-XXXXXX";
  ASSERT_NE(::mkdtemp(base), nullptr);
  fs::path root(base);
  ::chmod(base, 0755);
  Env env(root);
  ::chmod(env.runtime.c_str(), 0755);
  auto first = single_instance::claim(Launch{{"velkor"}, "/"});
  ASSERT_TRUE(first && first->role == Role::First);
  Received got;
  first->listener->serve([&](const Launch& l) { got.add(l); });
  // The modes are widened only after the claim, since claiming closes the folder to 0700.
  // Connecting to a Unix socket needs write permission on it, hence 0666.
  fs::path sock = first->listener->socket_path();
  ::chmod(sock.parent_path().parent_path().c_str(), 0755);
  ::chmod(sock.parent_path().c_str(), 0755);
  ::chmod(sock.c_str(), 0666);

  // Everything the child needs is made before the fork: it only makes system calls.
  const std::string message = framed(R"({"args":["velkor","--new-tab","/evil"],"cwd":"/"})");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group is changed first: once the user is no longer root, the process may not change its
    // group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
    // The instance may close the connection before the message is even sent.
    if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) < 0) _exit(0);
    char c;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) _exit(4);
    // Closed unread, the connection ends or is reset; either way no answer came.
    _exit(::recv(fd, &c, 1, 0) > 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "0: closed unanswered, 1: answered, 2: no connection, 3: no user switch, 4: left open";
  EXPECT_EQ(got.size(), 0u);

  // The listener removes its socket file when it stops, so that happens before the folder is
  // deleted. The error code keeps a failed clean-up from throwing.
  first->listener->stop();
  std::error_code ec;
  fs::remove_all(root, ec);
}

TEST(SingleInstance, APrivateFolderThatIsNotOursIsRefused) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& runtime)> prepare;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"a file in the folder's place", [](const fs::path& rt) { test::write_file(rt / "velkor", "x"); },
       "is not a folder"},
      {"a link in the folder's place",
       [](const fs::path& rt) {
         // The link leads to a proper folder of the same user, so a check that followed links
         // would accept it. Only the link itself can be the reason for the refusal.
         fs::create_directory(rt / "elsewhere");
         fs::create_directory_symlink(rt / "elsewhere", rt / "velkor");
       },
       "is not a folder"},
      {"a folder of another user",
       [](const fs::path& rt) {
         fs::create_directory(rt / "velkor");
         if (::chown((rt / "velkor").c_str(), 65534, 65534) != 0) throw std::runtime_error("chown");
       },
       "belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a folder to another user needs root, so without it this case is left out and the
    // others still run.
    if (c.name == "a folder of another user" && ::geteuid() != 0) continue;
    test::TempDir tmp;
    Env env(tmp.path());
    c.prepare(env.runtime);
    auto r = single_instance::claim(Launch{{"velkor"}, "/"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }

  // One of ours that others could read is closed.
  test::TempDir tmp;
  Env env(tmp.path());
  fs::create_directory(env.runtime / "velkor");
  ::chmod((env.runtime / "velkor").c_str(), 0755);
  // A folder of the same user with a mode that is too open is not refused: the claim succeeds and
  // tightens 0755 to 0700.
  auto r = single_instance::claim(Launch{{"velkor"}, "/"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(mode_of(env.runtime / "velkor") & 0777, 0700u);
}

TEST(SingleInstance, ASocketPathTooLongForTheSystemIsAnError) {
  test::TempDir tmp;
  Env env(tmp.path());
  // A Linux socket address holds 108 bytes of path. These 100, "/velkor", the separator before the
  // private folder and "/instance.sock" already make 122, while a single name of 100 is still
  // valid for the file system.
  fs::path deep = env.runtime / std::string(100, 'd');
  fs::create_directories(deep);
  // Overrides the value set by `env`. Being declared later, it is destroyed first, so the
  // variables are given back in reverse order.
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", deep.c_str());
  auto r = single_instance::claim(Launch{{"velkor"}, "/"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("the socket path is too long"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace velkor
