// The helper's provisioning and the previews of an SSH host, through the dispatcher on a fixture
// terminal's borrowed connection, and our SFTP client against OpenSSH's sftp-server over a pipe.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "platform/random/random.h"
#include "preview_support.h"
#include "simulator_preview/simulator_preview.h"
#include "ssh/ssh_terminal.h"
#include "support/poll_until.h"
#include "text/base64.h"

namespace velkor::test {
namespace {

namespace sp = simulator_preview;

// The calls run during static initialization, before the tests, in the order written. GoogleTest
// owns the environments, sets them up in that order and tears them down in reverse; the variables
// exist only to make the calls.
[[maybe_unused]] auto* const kDb = ::testing::AddGlobalTestEnvironment(new SshUnitEnvironment);
[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

// Gives each test a connected SSH session whose host is this same machine, with fake tools on its
// PATH. The commands go through the dispatcher as the program's own calls would, while host is a
// second handle on the terminal's connection for the fixture's own use.
class PreviewOverSsh : public SshTerminal {
 protected:
  void SetUp() override {
    SshTerminal::SetUp();
    // A skip in the base class only returns from the base's SetUp, so it has to be checked here
    // before anything uses the server.
    if (IsSkipped()) return;
    f.shared->states.manage(preview);
    commands::sim_preview::register_commands(f.table);
    // The short steps below keep the waits of a test short, and the folder points the commands at
    // the real helper.
    preview->helper_dirs = {VELKOR_HELPER_DIR};
    preview->limits.listener_step = 5ms;
    preview->limits.pump_wake = 20ms;
    // Set before the server starts, so that the session opened below has it. PATH holds nothing
    // but the fakes' folder, so a test can take a tool away from the host by removing its entry
    // there.
    sshd->session_env = {"PATH=" + fakes.bin.string(), "PREVIEW_FAKE_DATA=" + fakes.data.string()};
    auto r = sshd->start(Variant::Normal);
    ASSERT_TRUE(r) << r.error();
    auto c = connect(key_config());
    ASSERT_TRUE(c) << c.error();
    id = *c;
    // A borrowed handle shares the terminal's connection and opens none of its own. It is kept in
    // host and has to be released before the base fixture tears the sessions down.
    auto h = sessions().borrow(id);
    ASSERT_TRUE(h) << h.error();
    host = *h;
    // The remote shell expands $HOME, so this is the home the commands will see, and printf adds
    // no newline that would end up in the paths.
    auto home_out = sp::transport::exec(host, "printf %s \"$HOME\"");
    ASSERT_TRUE(home_out) << home_out.error();
    home = *home_out;
    (void)sp::transport::exec(host, "rm -rf \"$HOME/.velkor\"");
  }
  void TearDown() override {
    // Stops a preview that a failed assertion may have left running, while the session it needs is
    // still open.
    if (!IsSkipped()) (void)f.call("sim_preview_stop", Json::object());
    // Let go before the base's TearDown, which ends the connection this handle refers to.
    host.reset();
    SshTerminal::TearDown();
    // The server is shared beyond this test. Clearing the environment and starting it again keeps
    // the fakes' PATH from reaching later tests.
    if (sshd && !sshd->session_env.empty()) {
      sshd->session_env.clear();
      (void)sshd->start(Variant::Normal);
    }
  }
  velkor::ssh::SessionMap& sessions() { return *state->sessions; }
  // Without a value the force key is left out altogether, not sent as false, so the command's
  // default is tested too.
  Result<Json> provision(const std::string& session, std::optional<bool> force = std::nullopt) {
    Json args{{"sshSessionId", session}};
    if (force) args["force"] = *force;
    return f.call("sim_preview_provision", args);
  }
  std::string helper() const { return read_file(fs::path(VELKOR_HELPER_DIR) / "scrcpy-server-v5.0.1"); }
  // Takes the digest from the list beside the helper, so the tests hold no copy of it that could
  // fall out of step.
  std::string expected_sha() const {
    auto d =
        sp::provision::digest_for(read_file(fs::path(VELKOR_HELPER_DIR) / "SHA256SUMS.txt"), "scrcpy-server-v5.0.1");
    return d ? *d : "";
  }
  // A path on the SSH host. As that host is this machine, the tests can read the file directly and
  // need no transfer to check it.
  std::string jar() const { return home + "/.velkor/scrcpy-server-v5.0.1"; }

  PreviewFakes fakes{{"adb", "idb", "idb_companion"}};
  std::shared_ptr<commands::sim_preview::SimPreviewState> preview =
      std::make_shared<commands::sim_preview::SimPreviewState>();
  std::string id, home;
  sp::transport::HostTarget host;
};

TEST_F(PreviewOverSsh, ProvisionUploadsThenReusesAndForceUploadsAgain) {
  const auto size = helper().size();
  auto first = provision(id);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(
      *first,
      (Json{
          {"path", jar()}, {"sha256", expected_sha()}, {"uploaded", true}, {"skippedCached", false}, {"bytes", size}}));
  EXPECT_EQ(read_file(jar()), helper());
  // The file is already there with the right digest, so nothing is sent, yet bytes still reports
  // the helper's size.
  auto again = provision(id);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["uploaded"], false);
  EXPECT_EQ((*again)["skippedCached"], true);
  EXPECT_EQ((*again)["bytes"], size);
  auto forced = provision(id, true);
  ASSERT_TRUE(forced) << forced.error();
  EXPECT_EQ((*forced)["uploaded"], true);
  // The upload goes to a .part name and is moved into place when complete, so none may be left
  // over.
  EXPECT_FALSE(fs::exists(jar() + ".part"));

  // Two at once: each verifies a whole copy.
  std::vector<Result<Json>> both(2, std::unexpected(std::string("not run")));
  // Each thread writes only its own element of the vector, and both are joined before the results
  // are read, so no lock is needed.
  std::thread a([&] { both[0] = provision(id, true); }), b([&] { both[1] = provision(id, true); });
  a.join();
  b.join();
  for (const auto& r : both) EXPECT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(jar()), helper());

