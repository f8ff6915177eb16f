// The updater against a feed served on 127.0.0.1, with payloads signed by the real minisign
// tool under keys made for the test.
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/updater/updater.h"
#include "platform/updater_http_server.h"
#include "support/temp_dir.h"

// Tests version comparison, signature checking, the feed check and the installation, using keys
// and signatures made on the spot. `Keys` creates two key pairs and signs data by running the
// `minisign` program, which has to be installed; `Feed` adds a loopback server and a directory for
// the executable. A typical test signs a payload, serves it, publishes a feed naming its URL and
// signature, and hands the Update that check() returns to download_and_install(). Afterwards it
// looks at the file on disk as well as at the result.
extern char** environ;

namespace velkor::updater {
namespace {

namespace fs = std::filesystem;
using velkor::test::FeedServer;
using velkor::test::TempDir;

// Runs a program with no input and no output, killed after a minute; its exit code.
int run(std::vector<std::string> args) {
  // Points into the strings of `args`, which is taken by value for this reason: posix_spawnp wants
  // writable, null-terminated arrays, and the strings must stay unchanged until it returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 0 is opened for reading, 1 and 2 for writing. A program that prompts for input gets
  // end of file at once and does not wait.
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number and leaves no child to wait for.
  if (rc != 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int status = 0;
  // With WNOHANG, 0 means the child is still running; its pid or an error ends the loop.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // After the kill a blocking wait collects the child, so it does not stay behind as a zombie.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child ended by a signal also counts as -1, so 0 means just one thing: it exited by itself
  // with success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string b64(std::string_view data) {
  // The length libsodium computes includes a terminating zero, which the resize below drops: 3
  // bytes of data need 5 here and give a string of 4.
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A view, not a copy: the string has to outlive it.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Two key pairs made once for every test, and signatures made with them.
class Keys : public testing::Test {
 protected:
  // Runs once for each suite built on this class, so the tests of `Feed` get a directory and keys
  // of their own, after those of `Keys` have been deleted. -W makes keys without a password, since
  // run() gives the program no input to read one from.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    for (const char* name : {"a", "b"}) {
      ASSERT_EQ(run({"minisign", "-G", "-W", "-p", (*dir_ / (std::string(name) + ".pub")).string(), "-s",
                     (*dir_ / (std::string(name) + ".key")).string()}),
                0)
          << "minisign -G failed";
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Encodes the whole public key file, its comment line included, in the same way as sign() does
  // with the signature file.
  static std::string pubkey(const char* name) { return b64(read_all(*dir_ / (std::string(name) + ".pub"))); }

  // base64 of the signature file for `data`: prehashed ("ED"), or the legacy pure form ("Ed").
  static std::string sign(const std::string& data, const char* key, bool legacy = false) {
    // Numbers the payloads, so that each call has its own file in the shared directory and no
    // earlier signature is overwritten.
    static int n = 0;
    auto file = *dir_ / ("payload-" + std::to_string(++n));
    velkor::test::write_file(file, data);
    auto sig = file.string() + ".minisig";
    std::vector<std::string> args = {"minisign", "-S",          "-s", (*dir_ / (std::string(key) + ".key")).string(),
                                     "-m",       file.string(), "-x", sig};
    if (legacy) args.push_back("-l");
    EXPECT_EQ(run(args), 0) << "minisign -S failed";
    return b64(read_all(sig));
  }

  static TempDir* dir_;
};
TempDir* Keys::dir_ = nullptr;

TEST(UpdaterVersions, PrecedenceFollowsSemanticVersioning) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // `expected` is 1 when `a` is newer, 0 when the two rank the same and -1 when `a` is older.
  // Numbers compare as numbers: 1.0.0-2 comes before 1.0.0-10, although as text it would come
  // after. A number ranks below a word, as in alpha.1 and alpha.beta, and a leading v or a build
  // suffix does not count.
  const std::vector<Case> cases = {
      {"0.1.35", "0.1.34", 1},
      {"0.1.34", "0.1.34", 0},
      {"0.1.33", "0.1.34", -1},
      {"1.10.0", "1.9.0", 1},
      {"v0.2.0", "0.2.0", 0},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0", "1.0.0-rc.1", 1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-2", "1.0.0-10", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0+build.7", "1.0.0", 0},
      {"2.0.0", "10.0.0", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto r = compare_versions(c.a, c.b);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.expected);
  }
  // Too few or too many fields, a leading zero, a letter for a number, empty parts after - or + or
  // between dots, and a leading space: each has to be an error, not a guess at a version.
  for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.x.0", "1.0.0-", "1.0.0-a..b", "1.0.0+", " 1.0.0"}) {
    SCOPED_TRACE(bad);
    auto r = compare_versions(bad, "1.0.0");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("invalid version"), std::string::npos) << r.error();
  }
}

TEST_F(Keys, MinisignAcceptsOnlyTheRightKeyAndTheUntouchedFile) {
  const std::string payload = "the new executable\n" + std::string(1000, '\x7f');
  std::string tampered = payload;
  // Flips one bit in the filler, 0x7f to 0x7e, so the length stays the same and only the content
  // can give it away.
  tampered[500] ^= 1;
  const auto ed = sign(payload, "a");
  const auto legacy = sign(payload, "a", true);
  const auto other = sign(payload, "b");

  // The trusted comment is covered by the global signature: a changed one is refused.
  std::string sig_file;
  {
    // Decoded data is shorter than its base64, so the encoded size is room enough; the string is
    // cut to the real length afterwards.
    std::string raw(ed.size(), '\0');
    std::size_t len = 0;
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), ed.data(), ed.size(), nullptr,
                                &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    raw.resize(len);
    auto at = raw.find("timestamp:");
    ASSERT_NE(at, std::string::npos);
    // `timestamp:` has 10 characters, so this is the first digit of the time. It is replaced by
    // another digit, which keeps the file well formed and leaves the signature over the comment as
    // the thing that fails.
    raw[at + 10] = raw[at + 10] == '1' ? '2' : '1';
    sig_file = b64(raw);
  }

