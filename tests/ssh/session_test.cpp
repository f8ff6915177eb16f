// Live SSH terminals: output, input, sizes, the shell's end, a lost connection, tmux sessions,
// and a large output arriving whole.
#include <fstream>
#include <random>

#include "ssh/client.h"
#include "ssh_terminal.h"

namespace velkor::test {
namespace {

class SshSession : public SshTerminal {};

TEST_F(SshSession, ExitReportsOnceAndTheEntryStaysUntilDisconnect) {
  use(Variant::NoTmux);
  auto id = connect(key_config());
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(f.call("ssh_tmux_available", {{"sessionId", *id}}).value(), false);
  send(*id, "exit 3\n");
  ASSERT_TRUE(eventually([&] { return !events("ssh-session-exited", *id).empty(); }));
  auto exited = events("ssh-session-exited", *id);
  ASSERT_EQ(exited.size(), 1u);
  EXPECT_EQ(exited[0], Json({{"session_id", *id}, {"exit_status", 3}}));
  // The shell ended but the session stays registered and usable for its connection.
  EXPECT_EQ(f.call("ssh_session_alive", {{"sessionId", *id}}).value(), true);
  EXPECT_TRUE(state->sessions->borrow(*id));
  // Input after the exit meets a closed channel: the task ends, without a lost-connection report.
  (void)f.call("ssh_send_input", {{"sessionId", *id}, {"data", "x"}});
  ASSERT_TRUE(eventually([&] { return f.call("ssh_session_alive", {{"sessionId", *id}}).value() == false; }));
  auto r = f.call("ssh_send_input", {{"sessionId", *id}, {"data", "x"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("SSH session '{}' not found (closed)", *id));
  EXPECT_EQ(f.call("ssh_disconnect", {{"sessionId", *id}}).value(), nullptr);
  EXPECT_EQ(f.call("ssh_disconnect", {{"sessionId", *id}}).value(), nullptr);
  EXPECT_EQ(events("ssh-session-exited", *id).size(), 1u);
  EXPECT_TRUE(events("ssh-session-closed", *id).empty());
}

// A page writes its end line after the output it holds, so the shell's last output must reach it
// first, even while it still waits in the coalescer.
TEST_F(SshSession, LastOutputComesBeforeTheExitReport) {
  use(Variant::NoTmux);
  state->timings.coalesce = std::chrono::milliseconds(3000);
  auto id = connect(key_config());
  ASSERT_TRUE(id) << id.error();
  send(*id, "printf 'last-%s\\n' words; exit\n");
  ASSERT_TRUE(eventually([&] { return !events("ssh-session-exited", *id).empty(); }));
  std::string before_exit;
  for (const auto& rec : f.sink->records()) {
    if (rec.name == "ssh-session-exited") break;
    if (rec.name == "ssh-output" && rec.payload["session_id"] == *id)
      before_exit += rec.payload["data"].get<std::string>();
  }
  EXPECT_NE(before_exit.find("last-words"), std::string::npos) << before_exit;
}

TEST_F(SshSession, ServerSideLossIsReportedAndTheEntryRemoved) {
  use(Variant::NoTmux);
  auto lost = connect(key_config());
  ASSERT_TRUE(lost) << lost.error();
  send(*lost, "echo ready-$((40+2))\n");
  ASSERT_TRUE(wait_output(*lost, "ready-42"));
  sshd->kill_connections();
  ASSERT_TRUE(eventually([&] { return !events("ssh-session-closed", *lost).empty(); }));
  EXPECT_EQ(events("ssh-session-closed", *lost),
            std::vector<Json>{Json({{"session_id", *lost}, {"reason", "connection-lost"}})});
  EXPECT_TRUE(events("ssh-session-exited", *lost).empty());
  EXPECT_EQ(f.call("ssh_session_alive", {{"sessionId", *lost}}).value(), false);
  EXPECT_EQ(f.call("ssh_tmux_available", {{"sessionId", *lost}}).value(), nullptr);
  auto r = f.call("ssh_send_input", {{"sessionId", *lost}, {"data", "x"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("SSH session '{}' not found or not ready", *lost));
  EXPECT_FALSE(state->sessions->borrow(*lost));
}

TEST_F(SshSession, UserDisconnectIsNotALostConnection) {
  use(Variant::NoTmux);
  auto id = connect(key_config());
  ASSERT_TRUE(id) << id.error();
  send(*id, "echo up-$((1+1))\n");
  ASSERT_TRUE(wait_output(*id, "up-2"));
  auto connection = state->sessions->borrow(*id).value();
  EXPECT_EQ(f.call("ssh_disconnect", {{"sessionId", *id}}).value(), nullptr);
  // The borrower's handle now reports the connection gone instead of a dangling session.
  EXPECT_EQ(connection->lease().session(), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(events("ssh-session-closed", *id).empty());
  EXPECT_TRUE(events("ssh-session-exited", *id).empty());
}

TEST_F(SshSession, InputResizeAndUndecodableOutput) {
  use(Variant::NoTmux);
  auto id = connect(key_config(), {{"cols", 100}, {"rows", 40}});
  ASSERT_TRUE(id) << id.error();
  send(*id, "stty size\n");
  EXPECT_TRUE(wait_output(*id, "40 100")) << output(*id);
  ASSERT_TRUE(f.call("ssh_resize", {{"sessionId", *id}, {"cols", 132}, {"rows", 50}}));
  send(*id, "stty size\n");
  EXPECT_TRUE(wait_output(*id, "50 132")) << output(*id);
  // Input sent right after a resize runs in the resized terminal, every time.
  for (int k = 1; k <= 8; ++k) {
    ASSERT_TRUE(f.call("ssh_resize", {{"sessionId", *id}, {"cols", 60 + k}, {"rows", 20 + k}}));
    send(*id, fmt::format("echo size-{}: $(stty size)\n", k));
    EXPECT_TRUE(wait_output(*id, fmt::format("size-{}: {} {}", k, 20 + k, 60 + k), std::chrono::seconds(5)))
        << output(*id);
  }
  // Bytes that can never be UTF-8 become U+FFFD and hold nothing back; a character split
  // between two writes arrives whole.
  send(*id, "printf 'A\\377\\376B\\n'; printf 'C\\303'; sleep 0.2; printf '\\251D\\n'\n");
  EXPECT_TRUE(wait_output(*id,
                          "A\xEF\xBF\xBD\xEF\xBF\xBD"
                          "B"))
      << output(*id);
  EXPECT_TRUE(wait_output(*id,
                          "C\xC3\xA9"
                          "D"))
      << output(*id);

  auto bad = f.call("ssh_resize", {{"sessionId", *id}, {"cols", 80}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `rows` for command `ssh_resize`: command ssh_resize missing required key rows");
}

TEST_F(SshSession, DefaultSizeAndFolderChangeOfANewShell) {
  use(Variant::NoTmux);
  auto folder = sshd->home / "my dir";
  std::filesystem::create_directories(folder);
  auto id = connect(key_config(), {{"cwd", folder.string()}});
  ASSERT_TRUE(id) << id.error();
  send(*id, "stty size; pwd\n");
  EXPECT_TRUE(wait_output(*id, "24 80")) << output(*id);
  EXPECT_TRUE(wait_output(*id, folder.string() + "\r\n")) << output(*id);
}

// The terminal acts on a control character before the shell reads the typed line: Ctrl-C drops
// the "cd", and what follows the line end would run as a command. Such a folder is refused.
TEST_F(SshSession, AStartingFolderWithAControlCharacterIsRefused) {
  use(Variant::NoTmux);
  const auto marker = sshd->home / "control-marker";
  std::filesystem::remove(marker);
  const std::string line_after = "\ntouch " + marker.string() + "\n";
  const std::string cwds[] = {
      "/tmp\x03" + line_after,  // Ctrl-C
      "/tmp\x15" + line_after,  // Ctrl-U
      "/tmp\x7f" + line_after,  // DEL
      "/tmp\r" + line_after.substr(1),
      "/tmp\xc2\x9b" + line_after,  // C1 CSI as UTF-8
  };
  for (const auto& cwd : cwds) {
    SCOPED_TRACE(Json(cwd).dump());
    auto id = connect(key_config(), {{"cwd", cwd}});
    if (id) {
      // What was typed has run once the shell answers the next line.
      send(*id, "echo typed-$((6*7))\n");
      EXPECT_TRUE(wait_output(*id, "typed-42")) << output(*id);
    }
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), "Invalid starting folder: it holds a control character, which the terminal would act on");
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  // Anything else is only quoted, and the shell starts there.
  auto folder = sshd->home / "caf\xc3\xa9 $(x) `y`";
  std::filesystem::create_directories(folder);
  auto id = connect(key_config(), {{"cwd", folder.string()}});
  ASSERT_TRUE(id) << id.error();
  send(*id, "pwd\n");
  EXPECT_TRUE(wait_output(*id, folder.string() + "\r\n")) << output(*id);
}

TEST_F(SshSession, UnknownSessions) {
  EXPECT_EQ(f.call("ssh_session_alive", {{"sessionId", "nope"}}).value(), false);
  EXPECT_EQ(f.call("ssh_tmux_available", {{"sessionId", "nope"}}).value(), nullptr);
  EXPECT_EQ(f.call("ssh_disconnect", {{"sessionId", "nope"}}).value(), nullptr);
  auto r = f.call("ssh_resize", {{"sessionId", "nope"}, {"cols", 1}, {"rows", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "SSH session 'nope' not found or not ready");
  auto b = state->sessions->borrow("nope");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "SSH session 'nope' is not connected");
}

TEST_F(SshSession, TmuxSessionSurvivesAReconnect) {
  use(Variant::Normal);
  auto first = connect(key_config(), {{"tmuxSession", "main"}, {"cwd", "/tmp"}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(f.call("ssh_tmux_available", {{"sessionId", *first}}).value(), true);
  send(*first, "echo before-$((6*7))\n");
  ASSERT_TRUE(wait_output(*first, "before-42")) << output(*first);
  ASSERT_TRUE(f.call("ssh_disconnect", {{"sessionId", *first}}));

  // The re-attached session redraws what was on screen. Its folder line is not typed: whatever
  // runs in the session would receive it.
  auto second = connect(key_config(), {{"tmuxSession", "main"}, {"cwd", "/var/nonexistent-velkor"}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(wait_output(*second, "before-42")) << output(*second);
  send(*second, "echo after-$((7*6))\n");
  ASSERT_TRUE(wait_output(*second, "after-42")) << output(*second);
  EXPECT_EQ(output(*second).find("nonexistent-velkor"), std::string::npos) << output(*second);
  send(*second, "tmux kill-session -t vlk_main\n");
}

TEST_F(SshSession, FiftyMegabytesOfCatArriveWholeAndInOrder) {
  use(Variant::NoTmux);
  auto file = sshd->home / "big.txt";
  std::string content;
  content.reserve(50u << 20);
  std::mt19937 rng(11);
  while (content.size() < (50u << 20)) {
    auto n = rng() % 100;
    for (unsigned i = 0; i < n; ++i) content.push_back(static_cast<char>(' ' + rng() % 95));
    if (rng() % 5 == 0) content += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    content += '\n';
  }
  write_file(file, content);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::others_read |
                                         std::filesystem::perms::group_read);
  auto id = connect(key_config());
  ASSERT_TRUE(id) << id.error();
  send(*id, "stty -echo -onlcr; printf 'BEGIN%s\\n' -MARK; cat ~/big.txt; printf 'END%s\\n' -MARK\n");
  // The end mark may be split across two events, and the shell's prompt may come in an event of
  // its own after it: the output is read on from where the last look stopped.
  std::size_t seen = 0;
  std::string tail;
  auto done = [&] {
    auto ev = f.sink->records();
    for (; seen < ev.size(); ++seen) {
      const auto& rec = ev[seen];
      if (rec.kind != "event" || rec.name != "ssh-output" || rec.payload.value("session_id", "") != *id) continue;
      tail += rec.payload.value("data", "");
      if (tail.find("END-MARK") != std::string::npos) return true;
      if (tail.size() > 16) tail.erase(0, tail.size() - 16);
    }
    return false;
  };
  ASSERT_TRUE(eventually(done, std::chrono::seconds(120)));
  auto all = output(*id);
  auto begin = all.find("BEGIN-MARK\n");
  ASSERT_NE(begin, std::string::npos);
  auto body = all.substr(begin + 11, all.find("END-MARK") - begin - 11);
  ASSERT_EQ(body.size(), content.size());
  EXPECT_TRUE(body == content);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace velkor::test