  // This machine: nothing runs, the resource itself serves.
  std::remove((fakes.data / "log").c_str());
  // The log was removed just before, so an empty one below shows that no fake tool ran. Even force
  // makes no upload here: the local path is the resource itself.
  auto local = provision("local", true);
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(fakes.log(), "");
  EXPECT_EQ(*local, (Json{{"path", (fs::path(VELKOR_HELPER_DIR) / "scrcpy-server-v5.0.1").string()},
                          {"sha256", expected_sha()},
                          {"uploaded", false},
                          {"skippedCached", true},
                          {"bytes", size}}));
  auto gone = provision("no-such-session");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "SSH session 'no-such-session' is not connected");
}

TEST_F(PreviewOverSsh, ProvisionVerificationFailures) {
  // A host whose shasum reports another digest: the copy is removed.
  fs::create_symlink(fs::path(VELKOR_PREVIEW_FAKES) / "shasum", fakes.bin / "shasum");
  auto wrong = provision(id);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), fmt::format("scrcpy-server upload verification failed at {}: host hash {} != expected {}",
                                       jar(), std::string(64, '0'), expected_sha()));
  EXPECT_FALSE(fs::exists(jar()));
  // Shows that the digest in the error came from asking the host about this very path.
  EXPECT_NE(fakes.log().find("shasum -a 256 " + jar()), std::string::npos);
  // No hash tool at all: the copy stays, and the text says why it is not trusted.
  fs::remove(fakes.bin / "shasum");
  // Both tools have to go, since either one would give the host a digest to report.
  fs::remove(fakes.bin / "sha256sum");
  auto none = provision(id);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), fmt::format("scrcpy-server was uploaded to {} but the host reported no hash for it", jar()));
  // The command fails, but the complete file stays in place, unlike after a wrong digest.
  EXPECT_EQ(read_file(jar()), helper());
}

