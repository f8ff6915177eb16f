// The cache of sessions by account and the channel guards.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <utility>

#include <fmt/format.h>

#include "sftp/bulk.h"
#include "sftp/sftp.h"

namespace velkor::sftp {

// A session and the credentials it was opened with: the kind of login and the key path as they
// were, the password only as a keyed hash.
struct SftpState::Entry {
  SessionHandle connection;
  std::string credentials;
};
struct SftpState::BulkEntry {
  std::shared_ptr<BulkConnection> connection;
  std::string credentials;
};

SftpState::SftpState(Timeouts timeouts) : timeouts_(timeouts), tag_key_(32, '\0') {
  // Without the random source the tags still tell passwords apart, only without a secret key.
  (void)RAND_bytes(reinterpret_cast<unsigned char*>(tag_key_.data()), static_cast<int>(tag_key_.size()));
}

std::string SftpState::credentials_tag(const Target& t) const {
  if (t.key_path) return "key\n" + *t.key_path;
  if (!t.password) return "none";
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), tag_key_.data(), static_cast<int>(tag_key_.size()),
       reinterpret_cast<const unsigned char*>(t.password->data()), t.password->size(), mac, &len);
  return "password\n" + std::string(reinterpret_cast<const char*>(mac), len);
}

Result<SessionHandle> SftpState::get_ssh_session(const Target& target) {
  bool cached = false;
  return session_for(target, cached);
}

namespace {

// The cached connection of `key` when it was opened with the same credentials, else a new one
// put in its place. No lock of the cache is held while a connection opens; a failure leaves the
// cache as it was. The entry replaced is let go once the lock is released.
template <class Entry, class Open>
auto cached_or_opened(std::mutex& mu, std::unordered_map<std::string, std::shared_ptr<Entry>>& map,
                      const std::string& key, const std::string& tag, bool& cached, Open&& open) -> decltype(open()) {
  cached = false;
  {
    std::lock_guard lock(mu);
    if (auto it = map.find(key); it != map.end()) {
      const auto& have = it->second->credentials;
      if (have.size() == tag.size() && CRYPTO_memcmp(have.data(), tag.data(), tag.size()) == 0) {
        cached = true;
        return it->second->connection;
      }
    }
  }
  auto opened = open();
  if (!opened) return fail(opened.error());
  auto entry = std::make_shared<Entry>(Entry{*opened, tag});
  std::shared_ptr<Entry> replaced;
  {
    std::lock_guard lock(mu);
    replaced = std::exchange(map[key], entry);
  }
  return *opened;
}

}  // namespace

Result<SessionHandle> SftpState::session_for(const Target& target, bool& cached) {
  return cached_or_opened(sessions_mu_, sessions_, session_key(target), credentials_tag(target), cached,
                          [&] { return open_session(target, timeouts_); });
}

Result<std::shared_ptr<BulkConnection>> SftpState::bulk_for(const Target& target, bool& cached) {
  return cached_or_opened(sessions_mu_, bulk_, session_key(target), credentials_tag(target), cached,
                          [&] { return open_bulk(target, timeouts_); });
}

std::shared_ptr<std::mutex> SftpState::channel_guard(const std::string& key) {
  std::lock_guard lock(guards_mu_);
  auto& guard = guards_[key];
  if (!guard) guard = std::make_shared<std::mutex>();
  return guard;
}

void SftpState::invalidate_session(const std::string& key) {
  std::shared_ptr<Entry> removed;
  std::shared_ptr<BulkEntry> removed_bulk;
  std::lock_guard lock(sessions_mu_);
  if (auto it = sessions_.find(key); it != sessions_.end()) {
    removed = std::move(it->second);
    sessions_.erase(it);
  }
  if (auto it = bulk_.find(key); it != bulk_.end()) {
    removed_bulk = std::move(it->second);
    bulk_.erase(it);
  }
}

}  // namespace velkor::sftp