  struct Case {
    const char* name;
    std::string key;
    const std::string* data;
    std::string signature;
    const char* error;  // nullptr: verifies
  };
  // Every failure has its own wording, so a row passes only if the intended check refused it. A
  // key that does not belong to the signature is reported as such, not as a file that does not
  // match; two rows test this from either side.
  const std::vector<Case> cases = {
      {"prehashed", pubkey("a"), &payload, ed, nullptr},
      {"legacy", pubkey("a"), &payload, legacy, nullptr},
      {"prehashed, one byte changed", pubkey("a"), &tampered, ed, "does not match"},
      {"legacy, one byte changed", pubkey("a"), &tampered, legacy, "does not match"},
      {"another key", pubkey("a"), &payload, other, "made with key"},
      {"another key's public key", pubkey("b"), &payload, ed, "made with key"},
      {"trusted comment changed", pubkey("a"), &payload, sig_file, "trusted comment"},
      {"public key not base64", "%%%", &payload, ed, "invalid minisign public key"},
      {"public key too short", b64("untrusted comment: x\nRWQzYsqF\n"), &payload, ed, "invalid minisign public key"},
      {"signature not base64", pubkey("a"), &payload, "***", "invalid minisign signature"},
      {"signature file cut short", pubkey("a"), &payload, b64("untrusted comment: x\nRUQ=\n"),
       "invalid minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = verify_minisign(c.key, bytes(*c.data), c.signature);
    // Goes on to the next row, because a result that holds a value has no error to read.
    if (!c.error) {
      EXPECT_TRUE(r) << r.error();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    // The interface tells a signature failure by these words.
    EXPECT_TRUE(r.error().find("signature") != std::string::npos || r.error().find("minisign") != std::string::npos)
        << r.error();
  }
}

// Adds to the keys a server for feed and payload, and a directory that holds nothing but the
// executable, so that leftover files can be counted.
class Feed : public Keys {
 protected:
  // The server speaks plain http, which check() refuses by default.
  HttpOptions http() const {
    HttpOptions o;
    o.allow_insecure_http = true;
    return o;
  }

  // A feed offering `version` whose download for this platform is /payload.
  void offer(const std::string& version, const std::string& signature,
             nlohmann::json extra = nlohmann::json::object()) {
    // Besides the entry for this platform there is one for another, with its own URL and an
    // unusable signature, so picking the wrong one would show.
    nlohmann::json feed = {
        {"version", version},
        {"notes", "Faster tabs"},
        {"pub_date", "2025-05-01T10:00:00Z"},
        {"platforms",
         {{std::string(platform_key()), {{"url", server_.url("/payload")}, {"signature", signature}}},
          {"darwin-aarch64", {{"url", server_.url("/other")}, {"signature", "x"}}}}}};
    // Replaces whole top-level keys; it does not merge into `platforms`.
    feed.update(extra);
    server_.serve("/latest.json", feed.dump());
  }

  // Publishes 0.2.0 and asks as 0.1.34, so an update is due. On failure the test is marked and
  // gets an empty Update, because a fatal assertion is not possible in a function with a return
  // value.
  Update found(const std::string& signature) {
    offer("0.2.0", signature);
    auto r = check(server_.url("/latest.json"), "0.1.34", http());
    EXPECT_TRUE(r && *r) << (r ? "no update" : r.error());
    return r && *r ? **r : Update{};
  }

  // A proxy of the environment must not carry the loopback traffic.
  velkor::test::ScopedEnv no_proxy_{"no_proxy", "127.0.0.1"};
  FeedServer server_;
  TempDir tmp_;
};

TEST_F(Feed, CheckOffersOnlyANewerVersion) {
  offer("0.2.0", "sig");
  auto r = check(server_.url("/latest.json"), "0.1.34", http());
  // There are two layers to look at: the outer one says whether the check worked, the inner one
  // whether there is an update.
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->version, "0.2.0");
  EXPECT_EQ((*r)->url, server_.url("/payload"));
  EXPECT_EQ((*r)->signature, "sig");
  EXPECT_EQ(update_json(**r), (Json{{"version", "0.2.0"},
                                    {"currentVersion", "0.1.34"},
                                    {"date", "2025-05-01T10:00:00Z"},
                                    {"body", "Faster tabs"}}));

  // The same version, an older one, and a pre-release of the running one, which ranks below it.
  // Having nothing to offer is a success with an empty inner value.
  for (const char* version : {"0.1.34", "0.1.33", "0.1.34-rc.1"}) {
    SCOPED_TRACE(version);
    offer(version, "sig");
    auto none = check(server_.url("/latest.json"), "0.1.34", http());
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
  }
}

TEST_F(Feed, CheckFailuresNameTheirCause) {
  struct Case {
    const char* name;
    std::string body;
    const char* error;
  };
  auto platforms_without_ours = nlohmann::json{{"darwin-aarch64", {{"url", "u"}, {"signature", "s"}}}};
  // Each row gets one step further than the one before: parsing, finding a version, reading it,
  // finding the platform. The last one offers 9.0.0, newer than 0.1.34, so it is not dismissed as
  // old before its platforms are looked at.
  const std::vector<Case> cases = {
      {"not JSON", "<html>", "not a JSON object"},
      {"no version", nlohmann::json{{"notes", "x"}}.dump(), "names no version"},
      {"bad version", nlohmann::json{{"version", "soon"}}.dump(), "invalid version"},
      {"no entry for this platform", nlohmann::json{{"version", "9.0.0"}, {"platforms", platforms_without_ours}}.dump(),
       "offers no download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.serve("/latest.json", c.body);
    auto r = check(server_.url("/latest.json"), "0.1.34", http());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }

  // An HTTP error status counts as a network error, and the text has to name both.
  auto missing = check(server_.url("/nothing.json"), "0.1.34", http());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
  EXPECT_NE(missing.error().find("network"), std::string::npos) << missing.error();

  // Plain http is refused unless asked for, before anything is sent.
  auto plain = check(server_.url("/latest.json"), "0.1.34");
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().find("must use https"), std::string::npos) << plain.error();
}

// The test host's own feed: plain http is allowed to 127.0.0.1 and to nothing else.
TEST_F(Feed, LoopbackOnlyHttpReachesOnly127001) {
  offer("0.2.0", "sig");
  HttpOptions loopback = http();
  // Narrows the permission given by http() to the one address.
  loopback.insecure_http_loopback_only = true;
  auto r = check(server_.url("/latest.json"), "0.1.34", loopback);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);

