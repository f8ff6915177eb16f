// Git on an SSH host through the command bridge, against the fixture's real sshd: repositories
// in the account's home, owned by it, with a bare origin whose hook logs each push. The server's
// log counts the command lines it ran ("Starting session: command").
#include <sys/stat.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "commands/git_cmd.h"
#include "commands/git_remote_cmd.h"
#include "git/git.h"
#include "git/git_repo.h"
#include "git_remote/git_remote.h"
#include "sftp/sftp_fixture.h"
#include "ssh/known_hosts.h"
#include "text/text.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Local git's isolated configuration first, then the application folder: both set
// XDG_CONFIG_HOME, and the known-hosts file must stay where the sessions look for it.
class Environment : public SshUnitEnvironment {
 public:
  void SetUp() override {
    install_git_environment();
    SshUnitEnvironment::SetUp();
  }
};
[[maybe_unused]] auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Environment);
[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

int count_lines(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) ++n;
  return n;
}

class RemoteGitTest : public SftpTest {
 protected:
  void SetUp() override {
    SftpTest::SetUp();
    if (!sshd) return;
    commands::git_remote::register_commands(f.table);
    f.shared->states.manage(cache);
    // Root inspects the account's repositories with local git.
    run_git_tool(".", {"config", "--global", "--replace-all", "safe.directory", "*"});
    write_file(sshd->home / ".gitconfig",
               "[user]\n\tname = Remote User\n\temail = remote@example.com\n[init]\n\tdefaultBranch = main\n"
               "[pull]\n\trebase = false\n[commit]\n\tgpgsign = false\n");
    chown_to_account(sshd->home / ".gitconfig");
  }

