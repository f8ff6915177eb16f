#pragma once
// Private to the http module: the one thread that drives every transfer through
// libcurl's multi interface, so a request waiting on a slow server costs a socket, not a thread.
#include <curl/curl.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velkor::http {

class Transfers {
 public:
  // Called once on the transfer thread with the transfer's result, after the handle has left
  // the loop; the owner may free it there.
  using Finished = std::function<void(CURLcode)>;

  static Transfers& instance();
  ~Transfers();
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  // Runs `easy` (owned by the caller until `finished`) to its end.
  void add(CURL* easy, Finished finished);

 private:
  Transfers();
  void loop();

  CURLM* multi_ = nullptr;
  std::mutex mu_;
  std::vector<std::pair<CURL*, Finished>> incoming_;
  bool stopping_ = false;
  // Touched by the transfer thread only.
  std::unordered_map<CURL*, Finished> running_;
  std::thread thread_;
};

}  // namespace velkor::http
