/*
 * One thread drives all the curl transfers through a single multi handle. add() queues a handle
 * under the mutex and wakes the loop, which moves the queue into running_, lets curl work and
 * hands each result to its callback. Callbacks run with the mutex released, so they may call add()
 * themselves.
 */
#include "http/transfers.h"

namespace velkor::http {

Transfers& Transfers::instance() {
  static Transfers transfers;
  return transfers;
}

// thread_ is declared last, so the mutex, the queue and the map exist before loop() can touch
// them.
Transfers::Transfers() : multi_(curl_multi_init()), thread_([this] { loop(); }) {}

Transfers::~Transfers() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  // Cuts short a poll that could sleep for up to a second. The join must precede the cleanup,
  // since loop() still removes handles from multi_.
  if (multi_) curl_multi_wakeup(multi_);
  if (thread_.joinable()) thread_.join();
  if (multi_) curl_multi_cleanup(multi_);
}

void Transfers::add(CURL* easy, Finished finished) {
  {
    std::lock_guard lock(mu_);
    if (!stopping_ && multi_) {
      incoming_.emplace_back(easy, std::move(finished));
      finished = nullptr;
    }
  }
  if (finished) {
    finished(CURLE_FAILED_INIT);
    return;
  }
  curl_multi_wakeup(multi_);
}

void Transfers::loop() {
  if (!multi_) return;
  for (;;) {
    std::vector<std::pair<CURL*, Finished>> fresh;
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
      fresh.swap(incoming_);
    }
    for (auto& [easy, finished] : fresh) {
      if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        finished(CURLE_FAILED_INIT);
        continue;
      }
      running_.emplace(easy, std::move(finished));
    }
    int active = 0;
    curl_multi_perform(multi_, &active);
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
      if (m->msg != CURLMSG_DONE) continue;
      // The message dies with the handle's removal: read it first.
      CURL* easy = m->easy_handle;
      CURLcode rc = m->data.result;
      curl_multi_remove_handle(multi_, easy);
      auto it = running_.find(easy);
      if (it == running_.end()) continue;
      Finished finished = std::move(it->second);
      // Erased before the call, because the callback may free the handle and a later one could
      // reuse its address as the key.
      running_.erase(it);
      finished(rc);
    }
    // Woken by a socket, a timer of libcurl's (time-outs included) or add().
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
  // The program is ending: every transfer still open ends unanswered by its server.
  for (auto& [easy, finished] : running_) {
    curl_multi_remove_handle(multi_, easy);
    finished(CURLE_ABORTED_BY_CALLBACK);
  }
  running_.clear();
  std::vector<std::pair<CURL*, Finished>> fresh;
  {
    // stopping_ was set before the loop broke, so add() can queue nothing after this swap.
    std::lock_guard lock(mu_);
    fresh.swap(incoming_);
  }
  for (auto& [easy, finished] : fresh) finished(CURLE_ABORTED_BY_CALLBACK);
}

}  // namespace velkor::http
