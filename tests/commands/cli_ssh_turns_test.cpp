// Headless turns on an SSH host and their stop, through the dispatcher against the fixture's real
// sshd: the stand-in agent under each program name in the account's ~/.local/bin, told where to
// log and what to replay by the server (SetEnv), under the account's dash and then its bash.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "bridge/bridge_fixture.h"
#include "cli_sessions/cli_sessions.h"
#include "commands/cli_sessions_cmd.h"
#include "sftp/sftp.h"
#include "ssh/unit_env.h"
#include "platform/testhost_client.h"
#include "support/fake_agent_log.h"
#include "support/poll_until.h"
#include "support/proc.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace velkor::test {
namespace {

[[maybe_unused]] auto* const kDb = ::testing::AddGlobalTestEnvironment(new SshUnitEnvironment);
[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

namespace fs = std::filesystem;
namespace engine = velkor::cli_sessions;
using namespace std::chrono_literals;
using Variant = Sshd::Variant;

const fs::path kStreams = VELKOR_AGENT_STREAMS;
const fs::path kGoldens = VELKOR_TURN_GOLDENS;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A clock the test moves, for the generation cache, which lives as long as the process: one for
// every test, so that a later test never starts before an answer an earlier one kept.
struct TestClock {
  static inline std::shared_ptr<std::chrono::steady_clock::time_point> at =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  void advance(std::chrono::seconds s) const { *at += s; }
  engine::RemoteGenCache::Clock fn() const {
    return [at = at] { return *at; };
  }
};

class SshTurns : public ::testing::Test {
 protected:
  void start(Variant v) {
    sshd = Sshd::get();
    // The server is started again only for another variant: each start is a chance for a loaded
    // machine to keep its banner waiting.
    const std::vector<std::string> env = {"FAKE_LOG=" + log().string(), "FAKE_SCENARIO=" + scenario_file().string()};
    if (sshd->variant != v || sshd->session_env != env || !started_once) {
      sshd->session_env = env;
      auto started = sshd->start(v);
      ASSERT_TRUE(started) << started.error();
      started_once = true;
    }
    const auto bin = sshd->home / ".local/bin";
    fs::remove_all(bin);
    fs::create_directories(bin);
    fs::copy_file(VELKOR_FAKE_AGENT, bin / "fake-agent", fs::copy_options::overwrite_existing);
    fs::permissions(bin / "fake-agent", fs::perms(0755));
    for (const char* name : {"claude", "codex", "opencode", "cline", "copilot", "muse", "agy"}) {
      fs::create_symlink("fake-agent", bin / name);
    }
    fs::remove_all(sshd->home / ".opencode");
    fs::remove_all(sshd->home / ".cache");
    fs::remove(log());
    set_scenario("");
    own(sshd->home);
    f.shared->states.manage(SshUnitEnvironment::state);
    f.shared->states.manage(state);
    commands::cli_sessions::register_commands(f.table);
    engine::RemoteTurnServices services;
    services.now = clock.fn();
    services.policy = [] { return engine::ToolPolicy{}; };
    commands::cli_sessions::set_remote_turn_services(services);
  }
  void TearDown() override {
    commands::cli_sessions::set_remote_turn_services({});
    for (pid_t g : outside_) ::kill(-g, SIGKILL);
    for (pid_t g : outside_) stop_child(g);
  }

  fs::path log() const { return Sshd::get()->home / "fake.log"; }
  fs::path scenario_file() const { return Sshd::get()->home / "scenario"; }
  fs::path run_dir() const { return sshd->home / ".cache/velkor/run"; }

  void own(const fs::path& p) const {
    auto r = run_program({"/bin/chown", "-R", sshd->user + ":" + sshd->user, p.string()});
    ASSERT_EQ(r.status, 0) << r.output;
  }
  // A file of the account's, in folders of the account's (made below its home).
  void write_owned(const fs::path& p, const std::string& content) const {
    const auto top = *fs::relative(p, sshd->home).begin();
    fs::create_directories(p.parent_path());
    write_file(p, content);
    own(sshd->home / top);
  }
  void set_scenario(const std::string& text) const { write_owned(scenario_file(), text); }

  Json account() const {
    return {{"host", "127.0.0.1"}, {"port", sshd->port}, {"username", sshd->user}, {"password", sshd->password}};
  }
  Result<Json> turn(const Json& extra) {
    Json args = account();
    args["path"] = "";
    args["message"] = "list the folder";
    for (auto& [k, v] : extra.items()) args[k] = v;
    return f.call("cli_continue_session_ssh", args);
  }
  Result<Json> stop(const std::string& request_id, const Json& extra = Json::object()) {
    Json args = account();
    args["requestId"] = request_id;
    for (auto& [k, v] : extra.items()) args[k] = v;
    return f.call("cli_stop_session_ssh", args);
  }
  std::vector<FakeAgentCall> calls() const { return read_fake_agent_calls(log()); }

  // A `sleep` of the account in a group of its own, which no stop may reach.
  pid_t outside_sleep() {
    const pid_t g = spawn({"/usr/sbin/runuser", "-u", sshd->user, "--", "/bin/sleep", "601"}, {}, -1, -1);
    outside_.push_back(g);
    pid_t found = 0;
    EXPECT_TRUE(poll_until(
        [&] {
          for (const auto& p : all_proc_stats()) {
            if (p.pgrp == g && command_line(p.pid) == "/bin/sleep 601 ") found = p.pid;
          }
          return found != 0;
        },
        kEventBound));
    return found;
  }
  static bool alive(pid_t pid) {
    auto s = proc_stat(pid);
    return s && s->state != 'Z';
  }

  static inline bool started_once = false;
  Sshd* sshd = nullptr;
  BridgeFixture f;
  std::shared_ptr<sftp::SftpState> state = std::make_shared<sftp::SftpState>();
  TestClock clock;
  std::vector<pid_t> outside_;
};

// Each test once under dash and once under bash, the shells that read the remote line.
class SshTurnsBothShells : public SshTurns, public ::testing::WithParamInterface<Variant> {
 protected:
  void SetUp() override {
    VELKOR_NEED_SSHD();
    start(GetParam());
  }
};

class SshTurnsBash : public SshTurns {
 protected:
  void SetUp() override {
    VELKOR_NEED_SSHD();
    start(Variant::Normal);
  }
};

// ---- The remote line -----------------------------------------------------------------------

constexpr std::string_view kPrefix =
    "export PATH=\"$HOME/.opencode/bin:$HOME/.local/bin:$HOME/.bun/bin:$HOME/bin:$PATH\"; ";

// The line as the host's shell reads it: the turn in the background on /dev/null, a watcher of
// the channel's input that ends it once that input ends, and the turn's own status.
std::string tied(const std::string& body, const std::string& on_hangup) {
  return "exec 3<&0; { " + body + "; } </dev/null 3<&- & a=$!; (while read -r x; do :; done; trap '' TERM; " +
         on_hangup + ") <&3 >/dev/null 2>&1 & w=$!; exec 3<&-; wait $a; s=$?; kill $w 2>/dev/null; exit $s";
}
const std::string kPlainHangup = "pkill -TERM -P $a; kill -TERM $a; sleep 0.3; pkill -KILL -P $a; kill -KILL $a";

TEST(RemoteTurnLine, Golden) {
  const std::vector<std::string> args = {"exec", "it's"};
  EXPECT_EQ(kPrefix.size(), 83u);
  EXPECT_EQ(engine::remote_turn_line("codex", args, "/srv/a b", std::nullopt),
            tied(std::string(kPrefix) + "cd '/srv/a b' && exec 'codex' 'exec' 'it'\\''s'", kPlainHangup));
  EXPECT_EQ(engine::remote_turn_line("codex", args, "", std::nullopt),
            tied(std::string(kPrefix) + "exec 'codex' 'exec' 'it'\\''s'", kPlainHangup));
  // Cline keeps its sessions itself, with no hub of its own left running on the host.
  EXPECT_EQ(engine::remote_turn_line("cline", {"--json", "--", "hi "}, "/srv", std::nullopt),
            tied(std::string(kPrefix) +
                     "export CLINE_SESSION_BACKEND_MODE='local'; cd '/srv' && exec 'cline' '--json' '--' 'hi '",
                 kPlainHangup));
  const std::string file = "\"$HOME/.cache/velkor/run/vk_abc_1-2.pid\"";
  // Every process of the turn carries its marker.
  const std::string mark = "export VELKOR_RUN_MARK='abc_1-2'; ";
  const std::string group =
      "echo g > " + file + "; echo $$ >> " + file + "; " + mark + std::string(kPrefix) + "'codex' 'exec' 'it'\\''s'";
  const std::string plain = "echo p > " + file + "; echo $$ >> " + file + "; " + mark + std::string(kPrefix) +
                            "exec 'codex' 'exec' 'it'\\''s'";
  EXPECT_EQ(
      engine::remote_turn_line("codex", args, "", std::string("a/b c_1-2")),
      tied("mkdir -p -m 700 \"$HOME/.cache/velkor/run\" && if command -v setsid >/dev/null 2>&1; then setsid sh -c " +
               text::shell_quote(group) + "; else sh -c " + text::shell_quote(plain) + "; fi; rm -f " + file,
           engine::remote_stop_script("abc_1-2")));
}

TEST(RunMarker, Table) {
  const std::string letters100(100, 'q');
  const std::pair<std::string, std::string> cases[] = {
      {"", "run"},
      {"...", "run"},
      {"a/b c_1-2", "abc_1-2"},
      {"req-1.2/3", "req-123"},
      {"äöü", "run"},
      {letters100, std::string(80, 'q')},
      {"$(id);`x`", "idx"},
  };
  for (const auto& [id, marker] : cases) EXPECT_EQ(engine::run_marker(id), marker) << id;
}

// Each request id's turn runs, answers, and leaves no pid file; without one nothing is written.
TEST_P(SshTurnsBothShells, EachMarkerRuns) {
  set_scenario("hello\n");
  const std::optional<std::string> ids[] = {std::nullopt, "", "...", "a/b c_1-2", std::string(100, 'z')};
  for (const auto& id : ids) {
    SCOPED_TRACE(id.value_or("<absent>"));
    Json extra{{"agent", "codex"}};
    if (id) extra["requestId"] = *id;
    auto r = turn(extra);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Json::parse(R"([{"kind":"assistant","content":"hello","tool":null,"success":null}])"));
    const auto c = calls();
    ASSERT_FALSE(c.empty());
    // The login folder: no cd.
    EXPECT_EQ(c.back().cwd, sshd->home.string());
    std::error_code ec;
    EXPECT_FALSE(fs::exists(run_dir() / ("vk_" + engine::run_marker(id.value_or(""))) += ".pid", ec));
    // Without a request id the line is not wrapped: nothing is written on the host.
    if (!id) EXPECT_FALSE(fs::exists(sshd->home / ".cache", ec));
  }
  // Only a turn with a request id makes the folder, private.
  struct stat st {};
  ASSERT_EQ(::stat(run_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Every character a shell reads reaches the agent as it was, in a folder of the same kind.
TEST_P(SshTurnsBothShells, MessageAndFolderReachTheAgentUnchanged) {
  fs::remove("/tmp/pwned");
  const std::string message =
      "it's \"q\" $(touch /tmp/pwned) `touch /tmp/pwned` back\\slash\nline two; touch /tmp/pwned";
  const fs::path folder = sshd->home / "a b'c";
  fs::create_directories(folder);
  own(folder);
  set_scenario("done\n");
  for (bool wrapped : {false, true}) {
    SCOPED_TRACE(wrapped);
    fs::remove(log());
    Json extra{{"agent", "codex"}, {"path", folder.string()}, {"message", message}};
    if (wrapped) extra["requestId"] = "q-1";
    auto r = turn(extra);
    ASSERT_TRUE(r) << r.error();
    const auto c = calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].name, "codex");
    EXPECT_EQ(c[0].cwd, folder.string());
    ASSERT_FALSE(c[0].args.empty());
    EXPECT_EQ(c[0].args.back(), message);
    EXPECT_EQ(c[0].args.front(), "exec");
    EXPECT_FALSE(fs::exists("/tmp/pwned"));
  }
}

// ---- Recorded streams ------------------------------------------------------------------------

Json golden_reply(const std::string& agent) {
  const auto golden = Json::parse(read_all(kGoldens / (agent + ".golden.json")), nullptr, false);
  return golden.is_object() ? golden["reply"] : Json();
}

TEST_P(SshTurnsBothShells, RecordedStreamsAnswerAsTheLocalTurn) {
  const std::pair<const char*, const char*> agents[] = {
      {"claude", "claude.jsonl"}, {"opencode", "opencode.jsonl"}, {"cline", "cline.jsonl"},
      {"muse", "muse.jsonl"},     {"copilot", "copilot.jsonl"},   {"antigravity", "antigravity.jsonl"},
  };
  for (const auto& [agent, stream] : agents) {
    SCOPED_TRACE(agent);
    set_scenario(read_all(kStreams / stream));
    auto r = turn({{"agent", agent}, {"requestId", std::string("turn-") + agent}});
    ASSERT_TRUE(r) << r.error();
    const Json want = golden_reply(agent);
    ASSERT_TRUE(want.is_array());
    EXPECT_EQ(*r, want) << r->dump(1);
  }
  // A text agent's whole output, trimmed, is one answer.
  set_scenario("  hello  \n\nworld\n");
  auto r = turn({{"agent", "codex"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json::parse(R"([{"kind":"assistant","content":"hello  \n\nworld","tool":null,"success":null}])"));
}

TEST_P(SshTurnsBothShells, OutputWithoutAnAnswer) {
  struct Case {
    const char* name;
    const char* agent;
    std::string scenario;
    Result<std::string> want;  // the one answer's text, or the failure
  };
  const Case cases[] = {
      {"silent", "claude", "", fail("(no output)")},
      {"usage only", "claude",
       R"({"type":"result","usage":{"input_tokens":5}})"
       "\n",
       fail("(no output)")},
      {"blank tool", "claude",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Read","input":{}}]}})"
       "\n",
       fail("(no output)")},
      {"stderr only", "codex", "@stderr   it broke  \n@exit 2\n", fail("it broke")},
      {"stderr beside an answer", "codex", "answer\n@stderr warn\n", std::string("answer")},
      {"a byte that is not UTF-8", "codex", "@bytes hel\\xfflo\\x0a\nrest\n", std::string("hel\xEF\xBF\xBDlo\nrest")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_scenario(c.scenario);
    auto r = turn({{"agent", c.agent}});
    if (!c.want) {
      ASSERT_FALSE(r) << r->dump();
      EXPECT_EQ(r.error(), c.want.error());
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u) << r->dump();
    EXPECT_EQ((*r)[0]["content"], *c.want);
  }
}

// The page learns the session a turn continued or made, as the one step event before the answer:
// the id the output names, the one given, or, for a text agent (Codex), the session that
// appeared in the folder's list during the turn; never an old session of the folder.
TEST_P(SshTurnsBothShells, TheTurnNamesItsSession) {
  const auto announced = [&](const std::string& request_id) {
    std::vector<std::string> ids;
    for (const auto& e : f.sink->events("cli-continue-step")) {
      if (e.payload.value("requestId", "") != request_id) continue;
      EXPECT_EQ(e.payload["op"], "session") << e.payload.dump();
      ids.push_back(e.payload.value("sessionId", ""));
    }
    return ids;
  };
  using Ids = std::vector<std::string>;
  // A JSON agent's own id, with no list asked of the host.
  set_scenario(read_all(kStreams / "claude.jsonl"));
  ASSERT_TRUE(turn({{"agent", "claude"}, {"requestId", "s-claude"}}));
  EXPECT_EQ(announced("s-claude"), Ids{"e19cdde4-b13d-49d2-a9ce-78de53c1f833"});
  set_scenario(read_all(kStreams / "opencode.jsonl"));
  ASSERT_TRUE(turn({{"agent", "opencode"}, {"requestId", "s-open"}}));
  EXPECT_EQ(announced("s-open"), Ids{"ses_a"});
  // A continued session is named as it was given; without a request id nothing is sent.
  set_scenario("hello\n");
  ASSERT_TRUE(turn({{"agent", "codex"}, {"requestId", "s-given"}, {"sessionId", "old-1"}}));
  EXPECT_EQ(announced("s-given"), Ids{"old-1"});
  const auto before = f.sink->events("cli-continue-step").size();
  ASSERT_TRUE(turn({{"agent", "claude"}}));
  EXPECT_EQ(f.sink->events("cli-continue-step").size(), before);

  // Codex prints no id: the session file it wrote in the folder's list, not the older one.
  const fs::path folder = sshd->home / "work";
  fs::create_directories(folder);
  own(folder);
  fs::remove_all(sshd->home / ".codex");
  const fs::path sessions = sshd->home / ".codex/sessions/2026/01/02";
  const auto rollout = [&](const std::string& id) {
    return sessions / ("rollout-2026-01-02T10-00-00-" + id + ".jsonl");
  };
  const std::string head = "{\"type\":\"session_meta\",\"payload\":{\"cwd\":\"" + folder.string() + "\"}}\n";
  write_owned(rollout("0199-old"), head);
  fs::last_write_time(rollout("0199-old"), fs::file_time_type::clock::now() - std::chrono::hours(1));
  write_owned(sshd->home / "new.jsonl", head);
  const auto made = rollout("0199-new");
  // The stand-in writes the session as it answers, as Codex does.
  set_scenario("@spawn cp " + (sshd->home / "new.jsonl").string() + " " + made.string() + "\n@sleep 1\nhello\n");
  ASSERT_TRUE(turn({{"agent", "codex"}, {"path", folder.string()}, {"requestId", "s-codex"}}));
  EXPECT_EQ(announced("s-codex"), Ids{"0199-new"});
  // A turn that made no session names none, though the folder has sessions.
  set_scenario("hello\n");
  ASSERT_TRUE(turn({{"agent", "codex"}, {"path", folder.string()}, {"requestId", "s-none"}}));
  EXPECT_EQ(announced("s-none"), Ids{});
}

TEST_P(SshTurnsBothShells, RefusalsAndUnknownAgents) {
  // A key the host does not know: the login's own text.
  TempDir keys;
  const auto key = keys.path() / "stranger";
  ASSERT_EQ(run_program({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()}).status, 0);
  auto refused = turn({{"agent", "codex"}, {"keyPath", key.string()}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Key auth failed: ")) << refused.error();
  // No argument list: refused before any connection, the key as lower-cased.
  auto unknown = turn({{"agent", "Nothing"}, {"host", "example.invalid"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Headless continue not supported for nothing");
  auto port = turn({{"agent", "codex"}, {"port", 70000}});
  ASSERT_FALSE(port);
  EXPECT_TRUE(port.error().starts_with("invalid args `port`")) << port.error();
}

// ---- OpenCode's generation on the host -------------------------------------------------------

TEST_P(SshTurnsBothShells, GenerationProbe) {
  // An opencode that answers --version from a file, logging the call, and is the stand-in
  // otherwise.
  write_owned(
      sshd->home / ".opencode/bin/opencode",
      "#!/bin/sh\nif [ \"$1\" = --version ]; then printf 'probe\\n' >> \"$HOME/probes\"; cat \"$HOME/version\"; "
      "exit 0; fi\nexec \"$HOME/.local/bin/opencode\" \"$@\"\n");
  fs::permissions(sshd->home / ".opencode/bin/opencode", fs::perms(0755));
  fs::remove(sshd->home / "probes");
  set_scenario("{\"type\":\"text\",\"part\":{\"type\":\"text\",\"text\":\"hi\"}}\n");
  const fs::path folder = sshd->home / "proj";
  fs::create_directories(folder);
  own(folder);
  const auto probes = [&] {
    auto text = read_all(sshd->home / "probes");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  const auto passes_dir = [&] {
    const auto c = calls();
    return !c.empty() && std::find(c.back().args.begin(), c.back().args.end(), "--dir") != c.back().args.end();
  };
  struct Case {
    const char* version;
    bool dir;
  };
  const Case cases[] = {{"opencode 2.0.1\n", false}, {"1.2.3\n", true}, {"", true}, {"10.4\n", false}};
  int expected_probes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    clock.advance(61s);
    write_owned(sshd->home / "version", c.version);
    auto r = turn({{"agent", "opencode"}, {"path", folder.string()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(probes(), ++expected_probes);
    EXPECT_EQ(passes_dir(), c.dir);
  }
  // Within 60 s the answer is kept; "build" never asks.
  clock.advance(59s);
  write_owned(sshd->home / "version", "1.0.0\n");
  ASSERT_TRUE(turn({{"agent", "opencode"}, {"path", folder.string()}}));
  EXPECT_FALSE(passes_dir());
  clock.advance(120s);
  ASSERT_TRUE(turn({{"agent", "build"}, {"path", folder.string()}}));
  EXPECT_EQ(probes(), expected_probes);
  EXPECT_TRUE(passes_dir());

  // The same program installed from the npm package, which names its version in its
  // package.json: read there, no probe, whatever the program would answer.
  const fs::path package = sshd->home / ".opencode/lib/node_modules/opencode-ai";
  fs::create_directories(package / "bin");
  fs::rename(sshd->home / ".opencode/bin/opencode", package / "bin/opencode");
  fs::create_symlink("../lib/node_modules/opencode-ai/bin/opencode", sshd->home / ".opencode/bin/opencode");
  write_owned(sshd->home / "version", "2.0.0\n");
  const Case packaged[] = {{"{\n  \"name\": \"opencode-ai\",\n  \"version\": \"1.18.33\"\n}\n", true},
                           {"{\"name\":\"opencode-ai\",\"version\":\"2.0.1\"}", false}};
  for (const auto& c : packaged) {
    SCOPED_TRACE(c.version);
    clock.advance(61s);
    write_owned(package / "package.json", c.version);
    ASSERT_TRUE(turn({{"agent", "opencode"}, {"path", folder.string()}}));
    EXPECT_EQ(probes(), expected_probes);
    EXPECT_EQ(passes_dir(), c.dir);
  }
}

// A NUL in the prompt ends the host's command line, which the server then refuses ("Failed
// waiting for channel success"): the turn is refused before anything reaches the host.
TEST_F(SshTurnsBash, APromptHoldingANulIsRefusedBeforeTheHostIsAsked) {
  set_scenario("hello\n");
  const int commands_before = sshd->settled_commands();
  const int logins_before = sshd->settled_logins();
  for (const char* agent : {"codex", "claude", "opencode", "cline", "agy"}) {
    SCOPED_TRACE(agent);
    auto r = turn({{"agent", agent}, {"message", std::string("keep\0this", 9)}, {"requestId", "nul-ssh"}});
    ASSERT_FALSE(r) << r->dump();
    EXPECT_EQ(r.error(), "The prompt holds a NUL character, which no agent can be given");
  }
  EXPECT_TRUE(calls().empty()) << "an agent ran";
  EXPECT_EQ(sshd->settled_commands(), commands_before);
  EXPECT_EQ(sshd->settled_logins(), logins_before);
  EXPECT_TRUE(f.sink->events("cli-continue-step").empty());
  // Without its NUL the prompt is a turn on the host.
  auto ok = turn({{"agent", "codex"}, {"message", "keepthis"}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(calls().size(), 1u);
}

// ---- Silence and a lost link -----------------------------------------------------------------

// An agent quiet for longer than the cached session's bound (60 s) still answers, and the
// cached session serves others meanwhile.
TEST_F(SshTurnsBash, LongSilenceIsWaitedOut) {
  set_scenario("@sleep 65\nlate answer\n");
  auto pending = std::async(std::launch::async, [&] { return turn({{"agent", "codex"}}); });
  ASSERT_TRUE(poll_until([&] { return !calls().empty(); }, kEventBound));
  auto other =
      engine::ssh_exec(*state, {"127.0.0.1", sshd->port, sshd->user, sshd->password, std::nullopt}, "echo free");
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(*other, "free\n");
  auto r = pending.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0]["content"], "late answer");
}

TEST_F(SshTurnsBash, ALostLinkEndsTheTurn) {
  set_scenario("@sleep 600\n");
  auto pending = std::async(std::launch::async, [&] { return turn({{"agent", "codex"}}); });
  ASSERT_TRUE(poll_until([&] { return !calls().empty(); }, kEventBound));
  sshd->kill_connections();
  ASSERT_EQ(pending.wait_for(kEventBound), std::future_status::ready);
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Read stdout failed: ")) << r.error();
}

// ---- The stop --------------------------------------------------------------------------------

class SshStops : public SshTurns, public ::testing::WithParamInterface<Variant> {
 protected:
  void SetUp() override {
    VELKOR_NEED_SSHD();
    start(GetParam());
  }
};

// The stop from a second connection ends the agent and what it started, nothing else; the turn
// answers what came before, and the pid file goes.
TEST_P(SshStops, AStopEndsTheTurnAndOnlyIt) {
  const bool group_mode = GetParam() != Variant::NoSetsid;
  set_scenario("working\n@spawn sleep 600\n@sleep 600\n");
  const std::string id = "a/b c_1-2";
  const fs::path file = run_dir() / "vk_abc_1-2.pid";
  auto pending = std::async(std::launch::async, [&] { return turn({{"agent", "codex"}, {"requestId", id}}); });
  pid_t pid = 0;
  std::string mode;
  // The agent has started its grandchild and waits.
  std::vector<pid_t> agent_tree;
  ASSERT_TRUE(poll_until(
      [&] {
        std::istringstream in(read_all(file));
        std::string p;
        if (!(in >> mode >> p)) return false;
        pid = std::stoi(p);
        agent_tree.clear();
        int sleeps = 0;
        for (const auto& s : all_proc_stats()) {
          const bool inside = group_mode ? s.pgrp == pid : (s.pid == pid || s.ppid == pid);
          if (!inside || s.state == 'Z') continue;
          agent_tree.push_back(s.pid);
          sleeps += command_line(s.pid) == "sleep 600 ";
        }
        return sleeps == 2;
      },
      kEventBound));
  EXPECT_EQ(mode, group_mode ? "g" : "p");
  const pid_t bystander = outside_sleep();

  auto stopped = stop(id);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, true);
  EXPECT_TRUE(poll_until([&] { return std::none_of(agent_tree.begin(), agent_tree.end(), alive); }, 5s));
  if (group_mode) EXPECT_TRUE(live_group_members(pid).empty());
  EXPECT_TRUE(alive(bystander));
  ASSERT_EQ(pending.wait_for(kEventBound), std::future_status::ready);
  auto r = pending.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0]["content"], "working");
  EXPECT_TRUE(poll_until([&] { return !fs::exists(file); }, kEventBound));
}

// What the application's exit does for turns on SSH hosts: each running one with a request id is
// stopped there as its stop would, so that its agent does not run on after the application.
TEST_F(SshTurnsBash, TheExitStopsTurnsStillRunning) {
  EXPECT_EQ(commands::cli_sessions::stop_remote_turns(8s), 0u);
  set_scenario("working\n@spawn sleep 600\n@sleep 600\n");
  const fs::path file = run_dir() / "vk_at-exit.pid";
  auto pending = std::async(std::launch::async, [&] { return turn({{"agent", "codex"}, {"requestId", "at-exit"}}); });
  pid_t pid = 0;
  std::vector<pid_t> agent_tree;
  ASSERT_TRUE(poll_until(
      [&] {
        std::istringstream in(read_all(file));
        std::string mode, p;
        if (!(in >> mode >> p)) return false;
        pid = std::stoi(p);
        agent_tree.clear();
        int sleeps = 0;
        for (const auto& s : all_proc_stats()) {
          if (s.pgrp != pid || s.state == 'Z') continue;
          agent_tree.push_back(s.pid);
          sleeps += command_line(s.pid) == "sleep 600 ";
        }
        return sleeps == 2;
      },
      kEventBound));
  const pid_t bystander = outside_sleep();
  EXPECT_EQ(commands::cli_sessions::stop_remote_turns(8s), 1u);
  EXPECT_TRUE(poll_until([&] { return std::none_of(agent_tree.begin(), agent_tree.end(), alive); }, 5s));
  EXPECT_TRUE(alive(bystander));
  ASSERT_EQ(pending.wait_for(kEventBound), std::future_status::ready);
  auto r = pending.get();
  ASSERT_TRUE(r) << r.error();
  // Its entry went with it.
  EXPECT_EQ(commands::cli_sessions::stop_remote_turns(8s), 0u);
}

INSTANTIATE_TEST_SUITE_P(Shells, SshStops, ::testing::Values(Variant::Dash, Variant::Normal, Variant::NoSetsid),
                         [](const auto& info) {
                           return info.param == Variant::Dash     ? "dash"
                                  : info.param == Variant::Normal ? "bash"
                                                                  : "no_setsid";
                         });

TEST_P(SshTurnsBothShells, StopsThatSignalNothing) {
  const pid_t bystander = outside_sleep();
  // No pid file.
  auto none = stop("nothing-here");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, true);
  // Files the turn never wrote.
  fs::remove("/tmp/x");
  for (const std::string planted : {"1\n", "", "12 34\n", "$(touch /tmp/x)\n", "g\n1\n", "p\n0\n", "g\n-1\n"}) {
    SCOPED_TRACE(planted);
    write_owned(run_dir() / "vk_plant.pid", planted);
    auto r = stop("plant");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, true);
    EXPECT_FALSE(fs::exists(run_dir() / "vk_plant.pid"));
    EXPECT_TRUE(alive(bystander));
    EXPECT_FALSE(fs::exists("/tmp/x"));
  }
  // A turn that ended by itself took its file along: a later stop finds nothing, whatever now
  // has the number it had.
  set_scenario("quick\n");
  ASSERT_TRUE(turn({{"agent", "codex"}, {"requestId", "ended"}}));
  EXPECT_FALSE(fs::exists(run_dir() / "vk_ended.pid"));
  auto late = stop("ended");
  ASSERT_TRUE(late) << late.error();
  EXPECT_TRUE(alive(bystander));
  // A wrong password: the login's text, nothing run.
  write_owned(run_dir() / "vk_pw.pid", "g\n" + std::to_string(bystander) + "\n");
  auto refused = stop("pw", {{"password", "wrong"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Password auth failed: ")) << refused.error();
  EXPECT_TRUE(alive(bystander));
  EXPECT_TRUE(fs::exists(run_dir() / "vk_pw.pid"));
}

// The application killed while its turn works on the host (velkor-testhost, SIGKILL): the host
// sees the connection go, and the agent and what it started end there, with a request id (its
// pid file) and without one; a bystander of the account runs on.
TEST_P(SshTurnsBothShells, AKilledApplicationLeavesNoTurnOnTheHost) {
  const pid_t bystander = outside_sleep();
  // A duration no other test uses: tests beside it count and kill their own "sleep 600"s.
  set_scenario("working\n@spawn sleep 643\n@sleep 643\n");
  const auto agent_sleeps = [&] {
    std::vector<pid_t> out;
    for (const auto& p : all_proc_stats()) {
      if (p.state != 'Z' && command_line(p.pid) == "sleep 643 ") out.push_back(p.pid);
    }
    return out;
  };
  for (const std::optional<std::string> id : {std::optional<std::string>("killed-1"), std::optional<std::string>()}) {
    SCOPED_TRACE(id.value_or("<no request id>"));
    TempDir config;
    auto host = HostProcess::start(VELKOR_TESTHOST_BIN, {}, config.path());
    ASSERT_TRUE(host) << host.error();
    auto page = WsClient::connect((*host)->port(), "/ipc?token=" + (*host)->token());
    ASSERT_TRUE(page) << page.error();
    Json args = account();
    args["path"] = "";
    args["message"] = "list the folder";
    args["agent"] = "codex";
    if (id) args["requestId"] = *id;
    auto pending = std::async(std::launch::async, [&] { return (*page)->call("cli_continue_session_ssh", args); });
    std::vector<pid_t> sleeps;
    ASSERT_TRUE(poll_until([&] { return (sleeps = agent_sleeps()).size() == 2; }, kEventBound));
    ASSERT_TRUE((*host)->stop(SIGKILL));
    EXPECT_FALSE(pending.get());
    EXPECT_TRUE(poll_until([&] { return std::none_of(sleeps.begin(), sleeps.end(), alive); }, kEventBound))
        << "the turn runs on on the host";
    EXPECT_TRUE(alive(bystander));
    if (id) EXPECT_TRUE(poll_until([&] { return !fs::exists(run_dir() / "vk_killed-1.pid"); }, kEventBound));
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, SshTurnsBothShells, ::testing::Values(Variant::Dash, Variant::Normal),
                         [](const auto& info) { return info.param == Variant::Dash ? "dash" : "bash"; });

}  // namespace
}  // namespace velkor::test