  // Takes the port out of a URL: removing the scheme and address leaves the number and a slash,
  // and the next line cuts the slash off.
  std::string port = server_.url("/").substr(std::string("http://127.0.0.1:").size());
  port = port.substr(0, port.find('/'));
  // The first name usually leads to the same machine, and the other two begin with the permitted
  // address, so comparing by prefix or by where a name resolves would let them through. The host
  // has to match as a whole.
  for (std::string other : {"http://localhost:" + port + "/latest.json", "http://127.0.0.10:" + port + "/latest.json",
                            "http://127.0.0.1.example:" + port + "/latest.json"}) {
    SCOPED_TRACE(other);
    auto refused = check(other, "0.1.34", loopback);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("must use https"), std::string::npos) << refused.error();
  }
}

TEST_F(Feed, DownloadVerifiesThenReplacesTheExecutableWithItsMode) {
  const std::string payload(300 * 1024, 'N');
  // The second round starts again from an old executable, put over the one installed in the first.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    server_.serve("/payload", payload);
    auto update = found(sign(payload, "a", legacy));
    auto exe = tmp_ / "Tarnix";
    velkor::test::write_file(exe, "old executable");
    // An uncommon mode, so a file created with default permissions could not match it by chance.
    ASSERT_EQ(::chmod(exe.c_str(), 0751), 0);

    std::vector<Progress> steps;
    auto r = download_and_install(
        update, pubkey("a"), exe, [&](const Progress& p) { steps.push_back(p); }, http());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_all(exe), payload);
    EXPECT_EQ(fs::status(exe).permissions(), static_cast<fs::perms>(0751));
    // The executable is the only entry, so no temporary file was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.path()), fs::directory_iterator()), 1);

    // The least there can be: a start, one chunk and the end. How many chunks there are depends on
    // the transfer.
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps.front().kind, Progress::Kind::Started);
    EXPECT_EQ(steps.front().content_length, std::optional<std::uint64_t>(payload.size()));
    EXPECT_EQ(steps.back().kind, Progress::Kind::Finished);
    std::uint64_t received = 0;
    // Skips the first and last steps. Written as i + 1 < size to avoid subtracting from an
    // unsigned number; the chunks have to add up to 300 * 1024 = 307200 bytes.
    for (std::size_t i = 1; i + 1 < steps.size(); ++i) {
      EXPECT_EQ(steps[i].kind, Progress::Kind::Progress);
      received += steps[i].chunk_length;
    }
    EXPECT_EQ(received, payload.size());
  }
}