  // git as root in `dir`, failing the test when it fails; its trimmed output.
  std::string git(const fs::path& dir, const std::vector<std::string>& args) {
    auto r = run_git_tool(dir, args);
    EXPECT_EQ(r.code, 0) << fmt::format("git {} in {}: {}", fmt::join(args, " "), dir.string(), r.err);
    return std::string(text::trim(r.out));
  }
  // Everything in the work tree `dir`, committed as `message`.
  void commit_all(const fs::path& dir, const std::string& message) {
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-q", "-m", message});
  }
  void put(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    write_file(file, content);
  }
  void hook(const fs::path& repo_git_dir, const std::string& name, const std::string& body) {
    auto p = repo_git_dir / "hooks" / name;
    put(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }

  // "{name}.git" bare in the home with a pre-receive hook logging each push to "{name}.pushes",
  // and `rel` cloned from it with one commit pushed. Everything is the account's.
  fs::path repo(const std::string& rel, const std::string& name = "origin") {
    auto origin = sshd->home / (name + ".git");
    auto work = sshd->home / rel;
    fs::remove_all(origin);
    fs::remove_all(work);
    fs::remove_all(sshd->home / (name + ".pushes"));
    git(sshd->home, {"init", "-q", "--bare", "-b", "main", origin.string()});
    hook(origin, "pre-receive", fmt::format("echo push >> '{}.pushes'\n", (sshd->home / name).string()));
    fs::create_directories(work.parent_path());
    git(sshd->home, {"clone", "-q", origin.string(), work.string()});
    put(work / "README.md", "hello\n");
    commit_all(work, "first");
    git(work, {"push", "-q", "-u", "origin", "main"});
    fs::remove(sshd->home / (name + ".pushes"));
    chown_to_account(sshd->home);
    return work;
  }
  int pushes(const std::string& name = "origin") const { return count_lines(sshd->home / (name + ".pushes")); }

  // Command lines the server has started, from its log.
  int commands_run() const {
    std::ifstream in(sshd->log);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find("Starting session: command") != std::string::npos;
    return n;
  }
  int settled_commands() const {
    int last = -1;
    for (int i = 0; i < 50; ++i) {
      int now = commands_run();
      if (now == last) return now;
      last = now;
      std::this_thread::sleep_for(40ms);
    }
    return last;
  }

  Json remote(const std::string& repo_path, Json extra = Json::object()) const {
    return with(with(account(), {{"repoPath", repo_path}}), extra);
  }
  Result<Json> run(std::string_view name, const std::string& repo_path, Json extra = Json::object()) {
    return f.call(name, remote(repo_path, std::move(extra)));
  }
  Json status_args(const std::string& repo_path, std::int64_t id = 7) const {
    return remote(repo_path, {{"sshConnectionId", id}, {"sshConnectionName", "box"}});
  }
  Json request(const std::string& repo_path, std::int64_t id = 7, std::uint16_t port = 0) const {
    return {{"sshConnectionId", id},  {"sshConnectionName", "box"},
            {"host", "127.0.0.1"},    {"port", port ? port : sshd->port},
            {"username", sshd->user}, {"password", sshd->password},
            {"keyPath", nullptr},     {"remotePath", repo_path}};
  }
  void seed_cache() {
    git_remote::RemoteGitRepoStatus s;
    s.branch = "seed";
    cache->set(99, "/seed", s);
  }

  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::vector<std::chrono::milliseconds> pauses;
  std::shared_ptr<git_remote::RemoteGitCache> cache =
      std::make_shared<git_remote::RemoteGitCache>(git_remote::RemoteGitClock{
          [this] { return now; }, [this](std::chrono::milliseconds ms) { pauses.push_back(ms); }});
};

// ---- quoting ----------------------------------------------------------------------------------

TEST_F(RemoteGitTest, ShellCharactersReachGitAsTheyAre) {
  auto work = repo("r/a b'c");
  const std::string message = "it's \"quoted\" $(touch ~/pwned) `touch ~/pwned2` || touch ~/pwned3\nsecond line";
  put(work / "x.txt", "x\n");
  chown_to_account(work);
  auto r = run("remote_git_commit", "~/r/a b'c", {{"message", message}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(git(work, {"log", "-1", "--format=%B"}), message);
  for (auto name : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(fs::exists(sshd->home / name)) << name;
  // The same folder absolute, and a folder named like an option.
  auto log = run("remote_git_log", work.string());
  ASSERT_TRUE(log) << log.error();
  EXPECT_NE(log->get<std::string>().find("it's \"quoted\""), std::string::npos);
  repo("-dash");
  auto branches = run("remote_git_branch_list", "-dash");
  ASSERT_TRUE(branches) << branches.error();
  EXPECT_EQ(*branches, Json::array({"main"}));
}

// ---- exit status ------------------------------------------------------------------------------

TEST_F(RemoteGitTest, SuccessIsTheExitStatus) {
  auto work = repo("es");
  put(work / "a.txt", "a\n");
  commit_all(work, "local");
  chown_to_account(sshd->home);
  const int before = settled_commands();

  // push writes only to its error stream: still a success, run once.
  seed_cache();
  auto pushed = run("remote_git_push", "~/es");
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(git(sshd->home / "origin.git", {"rev-parse", "main"}), git(work, {"rev-parse", "HEAD"}));
  EXPECT_EQ(pushes(), 1);
  EXPECT_EQ(settled_commands(), before + 1);
  EXPECT_FALSE(cache->get(99, "/seed")) << "a push clears the status cache";

  git(work, {"branch", "side"});
  chown_to_account(work);
  auto switched = run("remote_git_switch_branch", "~/es", {{"branch", "side"}});
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(git(work, {"rev-parse", "--abbrev-ref", "HEAD"}), "side");

  // git commit with nothing to commit exits 1 and says so on its standard output.
  seed_cache();
  auto nothing = run("remote_git_commit", "~/es", {{"message", "empty"}});
  ASSERT_FALSE(nothing);
  EXPECT_NE(nothing.error().find("nothing to commit"), std::string::npos) << nothing.error();
  EXPECT_TRUE(cache->get(99, "/seed")) << "a failed commit keeps the cache";

  // 3 MiB on the error stream while the standard output waits: both are read as they come.
  hook(work / ".git", "pre-commit", "head -c 3145728 /dev/zero | tr '\\0' x >&2\n");
  put(work / "b.txt", "b\n");
  chown_to_account(work);
  auto loud = run("remote_git_commit", "~/es", {{"message", "loud hook"}});
  ASSERT_TRUE(loud) << loud.error().substr(0, 200) << "\n" << git(work, {"log", "--oneline", "-3"});
  EXPECT_EQ(git(work, {"log", "-1", "--format=%s"}), "loud hook");
}

TEST_F(RemoteGitTest, APushPastTheTimeoutFailsOnceAndIsNotRepeated) {
  auto work = repo("slow");
  hook(sshd->home / "origin.git", "pre-receive",
       fmt::format("echo push >> '{}'\nsleep 4\n", (sshd->home / "origin.pushes").string()));
  put(work / "a.txt", "a\n");
  commit_all(work, "slow");
  chown_to_account(sshd->home);
  // libssh2 times its calls in whole seconds: 2 s leaves the login's calls at least 1 s.
  sftp::SftpState quick(sftp::Timeouts{5000ms, 30000ms, 2000ms});
  sftp::Target target{"127.0.0.1", sshd->port, sshd->user, sshd->password, std::nullopt};
  const int before = settled_commands();
  auto r = git_remote::push(quick, *cache, target, "~/slow");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Read stdout failed: ")) << r.error();
  std::this_thread::sleep_for(4500ms);
  EXPECT_EQ(pushes(), 1);
  EXPECT_EQ(settled_commands(), before + 1);
}

// ---- sessions ---------------------------------------------------------------------------------

TEST_F(RemoteGitTest, ADeadCachedSessionIsReplacedOnceAndAStrangeHostKeyRunsNothing) {
  repo("dead");
  ASSERT_TRUE(run("remote_git_remote_url", "~/dead"));
  const int logins_before = settled_logins();
  const int commands_before = settled_commands();
  sshd->kill_connections();
  std::this_thread::sleep_for(200ms);
  auto url = run("remote_git_remote_url", "~/dead");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, (sshd->home / "origin.git").string());
  EXPECT_EQ(settled_logins(), logins_before + 1);
  EXPECT_EQ(settled_commands(), commands_before + 1);

  ASSERT_TRUE(sshd->start(Variant::HostKeyB));
  auto strange = run("remote_git_remote_url", "~/dead");
  ASSERT_FALSE(strange);
  EXPECT_TRUE(strange.error().starts_with("SSH host key mismatch for 127.0.0.1:")) << strange.error();
  EXPECT_EQ(settled_commands(), 0);
}

// The file read's own libssh connection: the first key it meets is recorded as the sessions
// record it (and the sessions trust the line), a dead cached connection is replaced once without
// running the command twice, and another key or another type is refused before any login.
TEST_F(RemoteGitTest, TheFileReadsConnectionIsTrustedAndReplacedAsTheSessionsAre) {
  std::filesystem::remove(ssh::known_hosts::path());
  put(sshd->home / "r.txt", "read me\n");
  chown_to_account(sshd->home);
  auto read = [&] { return f.call("remote_git_read_file", with(account(), {{"filePath", "~/r.txt"}})); };
  ASSERT_EQ(read().value_or("failed"), "read me\n");
  std::ifstream in(ssh::known_hosts::path());
  std::string recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(recorded.starts_with(fmt::format("[127.0.0.1]:{} ssh-ed25519 AAAA", sshd->port))) << recorded;
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 1) << recorded;
  repo("trusted");
  ASSERT_TRUE(run("remote_git_remote_url", "~/trusted")) << "the session trusts the line";

  const int logins_before = settled_logins();
  const int commands_before = settled_commands();
  sshd->kill_connections();
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(read().value_or("failed"), "read me\n");
  EXPECT_EQ(settled_logins(), logins_before + 1);
  EXPECT_EQ(settled_commands(), commands_before + 1);

  for (auto variant : {Variant::HostKeyB, Variant::EcdsaOnly}) {
    SCOPED_TRACE(static_cast<int>(variant));
    ASSERT_TRUE(sshd->start(variant));
    sshd->kill_connections();
    auto strange = read();
    ASSERT_FALSE(strange);
    EXPECT_TRUE(strange.error().starts_with(fmt::format("SSH host key mismatch for 127.0.0.1:{}: ", sshd->port)))
        << strange.error();
    EXPECT_EQ(settled_logins(), 0);
    EXPECT_EQ(settled_commands(), 0);
  }
  ASSERT_TRUE(sshd->start(Variant::Normal));
  EXPECT_EQ(read().value_or("failed"), "read me\n");
}

// ---- status -----------------------------------------------------------------------------------

// Staged, unstaged, untracked, renamed and conflicted files with awkward names, ahead 2 and
// behind 1: the host's status is the local status of the same folder, under dash and bash.
TEST_F(RemoteGitTest, StatusEqualsLocalStatusUnderDashAndBash) {
  auto work = repo("st");
  // In the common history, so that both sides change it and the merge leaves it "UU".
  put(work / "conflict.txt", "base\n");
  commit_all(work, "base");
  git(work, {"push", "-q"});
  auto other = sshd->home / "st-other";
  fs::remove_all(other);
  git(sshd->home, {"clone", "-q", (sshd->home / "origin.git").string(), other.string()});
  put(other / "conflict.txt", "theirs\n");
  commit_all(other, "theirs");
  git(other, {"push", "-q"});
  put(work / "conflict.txt", "ours\n");
  put(work / "old name.txt", "old\n");
  commit_all(work, "ours");
  put(work / "second.txt", "2\n");
  commit_all(work, "second");
  git(work, {"fetch", "-q"});
  EXPECT_NE(run_git_tool(work, {"merge", "-q", "origin/main"}).code, 0) << "the merge should conflict";
  git(work, {"mv", "old name.txt", "new name.txt"});
  put(work / "staged new.txt", "s\n");
  git(work, {"add", "staged new.txt"});
  put(work / "README.md", "changed\n");
  for (auto name : {"a b.txt", "\xC3\xA9.txt", "back\\slash.txt", "q\"uote.txt", "it's.txt"}) put(work / name, "u\n");
  fs::remove_all(other);
  chown_to_account(sshd->home);

  auto local = git::status(work.string());
  ASSERT_TRUE(local) << local.error();
  Json want_files = Json::array();
  for (const auto& file : local->files) {
    // Local letters: "U" untracked, "UU" conflicted; the panel's remote letters: "??" and "U".
    std::string letter = file.status == "U" ? "??" : file.status == "UU" ? "U" : file.status;
    bool staged = file.status == "UU" ? false : file.staged;
    want_files.push_back({{"path", file.path}, {"status", letter}, {"staged", staged}});
  }
  ASSERT_EQ(want_files.size(), 9u) << want_files.dump();
  EXPECT_EQ(local->ahead, 2);
  EXPECT_EQ(local->behind, 1);

  for (auto variant : {Variant::Dash, Variant::Normal}) {
    ASSERT_TRUE(sshd->start(variant));
    state->invalidate_session(sftp::session_key(sshd->user, "127.0.0.1", sshd->port));
    cache->invalidate_all();
    auto r = f.call("remote_git_status", status_args("~/st"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["files"], want_files) << "dash: " << (variant == Variant::Dash);
    EXPECT_EQ((*r)["branch"], local->branch);
    EXPECT_EQ((*r)["ahead"], 2);
    EXPECT_EQ((*r)["behind"], 1);
    EXPECT_EQ((*r)["repoName"], local->repo_name);
    // The origin is a path on the host: the repository is named after its folder.
    EXPECT_EQ((*r)["repoName"], "st");
    EXPECT_EQ((*r)["remotePath"], "~/st");
    EXPECT_EQ((*r)["isRemote"], true);
    EXPECT_TRUE((*r)["error"].is_null());
  }
}

TEST_F(RemoteGitTest, AFolderThatCannotBeEnteredIsNeverTheLoginFolder) {
  auto home = sshd->home;
  fs::remove_all(home / ".git");
  git(home, {"init", "-q"});
  put(home / "home-file.txt", "x\n");
  chown_to_account(home);
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove_all(p); }
  } cleanup{home / ".git"};

  auto at_home = f.call("remote_git_status", status_args("~"));
  ASSERT_TRUE(at_home) << at_home.error();
  EXPECT_NE((*at_home)["files"].dump().find("home-file.txt"), std::string::npos);

  for (auto variant : {Variant::Dash, Variant::Normal}) {
    ASSERT_TRUE(sshd->start(variant));
    state->invalidate_session(sftp::session_key(sshd->user, "127.0.0.1", sshd->port));
    cache->invalidate_all();
    auto r = f.call("remote_git_status", status_args("~/no such folder"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["files"], Json::array());
    EXPECT_EQ((*r)["branch"], "");
    ASSERT_TRUE((*r)["error"].is_string());
    EXPECT_NE((*r)["error"].get<std::string>().find("no such folder"), std::string::npos) << (*r)["error"];
    EXPECT_EQ((*r)["repoName"], "no such folder");
  }
}

// A panel that polls many folders (or one whose names change) for a day stored a record for
// each and never let one go: an expired record is dropped when it is looked up or when another
// is stored.
TEST_F(RemoteGitTest, TheCacheDropsExpiredRecords) {
  repo("c1");
  repo("c2", "o2");
  ASSERT_TRUE(f.call("remote_git_status", status_args("~/c1", 1)));
  ASSERT_TRUE(f.call("remote_git_status", status_args("~/c2", 2)));
  EXPECT_EQ(cache->size(), 2u);
  now += 31s;
  // Another connection's folder comes in: both old records go as it is stored.
  ASSERT_TRUE(f.call("remote_git_status", status_args("~/c1", 3)));
  EXPECT_EQ(cache->size(), 1u);
  now += 31s;
  EXPECT_FALSE(cache->get(3, "~/c1"));
  EXPECT_EQ(cache->size(), 0u) << "an expired record is dropped when it is looked up";
  // The batch stores through the same door.
  auto batch = f.call("remote_git_status_batch", {{"repos", Json::array({request("~/c1", 4), request("~/c2", 5)})}});
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(cache->size(), 2u);
  now += 31s;
  ASSERT_TRUE(f.call("remote_git_status_batch", {{"repos", Json::array({request("~/c2", 6)})}}));
  EXPECT_EQ(cache->size(), 1u);
}

// A repository on the host may name programs in its configuration as well: the status script,
// the reads and the diffs start none of them; the user's commit still runs its hook.
TEST_F(RemoteGitTest, ReadsStartNoneOfTheProgramsTheRepositoryNames) {
  auto work = repo("progs");
  const auto marker = sshd->home / "progs.ran";
  const auto prog = sshd->home / "prog.sh";
  put(prog, fmt::format("#!/bin/sh\necho \"$*\" >> '{}'\ncat\n", marker.string()));
  fs::permissions(prog, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  put(work / ".gitattributes", "*.dat diff=evil\n");
  put(work / "b.dat", "one\n");
  commit_all(work, "data");
  const std::string hash = git(work, {"rev-parse", "HEAD"});
  hook(work / ".git", "post-index-change", fmt::format("echo hook post-index-change >> '{}'\n", marker.string()));
  hook(work / ".git", "pre-commit", fmt::format("echo hook pre-commit >> '{}'\n", marker.string()));
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"core.fsmonitor", prog.string()},
                                                        {"diff.evil.textconv", prog.string() + " textconv"},
                                                        {"diff.external", prog.string() + " external"}}) {
    git(work, {"config", key, value});
  }
  put(work / "b.dat", "two\n");
  chown_to_account(sshd->home);
  fs::remove(marker);

