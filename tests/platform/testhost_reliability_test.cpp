// velkor-testhost driven from outside as a page drives it, with real files: a damaged settings
// database, reads of files that never end, messages nested or wide without bound, text cut
// inside an emoji, and what start-up makes of the application folder.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "platform/testhost_client.h"
#include "support/proc.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HostProcess;
using test::WsClient;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A real settings file with one row, made by SQLite itself.
std::string real_database(const fs::path& scratch) {
  sqlite3* db = nullptr;
  sqlite3_open(scratch.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at DATETIME);"
               "INSERT INTO settings (key, value) VALUES ('language', 'de');",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return test::read_file(scratch);
}

// The host's descriptor count once it has stayed the same for half a second (at most 10 s).
std::optional<std::size_t> settled_fd_count(pid_t pid) {
  std::optional<std::size_t> last;
  auto since = std::chrono::steady_clock::now();
  for (auto until = since + 10s; std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
    auto n = test::open_fd_count(pid);
    if (!n) return std::nullopt;
    if (n != last) last = n, since = std::chrono::steady_clock::now();
    else if (std::chrono::steady_clock::now() - since >= 500ms) break;
  }
  return last;
}

struct Page {
  std::unique_ptr<WsClient> ws;
  WsClient* operator->() const { return ws.get(); }
};

Page open_page(const HostProcess& host, const std::string& label = "main") {
  auto ws = WsClient::connect(host.port(), "/ipc?token=" + host.token() + "&label=" + label);
  EXPECT_TRUE(ws) << ws.error();
  return Page{ws ? std::move(*ws) : nullptr};
}

// The reply to `id` among the next messages, as the page's bridge would settle its call.
Result<Json> reply_to(WsClient& page, std::uint64_t id, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto frame =
        page.read(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!frame) return fail(frame.error());
    if (frame->binary) continue;
    auto m = Json::parse(frame->data);
    if (m.value("t", "") == "reply" && m.value("id", std::uint64_t{0}) == id) return m;
  }
  return fail("no reply in time");
}

TEST(TesthostReliability, ADamagedDatabaseFailsEverySaveAndIsLeftAsItWas) {
  test::TempDir scratch;
  std::string real = real_database(scratch / "real.db");
  std::mt19937 rng(14);
  std::string random(8192, '\0');
  for (auto& c : random) c = static_cast<char>(rng());
  std::string bad_header = real;
  bad_header.replace(0, 15, "SQLite format 2");

  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: a folder in the file's place
  };
  const std::vector<Case> cases = {
      {"text file", std::string("settings, one per line\nlanguage=de\n")},
      {"random bytes", random},
      {"truncated", real.substr(0, 1000)},
      {"bad header", bad_header},
      {"folder", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    fs::path file = tmp / "Velkor/velkor.db";
    fs::create_directories(file.parent_path());
    if (c.bytes) test::write_file(file, *c.bytes);
    else fs::create_directory(file);

    auto host = HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
    ASSERT_TRUE(host) << host.error();
    auto page = open_page(**host);
    ASSERT_TRUE(page.ws);
    // The database's own text, so the interface can say what is wrong; never a success that
    // is gone at the next start.
    EXPECT_EQ(page->call("save_setting", {{"key", "language"}, {"value", "fr"}}).error(), "no such table: settings");
    EXPECT_EQ(page->call("get_setting", {{"key", "language"}}).error(), "no such table: settings");
    auto ssh = page->call("save_ssh_connection",
                          {{"name", "box"}, {"host", "h"}, {"port", 22}, {"username", "u"}, {"authType", "password"}});
    ASSERT_FALSE(ssh) << ssh->dump();
    EXPECT_EQ(ssh.error(), "no such table: ssh_connections");
    ASSERT_TRUE((*host)->stop(SIGTERM));

    if (c.bytes) {
      EXPECT_EQ(test::read_file(file), *c.bytes);
    } else {
      EXPECT_TRUE(fs::is_directory(file));
      EXPECT_TRUE(fs::is_empty(file));
    }
    for (const char* side : {"velkor.db-journal", "velkor.db-wal"}) EXPECT_FALSE(fs::exists(file.parent_path() / side));
  }
}