TEST_F(PreviewOverSsh, AndroidThroughTheHostLeavesAPlantedTmpLogAlone) {
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir tmp;
  const auto h264 = make_h264(tmp.path());
  // The harness plays the helper's side: it serves the video on its port, lists the envelopes to
  // expect in the manifest and records the control bytes it receives.
  auto h = helper_harness(h264, tmp / "manifest.json", tmp / "control.bin", 0, true);
  ASSERT_TRUE(h->port);
  // A link planted at the old fixed name: it must not be followed.
  const fs::path planted = "/tmp/velk-sim-preview.log";
  bool planted_here = false;
  // symlink_status looks at the link itself, so a dangling link also counts as present. Something
  // that is already there belongs to someone else and is neither replaced nor removed.
  if (!fs::exists(fs::symlink_status(planted))) {
    write_file(tmp / "victim", "untouched");
    fs::create_symlink(tmp / "victim", planted);
    planted_here = true;
  }
  auto info = f.call("sim_preview_start", {{"channel", "__CHANNEL__:1"},
                                           {"sshSessionId", id},
                                           {"options", {{"serial", "emulator-5554"}, {"port", h->port}}}});
  // Removed before the assertion below, which would leave the test early and the link behind.
  if (planted_here) fs::remove(planted);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["serverPath"], jar());
  EXPECT_EQ((*info)["serverUploaded"], true);
  EXPECT_EQ((*info)["sshSessionId"], id);
  if (planted_here) EXPECT_EQ(read_file(tmp / "victim"), "untouched");
  const auto log_path = fs::path(home) / ".velkor/sim-preview.log";
  // The log is written on the host's side at its own pace, so its text is waited for.
  ASSERT_TRUE(
      poll_until([&] { return read_file(log_path).find("--- start scid=") != std::string::npos; }, kEventBound));
  struct stat st {};
  ASSERT_EQ(::stat(log_path.c_str(), &st), 0);
  // The mask drops the file type bits. What remains must let the owner alone read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The push runs on the host, so its source has to be the uploaded copy and not a path of the
  // local resource.
  EXPECT_NE(fakes.log().find(fmt::format("adb -s emulator-5554 push {} /data/local/tmp/scrcpy-server.jar", jar())),
            std::string::npos)
      << fakes.log();

  // Frames through the direct-tcpip channel, input back through the second one.
  const auto m = read_manifest(tmp / "manifest.json");
  // Channel 1 is the one named in the start call. Each call of the lambda takes a fresh copy of
  // the frames recorded so far.
  auto frames = [&] {
    std::vector<std::string> out;
    for (const auto& r : f.sink->records()) {
      if (r.kind == "bytes" && r.channel == 1) out.push_back(bytes_of(r.payload));
    }
    return out;
  };
  ASSERT_TRUE(poll_until([&] { return frames().size() >= m.envelopes.size(); }, kEventBound));
  // The wait above ends at enough frames; this comparison also catches extra, altered or reordered
  // ones.
  EXPECT_EQ(frames(), m.envelopes);
  ASSERT_TRUE(f.call("sim_preview_key", {{"down", true}, {"keycode", 4}}));
  // A key press is action 0 in the control message, and the recorded file must hold that one
  // message and nothing else.
  EXPECT_TRUE(poll_until([&] { return read_file(tmp / "control.bin") == sp::protocol::keycode_message(0, 4, 0, 0); },
                         kEventBound));
  // The host's screenshot comes back as the host's own base64 of the PNG.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, '\x07');
  fakes.put("screencap.png", png);
  auto shot = f.call("sim_preview_screenshot", Json::object());
  ASSERT_TRUE(shot) << shot.error();
  auto decoded = text::base64_decode(shot->get<std::string>());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), png);
  // An empty capture has to be reported as an error, not passed on as an image of no bytes.
  fakes.put("screencap.png", "");
  auto empty = f.call("sim_preview_screenshot", Json::object());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "the screenshot capture returned no data");

  // Drops the 8 characters in front of the scid. The stop must use the same scid in its pkill
  // pattern, so that it ends only this preview's helper.
  const auto scid = (*info)["previewId"].get<std::string>().substr(8);
  ASSERT_TRUE(f.call("sim_preview_stop", Json::object()));
  const auto log = fakes.log();
  EXPECT_NE(log.find(fmt::format("forward --remove tcp:{}", h->port)), std::string::npos) << log;
  EXPECT_NE(log.find("shell pkill -f scid=" + scid), std::string::npos) << log;
  // The terminal still answers.
  send(id, "echo still-$((6*7))\n");
  EXPECT_TRUE(wait_output(id, "still-42"));
}

