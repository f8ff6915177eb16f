// The bridge's transport as a client sees it: the descriptor, one line per connection, the
// eight slots and the busy answer, the token and operation checks.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "commands/credentials.h"
#include "cp_ipc/bridge_support.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::TestBridge;

// The whole line as it goes over the socket, line feed included. With no panel saved, a request
// gets this once its form, token and operation have passed, so the tests below use it as the mark
// of an accepted request.
constexpr const char* kNotConfigured =
    "{\"ok\":false,\"code\":\"not_configured\",\"error\":\"no Pandrel connection is saved in Tarnix (API URL + API "
    "key)\"}\n";
constexpr const char* kInvalid = "{\"ok\":false,\"code\":\"bad_request\",\"error\":\"invalid JSON request\"}\n";
constexpr const char* kTooLarge = "{\"ok\":false,\"code\":\"bad_request\",\"error\":\"request too large\"}\n";

// The mask drops the file type bits, so a regular file's 0100600 compares as 0600. `st` starts
// zeroed: if stat fails the result is 0, which fails the checks for 0600.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The panel's saved connection: the URL in the settings, the key in the key store.
void save_panel(const TestBridge& b, const std::string& url, const std::string& key) {
  // The URL is spliced into the statement as it is, so it must hold no single quote.
  b.sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('panDrelUrl', '" + url + "')");
  ASSERT_TRUE(commands::credentials::save_credential(commands::credentials::kPandrelAccount, key));
}

class Bridge : public ::testing::Test {
 protected:
  // The key store call names an account but no directory, so a fresh `tmp` alone would not rule
  // out a key saved by an earlier test. The result is dropped because there may be nothing to
  // delete.
  void SetUp() override { (void)commands::credentials::delete_credential(commands::credentials::kPandrelAccount); }
  test::TempDir tmp;
};

// Two bridges run in this one process over the same directory. The second start takes over the
// descriptor file while the first stays alive, which the last check relies on.
TEST_F(Bridge, DescriptorIsCompactPrivateAndNewAtEveryStart) {
  auto dir = tmp / "deep/Velkor";
  std::filesystem::create_directories(dir);
  // What a crashed run of an older version left behind.
  test::write_file(dir / "cp-ipc.json", "{\"port\":1,\"token\":\"old\"}");
  ::chmod((dir / "cp-ipc.json").c_str(), 0644);

  TestBridge first(dir);
  // The pattern fixes the member order and allows no white space. The token must be 64 lower-case
  // hex digits, and the pid is this process, since the bridge runs inside the test. The port is
  // the only group.
  const std::regex shape(R"(\{"port":([0-9]+),"token":"[0-9a-f]{64}","pid":)" + std::to_string(::getpid()) +
                         R"(,"version":1\})");
  std::smatch m;
  // This is an assertion because `m[1]` is read next and would be empty without a match.
  ASSERT_TRUE(std::regex_match(first.descriptor.text, m, shape)) << first.descriptor.text;
  EXPECT_EQ(std::stoi(m[1]), first.descriptor.port);
  EXPECT_EQ(mode_of(dir / "cp-ipc.json"), 0600);
  EXPECT_EQ(first.call({{"op", "servers.list"}}).dump() + "\n", kNotConfigured);

  ::chmod((dir / "cp-ipc.json").c_str(), 0644);
  // The file is there again with mode 0644, so a start that replaced only its content would fail
  // the mode check below.
  TestBridge second(dir);
  EXPECT_TRUE(std::regex_match(second.descriptor.text, shape)) << second.descriptor.text;
  EXPECT_NE(second.descriptor.port, first.descriptor.port);
  EXPECT_NE(second.descriptor.token, first.descriptor.token);
  EXPECT_EQ(mode_of(dir / "cp-ipc.json"), 0600);

  // The exit: the descriptor goes and nothing answers on the port any more; twice is harmless.
  cp_ipc::remove_descriptor(*second.state);
  cp_ipc::remove_descriptor(*second.state);
  EXPECT_FALSE(std::filesystem::exists(dir / "cp-ipc.json"));
  // A serving bridge answers an object without a token with kInvalid, so an empty reply shows that
  // none is serving here.
  auto after = test::exchange(second.descriptor.port, "{}\n", true, 5s);
  EXPECT_EQ(after.reply, "");
  // The first bridge still serves its own clients.
  EXPECT_EQ(first.call({{"op", "servers.list"}}).dump() + "\n", kNotConfigured);
}

