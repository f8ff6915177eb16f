#pragma once
// Secrets kept in the settings database (the passphrases of saved SSH connections) are stored
// sealed: "enc:v1:" followed by base64(nonce | AES-256-GCM ciphertext | tag), under a 32-byte
// master key that lives in the key store as the account "sshSecretsKey", never in the database.
// A value without the prefix is a passphrase from an older version, used as it is.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/result.h"

namespace velkor::keystore {
class KeyStore;
}
namespace velkor::db {
class Connection;
}

namespace velkor::ssh_secrets {

inline constexpr std::string_view kPrefix = "enc:v1:";
inline constexpr const char* kKeyAccount = "sshSecretsKey";

using MasterKey = std::array<std::uint8_t, 32>;

// The master key once read or created; empty until then, never cleared. Nothing is kept after
// a failure, so the next call tries again.
class KeyCache {
 public:
  // `store` is asked for the key store only when the key is first needed.
  explicit KeyCache(std::function<keystore::KeyStore&()> store) : store_(std::move(store)) {}
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;

  Result<MasterKey> get();

 private:
  std::function<keystore::KeyStore&()> store_;
  std::mutex mu_;
  std::optional<MasterKey> key_;
};

// The process's cache, over the process's key store.
KeyCache& process_key_cache();

Result<MasterKey> master_key(KeyCache& cache = process_key_cache());

// The stored secret of `plain`: the empty text and an already sealed text come back unchanged.
Result<std::string> encrypt(const MasterKey& key, std::string_view plain);

// master_key(), then encrypt(): a key store failure is reported even for a text that needs no
// sealing. What saving an SSH connection calls.
Result<std::string> encrypt_if_needed(std::string_view plain, KeyCache& cache = process_key_cache());

// The plain text of a stored secret; a text without the prefix comes back unchanged.
Result<std::string> decrypt(std::string_view stored, KeyCache& cache = process_key_cache());

struct MigrationCounts {
  std::size_t migrated = 0;
  std::size_t failed = 0;
  bool operator==(const MigrationCounts&) const = default;
};

// Seals every passphrase of ssh_connections still kept in plain text, in one transaction.
// The caller holds the lock of the connection. With nothing to seal the key store is not
// touched and (0, 0) comes back.
Result<MigrationCounts> migrate_plaintext(db::Connection& conn, KeyCache& cache = process_key_cache());

}  // namespace velkor::ssh_secrets
