// Transfers and pictures on the fixture's sshd: large files both ways, connections lost midway,
// missing paths, RGBA pixels written as PNG, and new files that never overwrite each other.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <future>
#include <regex>

#include "platform/png/png.h"
#include "sftp/sftp_fixture.h"
#include "support/poll_until.h"

namespace velkor::test {
namespace {

// Runs the sftp commands through the fixture's call() and checks their effect straight on disk,
// since the remote directory is also a local path that read, mode_of and entries can open. A test
// that plants remote files calls chown_to_account after writing them and before the first command
// that uses them. Whole directory listings, compared after successes and failures, show whether a
// part file or an unwanted target was left behind. Where a transfer has to be cut or may hang, the
// command runs on a second thread, so the test thread can watch it and call kill_connections.
[[maybe_unused]] auto* const kDb = ::testing::AddGlobalTestEnvironment(new SshUnitEnvironment);
[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// RAND_bytes takes its length as an int, so n must stay below 2^31; the largest use here, 64u <<
// 20, is 67108864. Random contents make a lost, repeated or swapped block change the digest.
std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  EXPECT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)), 1);
  return out;
}

// Returns the 32 raw digest bytes, not hex. Comparing digests keeps a failed EXPECT_EQ from
// printing two 64 MiB strings.
std::string sha256(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

// Sorted because directory_iterator gives no fixed order. Dot files are listed too, so a leftover
// part file such as .target.part-0 breaks an exact comparison.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class SftpTransfer : public SftpTest {
 protected:
  // Waits for a file whose name starts with `prefix` to hold at least `bytes`.
  static bool grows(const fs::path& dir, const std::string& prefix, std::uintmax_t bytes) {
    return poll_until(
        [&] {
          // The directory is read again on each poll, because the part file appears only after the
          // transfer starts and the end of its name is not known here.
          for (const auto& e : fs::directory_iterator(dir)) {
            std::error_code ec;
            // The file may be renamed or removed between the listing and the size query. The
            // error_code overload then returns the largest uintmax_t instead of throwing, which
            // would pass the >= test, so !ec must hold as well.
            if (e.path().filename().string().starts_with(prefix) && fs::file_size(e.path(), ec) >= bytes && !ec) {
              return true;
            }
          }
          return false;
        },
        kEventBound);
  }
};

TEST_F(SftpTransfer, SixtyFourMebibytesGoUpAndComeBackTheSame) {
  auto remote = remote_dir("big");
  TempDir local;
  const std::string data = random_bytes(64u << 20);
  write_file(local / "up.bin", data);
  auto up =
      call("sftp_upload", {{"localPath", (local / "up.bin").string()}, {"remotePath", (remote / "big.bin").string()}});
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ(*up, Json(nullptr));
  EXPECT_EQ(sha256(read(remote / "big.bin")), sha256(data));
  // An upload without a mode gives a new file 0644; the next test shows that an existing file
  // keeps its own.
  EXPECT_EQ(mode_of(remote / "big.bin"), 0644u);

  auto down = call("sftp_download",
                   {{"remotePath", (remote / "big.bin").string()}, {"localPath", (local / "down.bin").string()}});
  ASSERT_TRUE(down) << down.error();
  EXPECT_EQ(sha256(read(local / "down.bin")), sha256(data));
  EXPECT_EQ(entries(remote), (std::vector<std::string>{"big.bin"}));
  EXPECT_EQ(entries(local.path()), (std::vector<std::string>{"down.bin", "up.bin"}));
}