  struct ReadCase {
    const char* cmd;
    Json extra;
  };
  const std::vector<ReadCase> reads = {
      {"remote_git_status", {{"sshConnectionId", 1}, {"sshConnectionName", "box"}}},
      {"remote_git_diff", {{"filePath", "b.dat"}}},
      {"remote_git_commit_diff", {{"hash", hash}, {"filePath", "b.dat"}}},
      {"remote_git_commit_detail", {{"hash", hash}}},
      {"remote_git_show", {{"filePath", "b.dat"}}},
      {"remote_git_log_detail", Json::object()},
      {"remote_git_branch_list", Json::object()},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.cmd);
    auto r = run(c.cmd, "~/progs", c.extra);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
    fs::remove(marker);
  }
  auto diff = run("remote_git_diff", "~/progs", {{"filePath", "b.dat"}});
  ASSERT_TRUE(diff) << diff.error();
  EXPECT_NE(diff->get<std::string>().find("-one\n+two"), std::string::npos) << *diff;

  auto committed = run("remote_git_commit", "~/progs", {{"message", "mine"}});
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_NE(read_file(marker).find("hook pre-commit"), std::string::npos);
}

TEST_F(RemoteGitTest, TheCacheAnswersFor30SecondsAndTheBatchIsPaced) {
  repo("cached");
  int before = settled_commands();
  auto first = f.call("remote_git_status", status_args("~/cached"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(settled_commands(), before + 1) << "one script, one channel";
  now += 29s;
  EXPECT_EQ(f.call("remote_git_status", status_args("~/cached")).value(), *first);
  EXPECT_EQ(settled_commands(), before + 1);
  now += 1s;
  ASSERT_TRUE(f.call("remote_git_status", status_args("~/cached")));
  EXPECT_EQ(settled_commands(), before + 2);
  ASSERT_TRUE(run("remote_git_push", "~/cached"));
  ASSERT_TRUE(f.call("remote_git_status", status_args("~/cached")));
  EXPECT_EQ(settled_commands(), before + 4) << "the push, then the script again";

  repo("b1", "o1");
  repo("b2", "o2");
  cache->invalidate_all();
  pauses.clear();
  before = settled_commands();
  auto batch = f.call("remote_git_status_batch",
                      {{"repos", Json::array({request("~/cached"), request("~/b1"), request("~/b2")})}});
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_EQ(batch->size(), 3u);
  EXPECT_EQ((*batch)[1]["remotePath"], "~/b1");
  EXPECT_EQ((*batch)[2]["repoName"], "b2");
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{100ms, 100ms}));
  EXPECT_EQ(settled_commands(), before + 3);

  // The bridge's array form of a request; a cached first entry still pauses before the second.
  pauses.clear();
  Json as_array = Json::array();
  const Json as_object = request("~/b2");
  for (const auto& member : as_object.items()) as_array.push_back(member.value());
  auto mixed = f.call("remote_git_status_batch", {{"repos", Json::array({request("~/cached"), as_array})}});
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_EQ((*mixed)[1], (*batch)[2]);
  EXPECT_TRUE(pauses.empty()) << "both were cached";

  // A closed port: a failure record at once, no retry, nothing cached.
  pauses.clear();
  auto refused = f.call("remote_git_status_batch", {{"repos", Json::array({request("~/x", 8, 1)})}});
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_TRUE((*refused)[0]["error"].get<std::string>().starts_with("Failed to connect: ")) << (*refused)[0];
  EXPECT_TRUE(pauses.empty());
  EXPECT_FALSE(cache->get(8, "~/x"));

  // The single status falls back to separate runs, fails each once, and keeps its failure record
  // for the cache's lifetime.
  Json closed = status_args("~/x", 9);
  closed["port"] = 1;
  auto single = f.call("remote_git_status", closed);
  ASSERT_TRUE(single) << single.error();
  EXPECT_TRUE((*single)["error"].get<std::string>().starts_with("Failed to connect: ")) << *single;
  EXPECT_EQ((*single)["files"], Json::array());
  EXPECT_EQ((*single)["repoName"], "x");
  auto kept = cache->get(9, "~/x");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->error, (*single)["error"].get<std::string>());
}

