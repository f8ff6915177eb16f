#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the updater's tests: fixed bodies by path, one request
// per connection, plain http.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace velkor::test {

class FeedServer {
 public:
  FeedServer();
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  // `chunked`: sent without a Content-Length, so the client cannot know the size in advance.
  void serve(const std::string& path, std::string body, bool chunked = false);
  std::string url(const std::string& path) const;
  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velkor::test