TEST_F(Bridge, ProtocolTable) {
  cp_ipc::Limits limits;
  // The "silence" case ends only at this deadline, so it is kept short. The 10 s given to
  // exchange() is just an outer bound.
  limits.request_time = 300ms;
  TestBridge b(tmp.path(), limits);
  const std::string token = b.descriptor.token;
  const std::string req = "{\"token\":\"" + token + "\",\"op\":\"servers.list\"}";
  // `total` counts the line feed. `req` is 96 bytes with its 64-digit token, so padded(65'536)
  // adds 65,439 spaces and one line feed. The spaces follow the object, so the JSON stays valid
  // and only the length can be refused. `total` must be larger than req.size(), or the unsigned
  // subtraction wraps.
  auto padded = [&](std::size_t total) { return req + std::string(total - req.size() - 1, ' ') + "\n"; };

  struct Case {
    std::string name;
    std::string bytes;
    bool shut_write;
    std::optional<std::string> reply;  // nothing: closed without a reply
  };
  // The first two cases pin the limit: 65,536 bytes with the line feed pass, one more is refused.
  // A line feed is not needed if the client shuts its sending side. The object must have known
  // keys, each once, with flat values. Null equals absent, which is fine for zone or ttl but not
  // for token. 9223372036854775808 is 2^63, one past the largest signed 64-bit value.
  const std::vector<Case> cases = {
      {"a line of 65,536 bytes", padded(65'536), false, kNotConfigured},
      {"a line of 65,537 bytes", padded(65'537), false, kTooLarge},
      {"far too long, no line feed", std::string(70'000, ' '), true, kTooLarge},
      {"no line feed, sending side shut", req, true, kNotConfigured},
      {"white space around", " \t" + req + " \r\n", false, kNotConfigured},
      {"sending side shut alone", "", true, kInvalid},
      {"an empty line", "\n", false, kInvalid},
      {"not JSON", "hello\n", false, kInvalid},
      {"an array", "[" + req + "]\n", false, kInvalid},
      {"a key outside the table", "{\"token\":\"" + token + "\",\"op\":\"servers.list\",\"x\":1}\n", false, kInvalid},
      {"token twice, right one last", "{\"token\":\"x\",\"op\":\"servers.list\",\"token\":\"" + token + "\"}\n", false,
       kInvalid},
      {"op twice", "{\"token\":\"" + token + "\",\"op\":\"servers.list\",\"op\":\"servers.list\"}\n", false, kInvalid},
      {"no token", "{\"op\":\"servers.list\"}\n", false, kInvalid},
      {"null token", "{\"token\":null,\"op\":\"servers.list\"}\n", false, kInvalid},
      {"no op", "{\"token\":\"" + token + "\"}\n", false, kInvalid},
      {"a second object", req + req + "\n", false, kInvalid},
      {"text after the object", req + " x\n", false, kInvalid},
      {"ttl as text", "{\"token\":\"" + token + "\",\"op\":\"servers.list\",\"ttl\":\"5\"}\n", false, kInvalid},
      {"ttl as fraction", "{\"token\":\"" + token + "\",\"op\":\"servers.list\",\"ttl\":5.5}\n", false, kInvalid},
      {"ttl past 64 bits", "{\"token\":\"" + token + "\",\"op\":\"servers.list\",\"ttl\":9223372036854775808}\n", false,
       kInvalid},
      {"nested value", "{\"token\":\"" + token + "\",\"op\":\"servers.list\",\"zone\":{}}\n", false, kInvalid},
      {"optional keys null", "{\"token\":\"" + token + "\",\"op\":\"servers.list\",\"zone\":null,\"ttl\":null}\n",
       false, kNotConfigured},
      {"byte 0xFF", "{\"token\":\"\xff\"}\n", false, std::nullopt},
      {"silence", "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = test::exchange(b.descriptor.port, c.bytes, c.shut_write, 10s);
    // The connection must end in both kinds of case, so an expected empty reply means closed in
    // silence and not merely still waiting.
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.reply, c.reply.value_or(""));
  }
}

TEST_F(Bridge, TokenAndOperationAreCheckedBeforeAnythingIsRead) {
  test::FakePanel panel;
  panel.routes(json::array({{{"method", "GET"}, {"path", "/api/v2.0/TarnixCp/Servers"}, {"body", "[]"}}}));
  TestBridge b(tmp.path());
  // A key an older version kept in the settings: the first request that gets to the panel moves
  // it into the key store.
  b.sql("INSERT INTO settings (key, value) VALUES ('panDrelUrl', '" + panel.base() +
        "'), ('panDrelApiKey', 'legacy-key')");
  std::string token = b.descriptor.token;
  std::string off_by_one = token;
  // The changed digit is still lower-case hex and the length is the same, so only the comparison
  // itself can refuse it. The choice between 'a' and 'b' guarantees a real change.
  off_by_one[40] = off_by_one[40] == 'a' ? 'b' : 'a';
  // An empty token is still a string, so it passes the form check and is refused as unauthorized,
  // unlike the null token in ProtocolTable, which is a bad request.
  const std::vector<std::pair<std::string, std::string>> unauthorized = {{"one byte off", off_by_one},
                                                                         {"one byte short", token.substr(1)},
                                                                         {"one byte more", token + "0"},
                                                                         {"empty", ""},
                                                                         {"upper case", [&] {
                                                                            std::string t = token;
                                                                            for (auto& ch : t)
                                                                              ch = static_cast<char>(std::toupper(ch));
                                                                            return t;
                                                                          }()}};
  for (const auto& [name, given] : unauthorized) {
    SCOPED_TRACE(name);
    auto r = test::request(b.descriptor.port, {{"token", given}, {"op", "ssh.secret.get"}, {"connectionId", 1}});
    EXPECT_EQ(r.dump(), R"({"ok":false,"code":"unauthorized","error":"IPC token mismatch"})");
  }
  // Operation names match exactly: letter case and a trailing space count. An empty name is an
  // unknown operation, while a request with no "op" at all is malformed.
  for (const char* op : {"Servers.List", "servers.list ", "dns.records.purge", ""}) {
    SCOPED_TRACE(op);
    auto r = b.call({{"op", op}});
    EXPECT_EQ(r.dump(), R"({"ok":false,"code":"unknown_op","error":"operation is not allowed"})");
  }
  // Neither the settings nor the key store were touched, and the panel heard nothing.
  EXPECT_EQ(b.setting("panDrelApiKey"), "legacy-key");
  EXPECT_EQ(commands::credentials::get_credential(commands::credentials::kPandrelAccount).value(), std::nullopt);
  EXPECT_TRUE(panel.log().empty());

  // This is the first request to pass both checks, so it sets off the move: the row leaves the
  // settings and the same key turns up in the store.
  auto served = b.call({{"op", "servers.list"}});
  EXPECT_EQ(served.dump(), R"({"ok":true,"data":[]})");
  EXPECT_EQ(b.setting("panDrelApiKey"), std::nullopt);
  EXPECT_EQ(commands::credentials::get_credential(commands::credentials::kPandrelAccount).value(), "legacy-key");
}

TEST_F(Bridge, EightAreServedAtOnceAndTheNinthIsToldItIsBusy) {
  test::FakePanel panel;
  // The 3 s delay keeps the eight requests in flight while the ninth is sent and answered.
  panel.routes(json::array(
      {{{"method", "GET"}, {"path", "/api/v2.0/TarnixCp/Servers"}, {"body", "{\"servers\":[]}"}, {"delay_ms", 3000}}}));
  TestBridge b(tmp.path());
  save_panel(b, panel.base(), "k");

  std::vector<std::thread> held;
  // The vector has its full size before the threads start, and each thread writes only its own
  // element, so no lock is needed. `i` is captured by value because the loop goes on changing it.
  std::vector<nlohmann::ordered_json> replies(cp_ipc::kMaxInFlight);
  for (std::size_t i = 0; i < cp_ipc::kMaxInFlight; ++i) {
    held.emplace_back([&, i] { replies[i] = b.call({{"op", "servers.list"}}); });
  }
  // Waiting for the panel's log, not for a fixed time, proves that the eight requests hold their
  // slots before the ninth is sent.
  ASSERT_TRUE(test::poll_until([&] { return panel.log().size() == cp_ipc::kMaxInFlight; }, 20s));
  auto busy = b.call({{"op", "servers.list"}});
  EXPECT_EQ(busy.dump(),
            R"({"ok":false,"code":"busy","error":"the bridge is busy with other requests; retry shortly"})");
  // The busy request was never carried out.
  EXPECT_EQ(panel.log().size(), cp_ipc::kMaxInFlight);
  for (auto& t : held) t.join();
  for (const auto& r : replies) EXPECT_EQ(r.dump(), R"({"ok":true,"data":{"servers":[]}})");

  // A different body shows that the freed slots serve a new request with a new answer.
  panel.routes(json::array({{{"method", "GET"}, {"path", "/api/v2.0/TarnixCp/Servers"}, {"body", "[1]"}}}));
  EXPECT_EQ(b.call({{"op", "servers.list"}}).dump(), R"({"ok":true,"data":[1]})");
}

// Clients that trickle their request a byte at a time, each byte well within any single read's
// wait: the eight that take the slots are cut off at the request's deadline, and a ninth, given
// the busy answer, never holds up the accepting of the next connection.
TEST_F(Bridge, TricklingClientsNeitherKeepTheSlotsNorStopTheAccepting) {
  cp_ipc::Limits limits;
  // A byte every 300 ms keeps each single wait well below 1500 ms, so only a deadline over the
  // whole request can end these clients, after about five bytes.
  limits.request_time = 1500ms;
  TestBridge b(tmp.path(), limits);
  std::atomic<bool> done{false};
  struct Trickle {
    std::string reply;
    bool closed = false;
  };
  // Sends a byte every `every` until the bridge closes the connection or the test is done,
  // reading whatever comes meanwhile.
  auto trickle = [&](std::chrono::milliseconds every, Trickle& out) {
    // A failed connection leaves `closed` false, so the checks at the end report it.
    int fd = test::connect_to(b.descriptor.port);
    if (fd < 0) return;
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (!done && std::chrono::steady_clock::now() < until) {
      // Without MSG_NOSIGNAL, a send to a connection the bridge has closed could raise SIGPIPE and
      // end the test process. With it, the send fails and counts as closed.
      if (::send(fd, "{", 1, MSG_NOSIGNAL) != 1) {
        out.closed = true;
        break;
      }
      // The read is also the pause between two bytes, and it collects a busy answer that arrives
      // meanwhile.
      auto got = test::read_to_close(fd, every);
      out.reply += got.reply;
      if (got.closed) {
        out.closed = true;
        break;
      }
    }
    ::close(fd);
  };
  std::vector<Trickle> held(cp_ipc::kMaxInFlight);
  Trickle ninth;
  std::vector<std::thread> threads;
  // Each thread keeps its own copy of the pointer to its element. `held` is not resized after
  // this, so the pointers stay valid.
  for (auto& h : held) threads.emplace_back([&, p = &h] { trickle(300ms, *p); });
  // The head start lets the eight take the slots first. Otherwise the ninth could get one, and a
  // held client would be told busy.
  std::this_thread::sleep_for(200ms);
  threads.emplace_back([&] { trickle(100ms, ninth); });
  std::this_thread::sleep_for(200ms);

  // The owner is answered while all nine still trickle, each try bounded.
  const std::string line = nlohmann::json({{"token", b.descriptor.token}, {"op", "servers.list"}}).dump() + "\n";
  std::string answer;
  std::vector<std::string> tries;
  // Early tries may get the busy answer until the 1500 ms deadline frees a slot, so the owner
  // retries. `tries` keeps what came back for the failure message.
  const auto owner_until = std::chrono::steady_clock::now() + 8s;
  while (std::chrono::steady_clock::now() < owner_until) {
    auto got = test::exchange(b.descriptor.port, line, false, 2s);
    tries.push_back(got.reply.empty() ? "<nothing>" : got.reply);
    if (got.reply == kNotConfigured) {
      answer = got.reply;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  // This must come before the joins, or a client that was not cut off would run on to its own 15 s
  // limit.
  done = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(answer, kNotConfigured) << ::testing::PrintToString(tries);
  for (const auto& h : held) {
    EXPECT_TRUE(h.closed) << "cut off at the request's deadline";
    EXPECT_EQ(h.reply, "") << "a request that never ended gets no answer";
  }
  EXPECT_TRUE(ninth.closed);
  EXPECT_EQ(ninth.reply,
            "{\"ok\":false,\"code\":\"busy\",\"error\":\"the bridge is busy with other requests; retry shortly\"}\n");
}

TEST(Redaction, MarkersAndTheirValuesGoWhateverTheirCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no secret here", "no secret here"},
      {"Authorization: Bearer abc.def.ghi\nnext", "Authorization: [redacted]\nnext"},
      {"authorization: bearer k", "authorization: [redacted]"},
      {"X-API-Key: k1\" rest", "[redacted]\" rest"},
      {"x-api-key: k", "[redacted]"},
      {"X-Api-Key: a} X-API-KEY: b", "[redacted]} [redacted]"},
      {"GET /x?token=s3cret&y=1", "GET /x?[redacted]"},
      {"{\"url\":\"/p?TOKEN=s\"}", "{\"url\":\"/p?[redacted]\"}"},
      {"Bearer \"", "[redacted]\""},
  };
  // A value runs on over spaces and '&' and stops at a quote, a closing brace or a line feed. So
  // "token=s3cret&y=1" goes as a whole, while in "X-Api-Key: a} X-API-KEY: b" the brace ends the
  // first value and the second marker is found by itself. "Authorization: " stays because the
  // marker there is "Bearer ".
  for (const auto& [in, out] : cases) EXPECT_EQ(cp_ipc::redact_secrets(in), out) << in;
}

}  // namespace
}  // namespace velkor