// ---- options from outside ---------------------------------------------------------------------

TEST_F(RemoteGitTest, ValuesFromOutsideAreNeverOptions) {
  auto work = repo("inj");
  put(work / "main.txt", "committed\n");
  commit_all(work, "file named like a branch");
  git(work, {"branch", "main.txt"});
  put(work / "main.txt", "changed\n");
  chown_to_account(sshd->home);
  const int before = settled_commands();
  const std::pair<std::string, Json> refused[] = {
      {"remote_git_switch_branch", {{"branch", "-f"}}},
      {"remote_git_switch_branch", {{"branch", "--orphan=x"}}},
      {"remote_git_commit_detail", {{"hash", "--output=~/x"}}},
      {"remote_git_commit_diff", {{"hash", "--output=~/x"}, {"filePath", "main.txt"}}},
  };
  for (const auto& [name, extra] : refused) {
    auto r = run(name, "~/inj", extra);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(
        r.error().starts_with(name == "remote_git_switch_branch" ? "Invalid branch name: " : "Invalid commit hash: "))
        << r.error();
  }
  EXPECT_EQ(settled_commands(), before) << "nothing ran";
  EXPECT_FALSE(fs::exists(sshd->home / "x"));
  // A NUL would cut the remote line or break its session: refused as the argument is read.
  const std::string nul("a\0b", 3);
  const std::pair<std::string, Json> with_nul[] = {
      {"remote_git_switch_branch", {{"branch", nul}}},
      {"remote_git_commit", {{"message", nul}}},
      {"remote_git_commit_detail", {{"hash", nul}}},
      {"remote_git_show", {{"filePath", nul}}},
  };
  for (const auto& [name, extra] : with_nul) {
    auto r = run(name, "~/inj", extra);
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().find("without NUL bytes"), std::string::npos) << r.error();
  }
  auto in_repo = run("remote_git_log", nul, Json::object());
  ASSERT_FALSE(in_repo);
  EXPECT_NE(in_repo.error().find("a path without NUL bytes"), std::string::npos) << in_repo.error();
  EXPECT_EQ(settled_commands(), before) << "nothing ran";

  // A branch named like a modified file: the branch is checked out, the change stays.
  auto sw = run("remote_git_switch_branch", "~/inj", {{"branch", "main.txt"}});
  ASSERT_TRUE(sw) << sw.error();
  EXPECT_EQ(read_file(work / "main.txt"), "changed\n");
  EXPECT_EQ(git(work, {"rev-parse", "--abbrev-ref", "HEAD"}), "main.txt");

  auto d = run("remote_git_diff", "~/inj", {{"filePath", "--output=~/y"}});
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(*d, "");
  EXPECT_FALSE(fs::exists(sshd->home / "y"));
  EXPECT_FALSE(fs::exists(work / "~" / "y"));
  // A file deleted from the work tree shows its deletion.
  fs::remove(work / "README.md");
  auto gone = run("remote_git_diff", "~/inj", {{"filePath", "README.md"}});
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_NE(gone->get<std::string>().find("-hello"), std::string::npos) << *gone;
}

