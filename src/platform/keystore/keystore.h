#pragma once
// The user's store of secrets: generic passwords identified by the application's service
// name and an account name. The Secret Service keeps them when one answers on the session
// bus; otherwise they go to a file that only this user can read, in the application folder.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::keystore {

// The service every item of the application is stored under.
inline constexpr const char* kService = "dev.velkor.tarnix";
// The fallback file's name in the application folder.
inline constexpr const char* kFileName = "keystore.json";
// The name that the fallback file's temporary files begin with while it is rewritten:
// "<file name>.", then the six characters mkstemp chooses. They hold every secret.
std::string temp_prefix(const std::filesystem::path& file);

// A store that cannot be reached at all, or one that refused this one call.
enum class Fault { Unavailable, Refused };
struct Error {
  Fault fault;
  std::string text;
};
template <class T>
using StoreResult = std::expected<T, Error>;

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The password of the account; nothing when there is no such item.
  virtual StoreResult<std::optional<std::string>> read(std::string_view account) = 0;
  // Creates the item, or replaces the password of the one that exists.
  virtual StoreResult<void> store(std::string_view account, std::string_view secret) = 0;
  // true: the item was deleted; false: there was none.
  virtual StoreResult<bool> remove(std::string_view account) = 0;
  // "secret-service" or "file".
  virtual std::string_view backend() const = 0;
};

// Items of `service` in the Secret Service of the session bus.
std::unique_ptr<KeyStore> open_secret_service(std::string service);
// Items of `service` in a JSON file created with mode 0600. The passwords in it are in the
// clear: without a keyring there is nowhere else to keep a key that would seal them.
std::unique_ptr<KeyStore> open_file_store(std::filesystem::path file, std::string service);

// A session bus answers and the Secret Service runs on it or can be started by it.
bool secret_service_reachable();

// The Secret Service when reachable; otherwise the file in `app_dir`, announced with one
// "Warning:" line on standard error.
std::unique_ptr<KeyStore> open_store(const std::filesystem::path& app_dir);

// The process's store, chosen on first use for the application folder and kept for the run.
KeyStore& default_store();

}  // namespace velkor::keystore
