// Items in the Secret Service (GNOME Keyring, KWallet and the like) through libsecret, with the
// generic schema's layout: attributes "service" and "account", the password as text.
#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/keystore/keystore.h"

namespace velkor::keystore {

namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";
// Applies to each call separately: if NameHasOwner runs into it, ListActivatableNames still gets
// its own five seconds, so the two queries together can take ten.
constexpr int kBusCallTimeoutMs = 5000;

const SecretSchema* schema() {
  // Name matching stays on with SECRET_SCHEMA_NONE, so changing this name or either attribute
  // would leave the items already saved unfindable. The attribute names must equal those in the
  // argument lists of read, store and remove.
  static const SecretSchema s = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
  };
  return &s;
}

// A service that is gone, or a bus that cannot be reached, makes the store unusable as a
// whole; anything else (a locked collection, a dismissed prompt) refuses the one call.
Error from_gerror(GError* err) {
  Fault fault = Fault::Refused;
  // The whole domain counts, including the timeout GLib reports for a call that got no answer.
  if (err->domain == G_IO_ERROR) fault = Fault::Unavailable;
  if (err->domain == G_DBUS_ERROR) {
    switch (err->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED: fault = Fault::Unavailable; break;
      // Other bus errors, such as G_DBUS_ERROR_ACCESS_DENIED, stay Refused.
      default: break;
    }
  }
  // The message is copied into the text before the GError is freed. This function consumes `err`,
  // which must not be null; callers must neither use nor free it afterwards.
  Error e{fault, fmt::format("Secret Service: {}", err->message ? err->message : "unknown failure")};
  g_error_free(err);
  return e;
}

// Attributes are C strings: an account with a NUL in it would name another account.
std::optional<Error> bad_account(std::string_view account) {
  // The view is searched over its full length, before c_str() can cut it: "a\0b" would otherwise
  // reach libsecret as "a".
  if (account.find('\0') == std::string_view::npos) return std::nullopt;
  return Error{Fault::Refused, "Secret Service: an account name cannot contain a NUL character"};
}

class SecretServiceStore final : public KeyStore {
 public:
  explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}

  StoreResult<std::optional<std::string>> read(std::string_view account) override {
    if (auto e = bad_account(account)) return std::unexpected(*e);
    std::string acc(account);
    GError* err = nullptr;
    // The binary variant returns a length with the bytes, so a password containing a NUL comes
    // back whole.
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &err, "service", service_.c_str(),
                                                            "account", acc.c_str(), nullptr);
    if (err) {
      if (value) secret_value_unref(value);
      return std::unexpected(from_gerror(err));
    }
    // Null without an error means that no item matched, which is an answer and not a failure.
    if (!value) return std::optional<std::string>{};
    gsize len = 0;
    const gchar* bytes = secret_value_get(value, &len);
    // An item with an empty password yields an empty string, distinct from the nullopt of a
    // missing item. The bytes belong to `value`, so they are copied before the unref.
    std::optional<std::string> out(std::in_place, bytes ? bytes : "", bytes ? len : 0);
    secret_value_unref(value);
    return out;
  }

  StoreResult<void> store(std::string_view account, std::string_view secret) override {
    if (auto e = bad_account(account)) return std::unexpected(*e);
    std::string acc(account);
    // Only a display name, such as "alice (dev.velkor.tarnix)"; items are found by their
    // attributes, so the label plays no part in read or remove.
    std::string label = fmt::format("{} ({})", acc, service_);
    // The size is passed explicitly because a string_view need not end in a NUL.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* err = nullptr;
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                                    &err, "service", service_.c_str(), "account", acc.c_str(), nullptr);
    secret_value_unref(value);
    if (err) return std::unexpected(from_gerror(err));
    if (!ok) return std::unexpected(Error{Fault::Refused, "Secret Service: the item was not stored"});
    return {};
  }

  StoreResult<bool> remove(std::string_view account) override {
    if (auto e = bad_account(account)) return std::unexpected(*e);
    std::string acc(account);
    GError* err = nullptr;
    // FALSE comes back both when nothing matched and when the call failed, so `err` has to be
    // checked before the result is read as "there was none".
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &err, "service", service_.c_str(), "account",
                                                  acc.c_str(), nullptr);
    if (err) return std::unexpected(from_gerror(err));
    return removed != FALSE;
  }

  std::string_view backend() const override { return "secret-service"; }

 private:
  std::string service_;
};

// The session bus as GLib finds it, without starting one: the address in the environment,
// else the per-user socket of systemd-style sessions.
std::optional<std::string> session_bus_address() {
  // A variable that is set but empty counts as unset and falls through to the socket.
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return std::string(a);
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (!run || !*run) return std::nullopt;
  std::string path = std::string(run) + "/bus";
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return std::nullopt;
  // Characters with a meaning in a D-Bus address, such as a comma, must be escaped or the path
  // would be split. A plain XDG_RUNTIME_DIR of /run/user/1000 gives
  // "unix:path=/run/user/1000/bus".
  gchar* escaped = g_dbus_address_escape_value(path.c_str());
  std::string addr = std::string("unix:path=") + escaped;
  g_free(escaped);
  return addr;
}

// Puts a yes-or-no question about kSecretsName to the bus itself. `method` must take one string
// and return one boolean; a reply of another type, an error or a timeout all read as no.
bool bus_bool(GDBusConnection* c, const char* method) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            method, g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"),
                                            G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &err);
  if (!r) {
    g_error_free(err);
    return false;
  }
  gboolean v = FALSE;
  g_variant_get(r, "(b)", &v);
  g_variant_unref(r);
  return v != FALSE;
}

bool activatable(GDBusConnection* c) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"),
                                            G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &err);
  if (!r) {
    g_error_free(err);
    return false;
  }
  bool found = false;
  GVariantIter* names = nullptr;
  g_variant_get(r, "(as)", &names);
  const gchar* name = nullptr;
  // "&s" borrows each name from the reply, so no name is freed here and `r` must outlive the loop.
  while (g_variant_iter_loop(names, "&s", &name)) {
    if (std::strcmp(name, kSecretsName) == 0) found = true;
  }
  g_variant_iter_free(names);
  g_variant_unref(r);
  return found;
}

}  // namespace

bool secret_service_reachable() {
  auto addr = session_bus_address();
  if (!addr) return false;
  GError* err = nullptr;
  // A connection of its own, not GLib's shared one, so it can be closed below without affecting
  // other users. The MESSAGE_BUS flag makes GLib send the Hello that a bus requires before other
  // calls.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      addr->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!c) {
    g_error_free(err);
    return false;
  }
  // A running service settles it with one call; the list is fetched only when nobody owns the
  // name, and an installed service that has not started yet also counts as reachable.
  bool ok = bus_bool(c, "NameHasOwner") || activatable(c);
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
  return ok;
}

std::unique_ptr<KeyStore> open_secret_service(std::string service) {
  return std::make_unique<SecretServiceStore>(std::move(service));
}

}  // namespace velkor::keystore