TEST_F(PreviewOverSsh, IosThroughTheHost) {
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir tmp;
  // A random name per run, because the processes are later found by their command line and another
  // run's must not match.
  const auto udid = "SIM-" + platform::random_uuid_hex().substr(0, 12);
  // The companion outlives the preview, as it does on a Mac: the test ends it, whatever happened.
  struct EndCompanion {
    std::string udid;
    ~EndCompanion() {
      for (auto pid : pids_with_cmdline("--udid " + udid)) ::kill(pid, SIGKILL);
      std::error_code ec;
      // The overload with an error code does not throw, which matters in a destructor; a socket
      // that is already gone is fine.
      fs::remove(sp::idb::companion_socket_path(udid), ec);
    }
  } end_companion{udid};
  // The companions' socket folder is shared by every account of a host, as /tmp is; a local test
  // run may have made it first.
  fs::create_directories("/tmp/idb");
  ::chmod("/tmp/idb", 01777);
  fakes.put(
      "idb-describe",
      R"({"name":"iPad","state":"Booted","screen_dimensions":{"width":1640,"height":2360,"width_points":820,"height_points":1180}})");
  fakes.put("idb-video", read_file(make_h264(tmp.path())));
  fakes.put("idb-stream-hold", "");
  auto info = f.call("sim_preview_start",
                     {{"channel", "__CHANNEL__:1"},
                      {"sshSessionId", id},
                      {"options", {{"serial", udid}, {"platform", "ios"}, {"idb", (fakes.bin / "idb").string()}}}});
  ASSERT_TRUE(info) << info.error();
  std::vector<std::string> stages;
  for (const auto& r : f.sink->records()) {
    if (r.kind == "event" && r.name == "sim-preview-stage") stages.push_back(r.payload["stage"]);
  }
  // The order counts: the companion must be up before it can describe the target, and the stream
  // comes last.
  EXPECT_EQ(stages, (std::vector<std::string>{"companion", "describe", "stream"}));
  auto any_frame = [&] {
    for (const auto& r : f.sink->records()) {
      if (r.kind == "bytes") return true;
    }
    return false;
  };
  EXPECT_TRUE(poll_until(any_frame, kEventBound));
  // The part of the preview id after its first 12 characters names the pid file, so the test can
  // find it without asking the host.
  const auto pid_file = fs::path("/tmp/tarnix-idb-" + (*info)["previewId"].get<std::string>().substr(12) + ".pid");
  EXPECT_TRUE(fs::exists(pid_file));
  ASSERT_TRUE(f.call("sim_preview_stop", Json::object()));
  EXPECT_FALSE(fs::exists(pid_file));
  // The stream's process may need a moment to end after the stop returns, so its absence is waited
  // for.
  EXPECT_TRUE(poll_until([&] { return pids_with_cmdline("video-stream --udid " + udid).empty(); }, kEventBound));
}

// ---- the SFTP client against sftp-server --------------------------------------------------------