// ---- sync -------------------------------------------------------------------------------------

TEST_F(RemoteGitTest, SyncPushesOnlyAfterAPull) {
  auto work = repo("sy");
  put(work / "a.txt", "a\n");
  commit_all(work, "a");
  chown_to_account(sshd->home);
  seed_cache();
  auto both = run("remote_git_sync", "~/sy");
  ASSERT_TRUE(both) << both.error();
  const auto outputs = both->get<std::string>();
  EXPECT_EQ(std::count(outputs.begin(), outputs.end(), '\n'), 1) << outputs;
  EXPECT_EQ(pushes(), 1);
  EXPECT_FALSE(cache->get(99, "/seed"));

  // Another clone changes the same line: the rebase stops on a conflict and nothing is pushed.
  auto other = sshd->home / "sy-other";
  fs::remove_all(other);
  git(sshd->home, {"clone", "-q", (sshd->home / "origin.git").string(), other.string()});
  put(other / "a.txt", "theirs\n");
  git(other, {"commit", "-q", "-am", "theirs"});
  git(other, {"push", "-q"});
  put(work / "a.txt", "ours\n");
  git(work, {"commit", "-q", "-am", "ours"});
  chown_to_account(sshd->home);
  fs::remove(sshd->home / "origin.pushes");
  seed_cache();
  auto conflict = run("remote_git_sync", "~/sy");
  ASSERT_FALSE(conflict);
  EXPECT_TRUE(conflict.error().starts_with("Pull: ")) << conflict.error();
  EXPECT_EQ(conflict.error().find("\nPush: "), std::string::npos);
  EXPECT_EQ(pushes(), 0);
  EXPECT_FALSE(cache->get(99, "/seed")) << "cleared in every case";
  fs::remove_all(other);
}