TEST_F(Feed, AnUnknownLengthIsStartedWithoutOne) {
  const std::string payload = "streamed executable";
  server_.serve("/payload", payload, /*chunked=*/true);
  auto update = found(sign(payload, "a"));
  std::vector<Progress> steps;
  // No executable exists at this path beforehand, so the installation has to create it as well.
  auto r = download_and_install(
      update, pubkey("a"), tmp_ / "Tarnix", [&](const Progress& p) { steps.push_back(p); }, http());
  ASSERT_TRUE(r) << r.error();
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front().kind, Progress::Kind::Started);
  EXPECT_EQ(steps.front().content_length, std::nullopt);
  EXPECT_EQ(read_all(tmp_ / "Tarnix"), payload);
}

TEST_F(Feed, AnUpdateThatDoesNotVerifyInstallsNothing) {
  const std::string payload = "genuine executable";
  std::string tampered = payload;
  // Turns the `u` in `genuine` into `U`, which leaves the length unchanged.
  tampered[3] ^= 0x20;
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
  };
  const std::vector<Case> cases = {
      {"one byte changed", tampered, sign(payload, "a")},
      {"signed by another key", payload, sign(payload, "b")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.serve("/payload", c.served);
    auto update = found(c.signature);
    auto exe = tmp_ / "Tarnix";
    velkor::test::write_file(exe, "old executable");
    // Progress is optional: a null callback is accepted.
    auto r = download_and_install(update, pubkey("a"), exe, nullptr, http());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("signature is invalid"), std::string::npos) << r.error();
    EXPECT_EQ(read_all(exe), "old executable");
    // The rejected download has to be gone too, not just kept from replacing the executable.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.path()), fs::directory_iterator()), 1);
  }
}

TEST_F(Feed, DownloadFailuresLeaveTheTargetAlone) {
  auto exe = tmp_ / "Tarnix";
  velkor::test::write_file(exe, "old executable");
  // Filled in by hand, without check(), so that its URL can point at places that fail.
  Update update;
  update.version = "0.2.0";
  // A real signature, but for other data. It is not reached here, since both downloads fail before
  // there is anything to verify.
  update.signature = sign("x", "a");

  update.url = server_.url("/gone");
  auto missing = download_and_install(update, pubkey("a"), exe, nullptr, http());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("network error while downloading the update"), std::string::npos) << missing.error();

  // A port nobody listens on: a closed server.
  std::string closed_url;
  {
    // Its destructor at the end of the block gives the port back; the URL is a copy and remains.
    FeedServer gone;
    closed_url = gone.url("/payload");
  }
  update.url = closed_url;
  auto refused = download_and_install(update, pubkey("a"), exe, nullptr, http());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("network error"), std::string::npos) << refused.error();
  // Read once after both failures, so it covers the 404 and the refused connection.
  EXPECT_EQ(read_all(exe), "old executable");
}

TEST(UpdaterProgress, ChannelMessagesHaveTheInterfaceShape) {
  EXPECT_EQ(progress_json({Progress::Kind::Started, 1234, 0}),
            (Json{{"event", "Started"}, {"data", {{"contentLength", 1234}}}}));
  EXPECT_EQ(progress_json({Progress::Kind::Started, std::nullopt, 0}),
            (Json{{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}));
  EXPECT_EQ(progress_json({Progress::Kind::Progress, std::nullopt, 16384}),
            (Json{{"event", "Progress"}, {"data", {{"chunkLength", 16384}}}}));
  // The last message has no `data` key at all, whereas an unknown length above is sent as an
  // explicit null.
  EXPECT_EQ(progress_json({Progress::Kind::Finished}), (Json{{"event", "Finished"}}));
}

}  // namespace
}  // namespace velkor::updater