TEST_F(SftpTransfer, AReplacedFileKeepsItsModeAndAnEmptyOneStaysEmpty) {
  auto remote = remote_dir("modes");
  TempDir local;
  // The mode set below differs from the 0644 of a new file, so an upload that replaced the file
  // without carrying its mode over would be noticed.
  write_file(remote / "kept", "old contents");
  ::chmod((remote / "kept").c_str(), 0600);
  chown_to_account(remote);
  write_file(local / "empty", "");
  auto r = call("sftp_upload", {{"localPath", (local / "empty").string()}, {"remotePath", (remote / "kept").string()}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read(remote / "kept"), "");
  EXPECT_EQ(mode_of(remote / "kept"), 0600u);
}

// Attachments land under the host's /tmp, where every account may write: a file with a mode is
// created exclusively with it, so nobody can take its name first or read it meanwhile.
TEST_F(SftpTransfer, AModeMakesANewFileOnlyAndNeverWritesThroughATakenName) {
  auto remote = remote_dir("exclusive");
  TempDir local;
  write_file(local / "a b#c.txt", "attached bytes");
  write_file(remote / "taken", "someone else's");
  ::symlink((remote / "elsewhere").c_str(), (remote / "link").c_str());
  chown_to_account(remote);
  // A null mode leaves the key out of the arguments altogether, which selects the replacing upload
  // instead of the exclusive one.
  const auto up = [&](const std::string& name, Json mode) {
    Json args{{"localPath", (local / "a b#c.txt").string()}, {"remotePath", (remote / name).string()}};
    if (!mode.is_null()) args["mode"] = mode;
    return call("sftp_upload", args);
  };
  auto r = up("velkor_1_0123456789abcdef_a b_c.txt", 0600);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read(remote / "velkor_1_0123456789abcdef_a b_c.txt"), "attached bytes");
  EXPECT_EQ(mode_of(remote / "velkor_1_0123456789abcdef_a b_c.txt"), 0600u);

  struct Case {
    const char* name;
    Json mode;
    const char* error;
  };
  // The link points at a name that does not exist, so a create that followed it would succeed and
  // make "elsewhere"; an exclusive one fails on the link itself. The last mode is octal 010000,
  // one past 07777, and the message prints it in octal again: 10000, not 4096. Only the start of
  // each message is compared.
  for (const auto& c :
       {Case{"taken", 0600, "Failed to create remote file: "}, Case{"link", 0600, "Failed to create remote file: "},
        Case{"fresh", 010000, "Invalid file mode: 10000"}}) {
    SCOPED_TRACE(c.name);
    auto failed = up(c.name, c.mode);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with(c.error)) << failed.error();
  }
  EXPECT_EQ(read(remote / "taken"), "someone else's");
  EXPECT_FALSE(std::filesystem::exists(remote / "elsewhere"));
  EXPECT_FALSE(std::filesystem::exists(remote / "fresh"));
  // Without a mode the old road stays: the taken file is replaced.
  ASSERT_TRUE(up("taken", nullptr));
  EXPECT_EQ(read(remote / "taken"), "attached bytes");
}

TEST_F(SftpTransfer, ALostConnectionLeavesTheOldFilesAsTheyWere) {
  auto remote = remote_dir("lost");
  TempDir local;
  write_file(local / "new.bin", random_bytes(64u << 20));
  write_file(remote / "target", "old remote");
  chown_to_account(remote);

  // The lambda borrows the test's locals. If an assertion below returns early, the future from
  // std::async waits in its destructor for the call to end, and it is destroyed before remote and
  // local, which were declared earlier.
  auto up = std::async(std::launch::async, [&] {
    return call("sftp_upload",
                {{"localPath", (local / "new.bin").string()}, {"remotePath", (remote / "target").string()}});
  });
  // At least 1 MiB of the 64 must have arrived in the part file before the cut; killing the
  // connection earlier could test a failed open instead of a broken copy.
  ASSERT_TRUE(grows(remote, ".target.part-", 1u << 20));
  sshd->kill_connections();
  auto r = up.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to upload file: ")) << r.error();
  // The bytes went to the part file, so the target keeps its old contents until a whole upload
  // takes its place.
  EXPECT_EQ(read(remote / "target"), "old remote");

  // The next call opens a new session; the download is cut the same way.
  write_file(remote / "big", random_bytes(64u << 20));
  chown_to_account(remote);
  write_file(local / "target", "old local");
  auto down = std::async(std::launch::async, [&] {
    return call("sftp_download",
                {{"remotePath", (remote / "big").string()}, {"localPath", (local / "target").string()}});
  });
  ASSERT_TRUE(grows(local.path(), ".target.", 1u << 20));
  sshd->kill_connections();
  auto d = down.get();
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().starts_with("Failed to download file: ")) << d.error();
  EXPECT_EQ(read(local / "target"), "old local");
  // No .target.* file remains: a failed download removes its own local part file.
  EXPECT_EQ(entries(local.path()), (std::vector<std::string>{"new.bin", "target"}));
}

