// db_query as a page of the interface gets it, through velkor-testhost's WebSocket, on the
// fixture's PostgreSQL: the reply's bytes are those the answer's tree was written as, and a page
// that reads its socket slowly still gets every row.
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include "bridge/json_text.h"
#include "commands/db_manager.h"
#include "platform/testhost_client.h"
#include "support/db_servers.h"
#include "support/temp_dir.h"

namespace velkor::test {
namespace {

[[maybe_unused]] auto* const kServers = ::testing::AddGlobalTestEnvironment(new DbServersEnvironment);

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace dbm = commands::db_manager;
using namespace std::chrono_literals;

constexpr std::size_t kRows = 200'000;
// Cells that need escaping in every row, so the text is not one long plain run.
const std::string kQuery =
    "SELECT g, md5(g::text) || E'\\t\"q\",\\n' || chr(228) AS v, CASE WHEN g % 7 = 0 THEN NULL END AS n "
    "FROM generate_series(1, " +
    std::to_string(kRows) + ") g";

Json connection_args(std::uint16_t port) {
  return {{"id", "pg"},   {"name", "pg"},        {"dbType", "postgres"},    {"host", "127.0.0.1"},
          {"port", port}, {"username", kDbUser}, {"password", kDbPassword}, {"database", "shop"}};
}

// The reply the page hub wrote before answers could be text: the QueryResult the same statement
// reads as, its tree inside the reply's tree, written by the bridge's writer.
std::string tree_reply(std::uint64_t id, std::uint16_t port) {
  dbm::DbConnection c{"pg",    "pg",        "postgres", "127.0.0.1",  port,
                      kDbUser, kDbPassword, "shop",     std::nullopt, std::nullopt};
  auto r = dbm::exec_query(c, kQuery);
  EXPECT_TRUE(r) << r.error();
  if (!r) return {};
  EXPECT_EQ(r->rows.size(), kRows);
  Json value;
  dbm::to_json(value, std::move(*r));
  return bridge::json_text(Json{{"t", "reply"}, {"id", id}, {"ok", true}, {"value", std::move(value)}});
}

class DbQueryThroughTesthost : public ::testing::Test {
 protected:
  void SetUp() override {
    VELKOR_NEED_POSTGRES();
    pg = PostgresServer::get();
    auto started = HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
    ASSERT_TRUE(started) << started.error();
    host = std::move(*started);
  }
  void TearDown() override {
    if (host) {
      auto status = host->stop(SIGTERM);
      EXPECT_TRUE(status) << status.error();
    }
  }
  TempDir tmp;
  PostgresServer* pg = nullptr;
  std::unique_ptr<HostProcess> host;
};

TEST_F(DbQueryThroughTesthost, TheReplyIsTheBytesOfTheAnswersTree) {
  auto ws = WsClient::connect(host->port(), "/ipc?token=" + host->token());
  ASSERT_TRUE(ws) << ws.error();
  auto& page = **ws;
  auto connected = page.call("db_connect", connection_args(pg->port));
  ASSERT_TRUE(connected) << connected.error();
  // The call above was id 1.
  page.send_text(
      Json{{"t", "invoke"}, {"id", 2}, {"cmd", "db_query"}, {"args", {{"connId", "pg"}, {"query", kQuery}}}}.dump());
  std::string reply;
  for (;;) {
    auto frame = page.read(120s);
    ASSERT_TRUE(frame) << frame.error();
    if (frame->data.starts_with(R"({"t":"reply","id":2,)")) {
      reply = std::move(frame->data);
      break;
    }
  }
  std::string expected = tree_reply(2, pg->port);
  ASSERT_EQ(reply.size(), expected.size());
  EXPECT_TRUE(reply == expected) << "first difference at byte "
                                 << std::mismatch(reply.begin(), reply.end(), expected.begin()).first - reply.begin();
}

TEST_F(DbQueryThroughTesthost, APageThatReadsSlowlyStillGetsEveryRow) {
  // A page of its own: a small receive window, and a pause between its reads, so the host's
  // write of the reply waits on the page again and again.
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  socket.open(asio::ip::tcp::v4());
  socket.set_option(asio::socket_base::receive_buffer_size(16 * 1024));
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), host->port()});
  websocket::stream<asio::ip::tcp::socket> ws(std::move(socket));
  ws.read_message_max(64 * 1024 * 1024);
  ws.handshake("127.0.0.1:" + std::to_string(host->port()), "/ipc?token=" + host->token());

  auto call = [&](std::uint64_t id, const std::string& cmd, const Json& args) {
    ws.text(true);
    ws.write(asio::buffer(Json{{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
  };
  // One message, read a piece at a time with pauses; false when it is not the reply to `id`.
  std::size_t pauses = 0;
  auto read_message = [&](std::string& out) {
    out.clear();
    beast::flat_buffer buffer;
    do {
      auto n = ws.read_some(buffer, 64 * 1024);
      out += beast::buffers_to_string(buffer.data());
      buffer.consume(n);
      if (out.size() > (pauses + 1) * (512u << 10)) {
        ++pauses;
        std::this_thread::sleep_for(pauses < 4 ? 300ms : 10ms);
      }
    } while (!ws.is_message_done());
  };

  call(1, "db_connect", connection_args(pg->port));
  std::string message;
  do read_message(message);
  while (!message.starts_with(R"({"t":"reply","id":1,)"));
  ASSERT_EQ(Json::parse(message)["ok"], true) << message;

  call(2, "db_query", {{"connId", "pg"}, {"query", kQuery}});
  // Not reading at all for a while first: the host's write stops on a full window.
  std::this_thread::sleep_for(1s);
  do read_message(message);
  while (!message.starts_with(R"({"t":"reply","id":2,)"));
  EXPECT_GT(pauses, 10u) << "the page paused while the reply came";
  Json reply = Json::parse(message);
  ASSERT_EQ(reply["ok"], true) << reply.dump().substr(0, 500);
  const Json& value = reply["value"];
  EXPECT_EQ(value["error"], nullptr);
  EXPECT_EQ(value["columns"], Json::array({"g", "v", "n"}));
  ASSERT_EQ(value["row_count"], kRows);
  ASSERT_EQ(value["rows"].size(), kRows);
  for (std::size_t i : {std::size_t{0}, std::size_t{6}, kRows / 2, kRows - 1}) {
    const Json& row = value["rows"][i];
    EXPECT_EQ(row[0], std::to_string(i + 1));
    EXPECT_TRUE(row[1].get<std::string>().ends_with("\t\"q\",\n\xC3\xA4")) << row[1];
    EXPECT_EQ(row[2], "") << "NULL comes as the empty cell";
  }
  ws.close(websocket::close_code::normal);
}

}  // namespace
}  // namespace velkor::test