TEST(TesthostReliability, ReadsOfFilesThatNeverEndAreRefusedAtOnce) {
  test::TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  test::write_file(tmp / "hostname", "box\n");
  auto host = HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
  ASSERT_TRUE(host) << host.error();
  auto page = open_page(**host);
  ASSERT_TRUE(page.ws);
  ASSERT_TRUE(page->call("app_platform", Json::object()));
  auto rss_before = test::resident_bytes((*host)->pid());
  ASSERT_TRUE(rss_before);

  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/dev/zero", "Failed to read file: not a regular file"},
      {(tmp / "fifo").string(), "Failed to read file: not a regular file"},
      // Cut at the NUL, this would name the file above; it is refused whole.
      {(tmp / "hostname").string() + std::string("\0.png", 5),
       "invalid args `path` for command `git_read_file`: invalid value: string \"" + (tmp / "hostname").string() +
           "\\u0000.png\", expected a path without NUL bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto started = std::chrono::steady_clock::now();
    auto r = page->call("git_read_file", {{"path", c.path}});
    // Within a second, asserted with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_FALSE(r) << r->dump().substr(0, 100);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(page->call("git_read_file", {{"path", (tmp / "hostname").string()}}).value(), "box\n");
  auto rss_after = test::resident_bytes((*host)->pid());
  ASSERT_TRUE(rss_after);
  EXPECT_LT(*rss_after, *rss_before + 32 * 1024 * 1024) << "before " << *rss_before << ", after " << *rss_after;
  ASSERT_TRUE((*host)->stop(SIGTERM));
}

TEST(TesthostReliability, HugeMessagesAreAnsweredWhileOtherPagesAreServed) {
  test::TempDir tmp;
  auto host = HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
  ASSERT_TRUE(host) << host.error();
  auto page = open_page(**host);
  auto other = open_page(**host, "velkor-2");
  ASSERT_TRUE(page.ws && other.ws);

  const std::size_t n = 100000;
  std::string deep = std::string(n, '[') + std::string(n, ']');
  std::string wide = "{";
  for (std::size_t i = 0; i < n; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  wide += "}";
  struct Case {
    std::uint64_t id;
    std::string text;
    const char* error;
  };
  const std::vector<Case> cases = {
      {901, R"({"t":"invoke","id":901,"cmd":"save_setting","args":{"key":"k","value":)" + deep + "}}",
       "the message nests deeper than 512 levels"},
      {902, R"({"t":"invoke","id":902,"cmd":"plugin:event|emit","args":{"event":"e","payload":)" + deep + "}}",
       "the message nests deeper than 512 levels"},
      {903, R"({"t":"invoke","id":903,"cmd":"save_setting","args":)" + wide + "}",
       "the message has an object of more than 10000 members"},
  };
  for (const auto& c : cases) page->send_text(c.text);
  // Sent right behind them, from another page: it is answered too.
  EXPECT_EQ(other->call("save_setting", {{"key", "other"}, {"value", "1"}}), Json(nullptr));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = reply_to(*page.ws, c.id);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["ok"], false);
    EXPECT_EQ((*r)["error"], c.error);
  }
  // The page that sent them is still served, and nothing of theirs ran.
  EXPECT_EQ(page->call("get_setting", {{"key", "k"}}).value(), nullptr);

  // JSON.stringify writes a text cut between the halves of an emoji as a lone surrogate escape.
  page->send_text(R"({"t":"invoke","id":904,"cmd":"save_setting","args":{"key":"cut","value":"ok \ud83d"}})");
  auto cut = reply_to(*page.ws, 904);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ((*cut)["ok"], true) << *cut;
  EXPECT_EQ(page->call("get_setting", {{"key", "cut"}}).value(), "ok \xEF\xBF\xBD");

  auto status = (*host)->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
}