// ---- history equals local ---------------------------------------------------------------------

TEST_F(RemoteGitTest, HistoryEqualsTheLocalCommands) {
  auto work = repo("hist");
  git(work, {"checkout", "-q", "-b", "side"});
  put(work / "side  two  blanks.txt", "side\n");
  commit_all(work, "side || with bars");
  git(work, {"checkout", "-q", "main"});
  std::string binary("\x00\x01\x02\xFF", 4);
  put(work / "bin.dat", binary);
  put(work / "README.md", "hello\nworld\n");
  commit_all(work, "binary");
  git(work, {"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  chown_to_account(sshd->home);

  commands::git::register_commands(f.table);
  auto local = [&](std::string_view name, Json args) {
    args["dir"] = work.string();
    auto r = f.call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : Json();
  };
  auto remote_answer = [&](std::string_view name, Json extra) {
    auto r = run(name, "~/hist", extra);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : Json();
  };
  EXPECT_EQ(remote_answer("remote_git_log_detail", Json::object()), local("git_log_detail", Json::object()));
  for (auto rev : {"HEAD", "HEAD^2", "HEAD^1"}) {
    std::string hash = git(work, {"rev-parse", rev});
    EXPECT_EQ(remote_answer("remote_git_commit_detail", {{"hash", hash}}), local("git_commit_detail", {{"hash", hash}}))
        << rev;
  }
  const std::pair<std::string, std::string> diffs[] = {
      {"HEAD^1", "bin.dat"}, {"HEAD^1", "README.md"}, {"HEAD^2", "side  two  blanks.txt"}};
  for (const auto& [rev, path] : diffs) {
    std::string hash = git(work, {"rev-parse", rev});
    auto there = remote_answer("remote_git_commit_diff", {{"hash", hash}, {"filePath", path}});
    auto here = local("git_commit_diff", {{"hash", hash}, {"filePath", path}});
    EXPECT_EQ(text::trim(there.get<std::string>()), here.get<std::string>()) << path;
    EXPECT_FALSE(there.get<std::string>().empty()) << path;
  }
  auto graph = remote_answer("remote_git_log_graph", {{"maxCount", 2}});
  const auto lines = graph.get<std::string>();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '*'), 2) << lines;
}