// A socket to a local sftp-server that counts the writes waiting for their replies.
class CountingLink final : public sp::provision::ByteLink {
 public:
  // The link does not own the descriptor; the test closes it after the link is gone.
  explicit CountingLink(int fd) : fd_(fd) {}
  Result<void> write(std::string_view b) override {
    // Bytes are collected until a whole packet is there, since one write may hold part of a packet
    // or several. The bytes themselves are sent on unchanged.
    out_ += b;
    while (out_.size() >= 5) {
      // The length does not count its own four bytes, so a packet takes 4 + len.
      const auto len = be32(out_, 0);
      if (out_.size() < 4 + len) break;
      if (static_cast<std::uint8_t>(out_[4]) == 6) {  // WRITE
        ++waiting_;
        max_waiting_ = std::max(max_waiting_, waiting_);
        // The handle's length sits after 4 bytes of length, 1 of type and 4 of request id, at 9.
        // The handle starts at 13 and is followed by an 8-byte file offset, so a 4-byte handle
        // puts the data length at 25.
        const auto handle_len = be32(out_, 9);
        const auto data_len = be32(out_, 13 + handle_len + 8);
        max_data_ = std::max<std::uint64_t>(max_data_, data_len);
        max_packet_ = std::max<std::uint64_t>(max_packet_, len);
        ++writes_;
      }
      out_.erase(0, 4 + len);
    }
    std::string_view rest = b;
    while (!rest.empty()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
      // an error return, where SIGPIPE would end the test process.
      auto n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return std::unexpected(std::string("closed"));
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  Result<std::string> read(std::chrono::milliseconds wait) override {
    pollfd p{fd_, POLLIN, 0};
    // No data within the wait is an empty string and not an error, so the client can tell a slow
    // server from a closed one.
    if (::poll(&p, 1, static_cast<int>(wait.count())) == 0) return std::string();
    std::string buf(65536, '\0');
    auto n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n <= 0) return std::unexpected(std::string("closed"));
    buf.resize(static_cast<std::size_t>(n));
    in_ += buf;
    while (in_.size() >= 5 && in_.size() >= 4 + be32(in_, 0)) {
      // Replies of this type also answer requests other than writes, such as the mkdir before
      // them. The check on waiting_ keeps the unsigned count from wrapping below zero.
      if (static_cast<std::uint8_t>(in_[4]) == 101 && waiting_ > 0 && writes_ > 0) --waiting_;
      in_.erase(0, 4 + be32(in_, 0));
    }
    return buf;
  }
  // max_waiting_ keeps the peak of waiting_, which itself rises with a WRITE sent and falls with a
  // reply read.
  std::size_t max_waiting_ = 0, waiting_ = 0, writes_ = 0;
  std::uint64_t max_data_ = 0, max_packet_ = 0;

 private:
  static std::uint32_t be32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    // The cast to unsigned char stops bytes of 0x80 and above from spreading their sign into v.
    // The caller has to make sure that four bytes exist at the position.
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
  }
  int fd_;
  // Hold the packets that are still incomplete between two calls, one string for each direction.
  std::string out_, in_;
};

TEST(SftpClient, PutsAFileWithEightWritesInFlightWithinTheServersLimits) {
  const char* server = "/usr/lib/openssh/sftp-server";
  if (!fs::exists(server)) GTEST_SKIP() << "sftp-server is not installed";
  TempDir tmp;
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // The child uses its end of the pair as both stdin and stdout. The parent closes its copy of
  // that end, so that it sees the connection close if the server exits or could not be started.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(sv[1], 0);
    ::dup2(sv[1], 1);
    ::close(sv[0]);
    ::execl(server, "sftp-server", "-d", tmp.path().c_str(), nullptr);
    ::_exit(127);
  }
  ::close(sv[1]);
  std::string data(5'000'000, '\0');
  // Mixes the index into each byte, so that a block written at the wrong offset changes the
  // content.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  {
    // The inner scope ends the client and the link before the socket is closed. That close is what
    // lets the server finish, so that waitpid returns.
    CountingLink link(sv[0]);
    auto c = sp::provision::SftpClient::start(link);
    ASSERT_TRUE(c) << c.error();
    EXPECT_TRUE(c->has_extension("limits@openssh.com"));
    const auto limits = c->limits();
    EXPECT_LE(limits.max_packet, 262'144u);
    // A limit of 0 would allow no data at all, and it is also the divisor further down.
    EXPECT_GT(limits.max_write, 0u);
    const auto dir = (tmp.path() / "sub").string(), part = dir + "/f.part", final = dir + "/f";
    EXPECT_FALSE(c->exists(dir));
    ASSERT_TRUE(c->mkdir(dir));
    auto handle = c->open_write(part);
    ASSERT_TRUE(handle) << handle.error();
    ASSERT_TRUE(c->write_all(*handle, data));
    ASSERT_TRUE(c->close(*handle));
    // Exactly 8 checks both sides: the client does not go over its window and does fill it.
    // Packets of at most 262,144 bytes make at least 20 writes of this file, more than enough for
    // that.
    EXPECT_EQ(link.max_waiting_, 8u);
    EXPECT_LE(link.max_data_, limits.max_write);
    EXPECT_LE(link.max_packet_, limits.max_packet);
    // No write may exceed max_write, so fewer writes than this could not have carried all the
    // data.
    EXPECT_GE(link.writes_, data.size() / limits.max_write);
    ASSERT_TRUE(c->rename(part, final));
    EXPECT_EQ(read_file(final), data);
    auto refused = c->rename(final, final);  // version 3 refuses an existing target
    EXPECT_FALSE(refused);
    // The parent folder does not exist, so the server refuses, and the reason has to reach the
    // caller as text.
    auto missing = c->open_write(dir + "/no/such/f");
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
    ASSERT_TRUE(c->remove(final));
    EXPECT_FALSE(fs::exists(final));
  }
  ::close(sv[0]);
  ::waitpid(pid, nullptr, 0);
}

