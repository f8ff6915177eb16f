#pragma once
// Trust on first use of SSH host keys: the first key a host and port present is stored in the
// settings database (table ssh_host_keys); later connections are accepted only while the server
// shows the key with that fingerprint. Every call opens a short-lived connection of its own to
// the database file, so a reset counts from the very next connection.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/json.h"
#include "bridge/result.h"

namespace velkor::db {
class Connection;
}

namespace velkor::ssh::host_keys {

struct SshHostKeyInfo {
  std::string key_type;
  std::string fingerprint;
  std::string public_key;
  std::optional<std::string> first_seen;
};
void to_json(Json& j, const SshHostKeyInfo& info);

struct Known {};
struct Recorded {};
struct Mismatch {
  std::string registered;
};
using Decision = std::variant<Known, Recorded, Mismatch>;

// The settings database file, once the application has opened it.
Result<std::filesystem::path> db_path();
Result<db::Connection> open(const std::filesystem::path& path);
Result<std::optional<SshHostKeyInfo>> lookup_on(db::Connection& conn, std::string_view host, std::uint16_t port);

Result<Decision> evaluate(std::string_view host, std::uint16_t port, std::string_view key_type,
                          std::string_view fingerprint, std::string_view public_key);
Result<std::optional<SshHostKeyInfo>> get(std::string_view host, std::uint16_t port);
// True when a stored key was deleted.
Result<bool> forget(std::string_view host, std::uint16_t port);

}  // namespace velkor::ssh::host_keys