// ---- reads, detection, scan -------------------------------------------------------------------

TEST_F(RemoteGitTest, ReadsDetectionAndScan) {
  auto base = sshd->home / "scan";
  fs::remove_all(base);
  auto sub = [&](const std::string& rel) { git(sshd->home, {"init", "-q", (base / rel).string()}); };
  sub("");
  sub("b-repo");
  sub("a repo");
  sub(".hidden");
  sub("plain/nested");
  fs::create_directories(base / "linked");
  put(base / "linked" / ".git", "gitdir: /nowhere\n");
  chown_to_account(sshd->home);
  const std::vector<std::string> want{base.string(), (base / "a repo").string(), (base / "b-repo").string()};
  auto scan = [&](const std::string& b) {
    auto r = f.call("remote_scan_repos", with(account(), {{"basePath", b}}));
    EXPECT_TRUE(r) << r.error();
    return r ? r->get<std::vector<std::string>>() : std::vector<std::string>{};
  };
  EXPECT_EQ(scan(base.string() + "/"), want);
  EXPECT_EQ(scan("/" + base.string() + "//"), want);
  EXPECT_EQ(scan("scan"), (std::vector<std::string>{"scan", "scan/a repo", "scan/b-repo"}));
  EXPECT_EQ(scan("scan//b-repo///"), std::vector<std::string>{"scan/b-repo"});
  EXPECT_EQ(scan("~/scan"), std::vector<std::string>{}) << "a tilde is taken literally";
  auto odd = sshd->home / "o'dd\\base";
  fs::remove_all(odd);
  git(sshd->home, {"init", "-q", (odd / "in").string()});
  chown_to_account(sshd->home);
  EXPECT_EQ(scan(odd.string()), std::vector<std::string>{(odd / "in").string()});
  EXPECT_EQ(scan(sshd->home.string() + "//o'dd\\base///"), std::vector<std::string>{(odd / "in").string()});
  scan("");  // the root folder, scanned without a failure

  put(sshd->home / "x y'z", "quoted name\n");
  put(sshd->home / "latin1.txt", "caf\xE9\n");
  chown_to_account(sshd->home);
  auto read = [&](const std::string& p) { return f.call("remote_git_read_file", with(account(), {{"filePath", p}})); };
  EXPECT_EQ(read("~/x y'z").value(), "quoted name\n");
  EXPECT_EQ(read((sshd->home / "x y'z").string()).value(), "quoted name\n");
  EXPECT_EQ(read("~/missing").value(), "");
  auto latin = read("~/latin1.txt");
  ASSERT_FALSE(latin);
  EXPECT_TRUE(latin.error().starts_with("Read failed: ")) << latin.error();
  // The text comes in pieces and is checked piece by piece: a bad byte far into the file, and a
  // character cut by the file's end, fail as a bad first byte does.
  const std::string wide(1u << 20, 'a');
  for (const auto& [name, content] :
       {std::pair{"late.txt", wide + "\xF0\x9D\x84\x9E\xFF" + wide}, std::pair{"cut.txt", wide + "\xE2\x82"}}) {
    SCOPED_TRACE(name);
    put(sshd->home / name, content);
    chown_to_account(sshd->home);
    auto bad = read(std::string("~/") + name);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Read failed: stream did not contain valid UTF-8");
  }

  auto work = repo("rd");
  fs::create_directories(work / "deep" / "er");
  put(work / "uncommitted.txt", "u\n");
  chown_to_account(sshd->home);
  auto detect = [&](const std::string& p) { return f.call("remote_git_detect", with(account(), {{"path", p}})); };
  EXPECT_EQ(detect("~/rd").value(), true);
  EXPECT_EQ(detect("~/rd/deep/er").value(), true);
  EXPECT_FALSE(detect("~/no-such-folder"));
  auto shown = run("remote_git_show", "~/rd", {{"filePath", "README.md"}});
  EXPECT_EQ(shown.value(), "hello\n");
  EXPECT_FALSE(run("remote_git_show", "~/rd", {{"filePath", "uncommitted.txt"}}));
  EXPECT_EQ(run("remote_git_branch_list", "~/rd").value(), Json::array({"main"}));
}