TEST(TesthostReliability, SilentConnectionsAtTheUsualDescriptorLimitDoNotKeepThePageOut) {
  test::TempDir tmp;
  auto host = HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
  ASSERT_TRUE(host) << host.error();
  pid_t pid = (*host)->pid();
  rlimit usual{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &usual), 0);
  usual.rlim_cur = 1024;
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &usual, nullptr), 0);
  auto since = std::chrono::steady_clock::now();
  std::vector<test::RawConnection> silent;
  for (int i = 0; i < 1100; ++i) {
    auto c = test::RawConnection::connect((*host)->port());
    ASSERT_TRUE(c) << i << ": " << c.error();
    silent.push_back(std::move(*c));
  }
  auto page = open_page(**host);
  ASSERT_TRUE(page.ws);
  EXPECT_EQ(page->call("app_platform", Json::object()).value(), "linux");
  auto in_use = test::open_fd_count(pid);
  ASSERT_TRUE(in_use);
  EXPECT_LT(*in_use, 512u);
  std::size_t still_open = 0;
  for (auto& c : silent) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(since + 30s - std::chrono::steady_clock::now());
    still_open += c.closed_within(std::max(left, 0ms)) ? 0 : 1;
  }
  EXPECT_EQ(still_open, 0u);
  EXPECT_EQ(page->call("app_platform", Json::object()).value(), "linux");
  ASSERT_TRUE((*host)->stop(SIGTERM));
}

TEST(TesthostReliability, OutOfDescriptorsTheHostWaitsQuietlyAndServesThePageOnceSomeFree) {
  test::TempDir tmp;
  auto host = HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
  ASSERT_TRUE(host) << host.error();
  pid_t pid = (*host)->pid();
  // Start-up work still running beside the ready line (a child's pipes, a file being read) holds
  // descriptors for a moment; the room is counted from the host at rest, or it is never used up.
  auto in_use = settled_fd_count(pid);
  ASSERT_TRUE(in_use);
  // Room for a few connections only; more idle ones than that arrive, so accepting fails with
  // "too many open files" while the rest wait in the listen backlog.
  constexpr std::size_t kRoom = 12;
  rlimit low{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &low), 0);
  low.rlim_cur = *in_use + kRoom;
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);
  std::vector<test::RawConnection> idle;
  for (std::size_t i = 0; i < kRoom + 8; ++i) {
    auto c = test::RawConnection::connect((*host)->port());
    ASSERT_TRUE(c) << c.error();
    idle.push_back(std::move(*c));
  }
  // The idle connections hold their descriptors until their admission time-out (5 s). A descriptor
  // that was still busy when the room was counted may close since, so the host can run out one
  // short of the limit: once its count stops rising with connections still waiting, the limit
  // comes down to the count, and the next accept fails for certain.
  std::size_t most = 0, last = 0;
  auto steady_since = std::chrono::steady_clock::now();
  for (auto until = steady_since + 4s; most < low.rlim_cur && std::chrono::steady_clock::now() < until;) {
    std::size_t n = test::open_fd_count(pid).value_or(0);
    most = std::max(most, n);
    if (n != last) last = n, steady_since = std::chrono::steady_clock::now();
    else if (std::chrono::steady_clock::now() - steady_since >= 300ms && n > *in_use && n < low.rlim_cur) {
      low.rlim_cur = n;
      ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);
    }
    if (most < low.rlim_cur) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(most, low.rlim_cur) << "at rest " << *in_use;

  // A spinning accept loop would use the better part of a second; waiting on a timer, next to none.
  auto cpu_before = test::cpu_time(pid);
  std::this_thread::sleep_for(1s);
  auto cpu_after = test::cpu_time(pid);
  ASSERT_TRUE(cpu_before && cpu_after);
  EXPECT_LT(*cpu_after - *cpu_before, 250ms);

  // Once the idle connections' admission time runs out their descriptors are free, and the page
  // waiting in the backlog behind the last of them is taken and answered.
  auto page = open_page(**host);
  ASSERT_TRUE(page.ws);
  EXPECT_EQ(page->call("app_platform", Json::object()).value(), "linux");
  for (auto& c : idle) EXPECT_TRUE(c.closed_within(10s));
  ASSERT_TRUE((*host)->stop(SIGTERM));
}

