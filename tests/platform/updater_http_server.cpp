/*
 * Serves registered bodies by path from one background thread, which accepts a connection, answers
 * it synchronously and only then accepts the next. Tests fill the table through serve() from their
 * own thread while that one reads it, so `mu` guards `entries`.
 */
#include "platform/updater_http_server.h"

#include <optional>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace velkor::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct FeedServer::Impl {
  struct Entry {
    std::string body;
    bool chunked = false;
  };
  asio::io_context io;
  // Port 0 lets the system choose a free one. The socket listens as soon as it is constructed, so
  // port() and url() are valid at once.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::mutex mu;
  std::map<std::string, Entry> entries;
  std::thread thread;

  void accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      // An accept error ends the chain.
      if (ec) return;
      answer(socket);
      accept();
    });
  }

  // One request, one answer, then the connection closes.
  void answer(tcp::socket& socket) {
    boost::beast::flat_buffer buffer;
    http::request<http::empty_body> req;
    boost::system::error_code ec;
    http::read(socket, buffer, req, ec);
    if (ec) return;
    std::optional<Entry> entry;
    {
      std::lock_guard lock(mu);
      auto it = entries.find(std::string(req.target()));
      // Copied, so the lock is not held while the body is sent.
      if (it != entries.end()) entry = it->second;
    }
    http::response<http::string_body> res{entry ? http::status::ok : http::status::not_found, req.version()};
    res.keep_alive(false);
    res.body() = entry ? entry->body : "not found";
    if (entry && entry->chunked) res.chunked(true);
    else res.prepare_payload();
    http::write(socket, res, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

FeedServer::FeedServer() : impl_(std::make_unique<Impl>()) {
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

// stop() does not interrupt an answer in progress; join() waits for it, and only then may `impl_`
// go.
FeedServer::~FeedServer() {
  impl_->io.stop();
  impl_->thread.join();
}

void FeedServer::serve(const std::string& path, std::string body, bool chunked) {
  std::lock_guard lock(impl_->mu);
  impl_->entries[path] = Impl::Entry{std::move(body), chunked};
}

std::uint16_t FeedServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FeedServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

}  // namespace velkor::test