std::string sha256(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

// A file read whole, through the answer written in place of its buffer: 100 MB of text whose
// characters of one to four bytes, quotes, backslashes and control characters fall across every
// boundary of the channel's packets and the reads' blocks (lines of an odd 49 bytes); and one byte
// over the cap, which fails without leaving the account unusable.
TEST_F(RemoteGitTest, LargeFilesAreReadWholeAndTheCapHolds) {
  const std::string line = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E \"quoted\" back\\slash\ttab \x01 \x7f end!\r\n";
  ASSERT_EQ(line.size() % 2, 1u);
  std::string content;
  constexpr std::size_t kBig = 100'000'000;
  content.reserve(kBig);
  while (content.size() + line.size() <= kBig) content += line;
  content.append(kBig - content.size(), 'x');
  put(sshd->home / "big.txt", content);
  const std::string want = sha256(content);
  content = std::string();
  const auto over = sshd->home / "over.bin";
  { std::ofstream(over).put('\0'); }
  fs::resize_file(over, git_remote::kMaxReadFile + 1);
  chown_to_account(sshd->home);

  auto read = [&](const std::string& p) { return f.call("remote_git_read_file", with(account(), {{"filePath", p}})); };
  {
    auto big = read("~/big.txt");
    ASSERT_TRUE(big) << big.error();
    ASSERT_TRUE(big->is_string());
    EXPECT_EQ(big->get_ref<const std::string&>().size(), kBig);
    EXPECT_EQ(sha256(big->get_ref<const std::string&>()), want);
  }
  auto too_big = read(over.string());
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), fmt::format("Read failed: more than {} bytes", git_remote::kMaxReadFile));
  EXPECT_EQ(read("~/missing").value_or("failed"), "") << "a missing file, on the next session";
  fs::remove(sshd->home / "big.txt");
  fs::remove(over);
}

}  // namespace
}  // namespace velkor::test