TEST(TesthostReliability, APageThatStopsReadingIsClosedAndTheHostsMemoryStaysBounded) {
  test::TempDir tmp;
  auto host = HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
  ASSERT_TRUE(host) << host.error();
  auto stuck = open_page(**host);
  auto emitter = open_page(**host, "velkor-2");
  ASSERT_TRUE(stuck.ws && emitter.ws);
  ASSERT_TRUE(stuck->call("plugin:event|listen", {{"event", "flood"}, {"target", {{"kind", "Any"}}}, {"handler", 1}}));
  ASSERT_TRUE(emitter->call("app_platform", Json::object()));
  auto rss_before = test::resident_bytes((*host)->pid());
  ASSERT_TRUE(rss_before);

  // 400 MiB of events for a page that never reads again; the host holds at most 128 MiB for it.
  constexpr int kEvents = 200;
  const std::string payload(2u << 20, 'x');
  std::size_t peak = *rss_before;
  for (int i = 0; i < kEvents; ++i) {
    auto r = emitter->call("plugin:event|emit", {{"event", "flood"}, {"payload", payload}});
    ASSERT_TRUE(r) << i << ": " << r.error();
    if (auto rss = test::resident_bytes((*host)->pid())) peak = std::max(peak, *rss);
  }
  EXPECT_LT(peak, *rss_before + (192u << 20)) << "before " << *rss_before << ", peak " << peak;

  auto [received, end] = stuck->read_until_end(20s);
  EXPECT_NE(end, "no message in time");
  EXPECT_LT(received, kEvents);
  EXPECT_EQ(emitter->call("get_setting", {{"key", "k"}}).value(), nullptr);
  auto again = open_page(**host);
  ASSERT_TRUE(again.ws);
  EXPECT_EQ(again->call("app_platform", Json::object()).value(), "linux");
  ASSERT_TRUE((*host)->stop(SIGTERM));
}

TEST(TesthostReliability, StartUpClosesTheApplicationFolderAndClearsInterruptedSaves) {
  test::TempDir tmp;
  fs::path app = tmp / "Velkor";
  mode_t old_mask = ::umask(022);
  auto restore = std::shared_ptr<void>(nullptr, [old_mask](void*) { ::umask(old_mask); });

  auto first = HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(mode_of(app), 0700u);
  EXPECT_EQ(mode_of(app / "velkor.db"), 0600u);
  ASSERT_TRUE((*first)->stop(SIGTERM));

  // What an older version left under the same umask, and a credential save killed between
  // making its temporary file and renaming it.
  fs::permissions(app, static_cast<fs::perms>(0755));
  fs::permissions(app / "velkor.db", static_cast<fs::perms>(0644));
  std::vector<std::string> leftovers = {"keystore.json.a1B2c3", "keystore.json.ZZZZZZ", ".known_hosts.x9Y8z7"};
  std::vector<std::string> kept = {"keystore.json",         "keystore.json.bak", "keystore.json.a1B2c",
                                   "keystore.json.a1B2c3d", "other.json.a1B2c3", ".keystore.json.a1B2c3"};
  for (const auto& name : leftovers) test::write_file(app / name, R"({"dev.velkor.tarnix":{"k":"secret"}})");
  for (const auto& name : kept) test::write_file(app / name, "{}");
  fs::create_directory(app / "keystore.json.Dir123");

  auto second = HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(mode_of(app), 0700u);
  EXPECT_EQ(mode_of(app / "velkor.db"), 0600u);
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(app / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(app / name)) << name;
  EXPECT_TRUE(fs::is_directory(app / "keystore.json.Dir123"));
  auto page = open_page(**second);
  ASSERT_TRUE(page.ws);
  ASSERT_TRUE(page->call("save_setting", {{"key", "language"}, {"value", "de"}}));
  EXPECT_EQ(test::read_setting_row(app / "velkor.db", "language").value(), "de");
  ASSERT_TRUE((*second)->stop(SIGTERM));
}

}  // namespace
}  // namespace velkor