TEST_F(SftpTransfer, MissingPathsFailWithTheirStepAndCreateNothing) {
  auto remote = remote_dir("missing");
  TempDir local;
  write_file(local / "here", "x");
  write_file(remote / "there", "y");
  chown_to_account(remote);
  // Each row breaks one of the four opens: the source or the target of an upload, then of a
  // download. Local failures are worded with the system error number, remote ones with the SFTP
  // status; both happen to be 2.
  struct Case {
    std::string command;
    Json args;
    std::string answer;
  } cases[] = {
      {"sftp_upload",
       {{"localPath", (local / "nope").string()}, {"remotePath", (remote / "new").string()}},
       "Failed to open local file: No such file or directory (os error 2)"},
      {"sftp_upload",
       {{"localPath", (local / "here").string()}, {"remotePath", (remote / "no/new").string()}},
       "Failed to create remote file: [SFTP(2)] no such file"},
      {"sftp_download",
       {{"remotePath", (remote / "nope").string()}, {"localPath", (local / "new").string()}},
       "Failed to open remote file: [SFTP(2)] no such file"},
      {"sftp_download",
       {{"remotePath", (remote / "there").string()}, {"localPath", (local / "no/new").string()}},
       "Failed to create local file: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.answer);
  }
  EXPECT_EQ(entries(remote), (std::vector<std::string>{"there"}));
  EXPECT_EQ(entries(local.path()), (std::vector<std::string>{"here"}));
}

// Sources that never end (a pipe nobody writes, a device) are refused at once, on both sides,
// one that goes on giving is stopped by its size, and the account's next call is served right
// after. A file of /proc, regular with a size of 0,
// still comes over whole; a file over the caller's cap is refused before a byte is copied.
TEST_F(SftpTransfer, OnlyRegularFilesAreCopiedAndTheAccountStaysFree) {
  auto remote = remote_dir("endless");
  TempDir local;
  // Opening a pipe for reading blocks until a writer comes, so a command that opened it like a
  // plain file would never return.
  auto fifo = local / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((remote / "pipe").c_str(), 0600), 0);
  // Both sizes lie one byte over the cap used below: 4096 against 4095, and 1048577 against
  // 1048576. The second cap is a whole number of MiB, which the message shows as "1 MiB" instead
  // of bytes.
  write_file(remote / "big", std::string(4096, 'b'));
  write_file(remote / "huge", std::string((1u << 20) + 1, 'h'));
  chown_to_account(remote);
  struct Case {
    std::string command;
    Json args;
    std::string answer;
  } cases[] = {
      {"sftp_upload",
       {{"localPath", fifo.string()}, {"remotePath", (remote / "a").string()}},
       "Failed to open local file: not a regular file"},
      {"sftp_upload",
       {{"localPath", "/dev/zero"}, {"remotePath", (remote / "b").string()}},
       "Failed to open local file: not a regular file"},
      {"sftp_upload",
       {{"localPath", local.path().string()}, {"remotePath", (remote / "c").string()}},
       "Failed to open local file: not a regular file"},
      {"sftp_download",
       {{"remotePath", "/dev/zero"}, {"localPath", (local / "d").string()}},
       "Failed to open remote file: not a regular file"},
      {"sftp_download",
       {{"remotePath", (remote / "pipe").string()}, {"localPath", (local / "e").string()}},
       "Failed to open remote file: not a regular file"},
      {"sftp_download",
       {{"remotePath", (remote / "big").string()}, {"localPath", (local / "f").string()}, {"maxBytes", 4095}},
       "Failed to download file: the file is larger than 4095 bytes"},
      {"sftp_download",
       {{"remotePath", (remote / "huge").string()}, {"localPath", (local / "g").string()}, {"maxBytes", 1u << 20}},
       "Failed to download file: the file is larger than 1 MiB"},
      // Regular, a size of 0, and eight bytes for every page of the address space: far more than
      // any disk holds.
      {"sftp_upload",
       {{"localPath", "/proc/self/pagemap"}, {"remotePath", (remote / "h").string()}},
       "Failed to upload file: the file grew past 1048576 bytes while it was copied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // Run on another thread so that a command that hangs becomes a failure after 20 seconds and
    // the remaining rows still get their turn.
    auto run = std::async(std::launch::async, [&] { return call(c.command, c.args); });
    if (run.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the transfer did not end";
      // Let it go: a writer for the pipe, and the connection cut under a copy of a device.
      int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      // O_NONBLOCK makes the open fail when no reader is waiting, instead of blocking the test.
      // Opening and closing the write end gives a blocked reader its end of file.
      if (w >= 0) ::close(w);
      sshd->kill_connections();
    }
    auto r = run.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.answer);
    // The same account answers at once.
    auto listed = call("sftp_list_dir", {{"path", remote.string()}});
    ASSERT_TRUE(listed) << listed.error();
  }
  // None of the targets a to c or h exists, so the refused uploads left neither a file nor a part
  // file.
  EXPECT_EQ(entries(remote), (std::vector<std::string>{"big", "huge", "pipe"}));
  EXPECT_EQ(entries(local.path()), (std::vector<std::string>{"pipe"}));

  // The reported size of 0 must not be taken as the end of the file; the copy has to read until no
  // more bytes come.
  auto proc = call("sftp_upload", {{"localPath", "/proc/version"}, {"remotePath", (remote / "version").string()}});
  ASSERT_TRUE(proc) << proc.error();
  EXPECT_EQ(read(remote / "version"), read("/proc/version"));
  auto back = call("sftp_download", {{"remotePath", "/proc/version"}, {"localPath", (local / "version").string()}});
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(read(local / "version"), read("/proc/version"));
  // The cap is inclusive: 4096 bytes pass with maxBytes 4096, while the same file was refused
  // above with 4095.
  auto exact =
      call("sftp_download",
           {{"remotePath", (remote / "big").string()}, {"localPath", (local / "big").string()}, {"maxBytes", 4096}});
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(read(local / "big"), std::string(4096, 'b'));
}