TEST(HelperArtifact, FoundBesideTheExecutableAndItsDigestList) {
  TempDir tmp;
  const auto a = tmp / "a", b = tmp / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  write_file(a / "scrcpy-server-v5.0.1", "jar");  // no list: not this one
  write_file(b / "scrcpy-server-v5.0.1", "jar-b");
  const std::string up(64, 'A'), other(64, 'b'), short63(63, 'c');
  // Only the last entry counts. The first has two spaces before the star, so the star is part of
  // its name; the second digest is one digit short. CRLF line ends, the comment and the blank line
  // must not disturb the search.
  write_file(b / "SHA256SUMS.txt", "# digests\r\n\r\n" + other + "  *scrcpy-server-v5.0.1\r\n" + short63 +
                                       "  scrcpy-server-v5.0.1\r\n" + up + " *scrcpy-server-v5.0.1\r\n");
  // The first folder holding both the helper and a list wins; a has no list and is passed over.
  auto r = sp::provision::resolve_bundled_artifact({a, b, b});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->content, "jar-b");
  // The list has the digest in capitals. It is lowered here so that it can be compared with what a
  // host prints.
  EXPECT_EQ(r->expected_sha256, std::string(64, 'a'));
  EXPECT_EQ(r->local_path, (b / "scrcpy-server-v5.0.1").string());
  // A list that does not name the helper is an error of its own, which tells the reader which file
  // to look at.
  write_file(b / "SHA256SUMS.txt", other + "  other-file\n");
  auto unlisted = sp::provision::resolve_bundled_artifact({b, a});
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error(), (b / "SHA256SUMS.txt").string() + " does not list scrcpy-server-v5.0.1");
  // The message gives the folders in the order searched, including one that does not exist.
  auto none = sp::provision::resolve_bundled_artifact({a, a / "x"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "bundled scrcpy-server not found \u2014 scrcpy-server-v5.0.1 and SHA256SUMS.txt were not found in: " +
                a.string() + ", " + (a / "x").string());
  struct Home {
    const char* home;
    const char* want;
  };
  // A home that ends in a slash, the root included, must not give a double slash in the path.
  for (auto [home, want] :
       std::vector<Home>{{"/", "/.velkor/n"}, {"/home/u/", "/home/u/.velkor/n"}, {"/home/u", "/home/u/.velkor/n"}}) {
    EXPECT_EQ(sp::provision::host_jar_path(home, "n"), want);
  }
  // The digest is the first word of the tool's line, lowered in the same way as the one from the
  // list.
  EXPECT_EQ(sp::provision::parse_hash_output(up + "  /x\n"), std::string(64, 'a'));
  // An error message in place of a digest is no result, so it cannot be mistaken for a wrong hash.
  EXPECT_EQ(sp::provision::parse_hash_output("shasum: /x: No such file"), std::nullopt);
  EXPECT_EQ(sp::provision::parse_hash_output(""), std::nullopt);
}

}  // namespace
}  // namespace velkor::test