// A write killed midway leaves its part file; a later write of the same file removes it once it
// is stale, and never touches the part file of a write that may still be under way.
TEST_F(SftpTransfer, APartFileLeftBehindIsRemovedByALaterWrite) {
  auto remote = remote_dir("leftover");
  TempDir local;
  write_file(local / "new", "new contents");
  write_file(remote / "target", "old");
  // The three differ in one respect each: part-0 is old and belongs to target, part-1 belongs to
  // it but is fresh, and part-2 is old but belongs to another file. Only the first may go.
  write_file(remote / ".target.part-0", "cut short an hour ago");
  write_file(remote / ".target.part-1", "being written now");
  write_file(remote / ".other.part-2", "another file's");
  chown_to_account(remote);
  // Staleness is judged by modification time, so setting it back an hour stands for the wait. The
  // times are set after the writes, which would otherwise make them current again.
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(remote / ".target.part-0", hour_ago);
  fs::last_write_time(remote / ".other.part-2", hour_ago);

  auto up =
      call("sftp_upload", {{"localPath", (local / "new").string()}, {"remotePath", (remote / "target").string()}});
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ(read(remote / "target"), "new contents");
  EXPECT_EQ(entries(remote), (std::vector<std::string>{".other.part-2", ".target.part-1", "target"}));

  // Once that one has gone stale too, the next write takes it away.
  fs::last_write_time(remote / ".target.part-1", hour_ago);
  auto again =
      call("sftp_upload", {{"localPath", (local / "new").string()}, {"remotePath", (remote / "target").string()}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(entries(remote), (std::vector<std::string>{".other.part-2", "target"}));
}

TEST_F(SftpTransfer, PixelsBecomeAPngOfTheSamePixels) {
  auto remote = remote_dir("png");
  std::vector<std::uint8_t> rgba;
  // Gives 24 different bytes from 3 to 233 with no wrap, alpha included, so swapped channels,
  // swapped rows or a dropped alpha would show.
  for (int i = 0; i < 3 * 2 * 4; ++i) rgba.push_back(static_cast<std::uint8_t>(i * 10 + 3));
  auto r = call("sftp_upload_base64",
                {{"remotePath", (remote / "p.png").string()}, {"rgbaData", rgba}, {"width", 3}, {"height", 2}});
  ASSERT_TRUE(r) << r.error();
  auto image = platform::png::decode_rgba(read(remote / "p.png"), 1 << 20);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(image->rgba, rgba);

  // Pixels that do not fill the picture exactly never reach the server.
  int before = settled_logins();
  // With the session dropped, a call that went to the server would have to log in again and raise
  // the count taken above.
  ASSERT_TRUE(call("sftp_disconnect"));
  auto too_long = rgba;
  too_long.push_back(0);
  // 3 x 2 pixels need 3 * 2 * 4 = 24 bytes; these hold 23 and 25.
  for (const auto& data : {std::vector<std::uint8_t>(rgba.begin(), rgba.end() - 1), too_long}) {
    auto bad = call("sftp_upload_base64",
                    {{"remotePath", (remote / "q.png").string()}, {"rgbaData", data}, {"width", 3}, {"height", 2}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Failed to create image from RGBA data");
  }
  // Four bytes for each of 4294967295 x 4294967295 pixels do not fit in 64 bits. The size check
  // must refuse this rather than compare the data with a wrapped product.
  auto huge = call("sftp_upload_base64", {{"remotePath", (remote / "q.png").string()},
                                          {"rgbaData", Json::array()},
                                          {"width", 4294967295u},
                                          {"height", 4294967295u}});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "Failed to create image from RGBA data");
  // Zero pixels need zero bytes, so the length check passes and the encoder is what refuses the
  // picture; hence the different message.
  auto empty =
      call("sftp_upload_base64",
           {{"remotePath", (remote / "q.png").string()}, {"rgbaData", Json::array()}, {"width", 0}, {"height", 0}});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("PNG encode failed: ")) << empty.error();
  EXPECT_EQ(settled_logins(), before);
  EXPECT_EQ(entries(remote), (std::vector<std::string>{"p.png"}));
}

TEST_F(SftpTransfer, NewFilesOfOneNameStemNeverMeet) {
  auto remote = remote_dir("stems");
  sftp::Target t{"127.0.0.1", sshd->port, sshd->user, sshd->password, std::nullopt};
  const std::string prefix = (remote / "tarnix_clip_1700000000000").string();
  std::vector<std::string> paths;
  // Both rounds pass the same prefix, so only the 16 hex digits added by write_new_file keep the
  // second file from meeting the first.
  for (const std::string body : {"first", "second"}) {
    auto used = sftp::use_sftp(*state, t, [&](const sftp::Sftp& s) -> Result<void> {
      auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
      auto path = sftp::write_new_file(s, prefix, bytes, 0600);
      if (!path) return fail(path.error());
      paths.push_back(*path);
      return {};
    });
    ASSERT_TRUE(used) << used.error();
  }
  // Stops here on a wrong count, since the checks below index both paths.
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_NE(paths[0], paths[1]);
  const std::regex name(prefix + "_[0-9a-f]{16}");
  for (const auto& p : paths) {
    EXPECT_TRUE(std::regex_match(p, name)) << p;
    EXPECT_EQ(mode_of(p), 0600u);
  }
  EXPECT_EQ(read(paths[0]), "first");
  EXPECT_EQ(read(paths[1]), "second");
}

}  // namespace
}  // namespace velkor::test
