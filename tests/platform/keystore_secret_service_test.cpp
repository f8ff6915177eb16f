// The key store against a real Secret Service: run under dbus-run-session with an unlocked
// gnome-keyring (see cmake/secrets-tests.cmake).
#include <gtest/gtest.h>

#include "commands/credentials.h"
#include "bridge/bridge_fixture.h"
#include "platform/keystore/keystore.h"
#include "ssh_secrets/ssh_secrets.h"

namespace velkor::keystore {
namespace {

// The check on stderr relies on this test making the first default_store() call in the process:
// the warning about the file fallback is printed once, when the store is chosen, so an earlier
// call would leave the capture empty either way.
TEST(SecretService, IsChosenWhenTheBusAnswers) {
  ASSERT_TRUE(secret_service_reachable()) << "run this test under dbus-run-session with gnome-keyring";
  testing::internal::CaptureStderr();
  EXPECT_EQ(default_store().backend(), "secret-service");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // nothing to warn about
}

TEST(SecretService, Items) {
  auto store = open_secret_service(kService);
  // Only the success of the call is asserted, not the bool inside, so both a clean keyring and one
  // holding items from an earlier run pass. The two names differ by a leading space and must stay
  // two items.
  ASSERT_TRUE(store->remove("ss-item"));
  ASSERT_TRUE(store->remove(" ss-item"));

  EXPECT_EQ(store->read("ss-item").value(), std::nullopt);
  EXPECT_EQ(store->remove("ss-item").value(), false);
  ASSERT_TRUE(store->store("ss-item", "first"));
  ASSERT_TRUE(store->store("ss-item", "second"));
  ASSERT_TRUE(store->store(" ss-item", "pässwörd 🔑\n"));
  // Storing twice under one account replaces the password, so the read gives "second" and not
  // "first".
  EXPECT_EQ(store->read("ss-item").value(), "second");
  EXPECT_EQ(store->read(" ss-item").value(), "pässwörd 🔑\n");

  // Items of another service are other items.
  auto other = open_secret_service("dev.velkor.other");
  EXPECT_EQ(other->read("ss-item").value(), std::nullopt);

  EXPECT_EQ(store->remove("ss-item").value(), true);
  EXPECT_EQ(store->read("ss-item").value(), std::nullopt);
  EXPECT_EQ(store->read(" ss-item").value(), "pässwörd 🔑\n");

  // An account name is a C string to the Secret Service: a NUL in it is refused, not cut.
  auto nul = store->store(std::string_view("a\0b", 3), "x");
  // The explicit length 3 keeps the NUL and the "b" in the name; a name cut at the NUL would land
  // under the account "a".
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().fault, Fault::Refused);
}

TEST(SecretService, CommandsThroughTheBridge) {
  test::BridgeFixture f;
  commands::credentials::register_commands(f.table);
  EXPECT_EQ(f.call("credential_store_availability", Json::object()).value().dump(),
            R"({"available":true,"backend":"secret-service"})");
  ASSERT_TRUE(f.call("delete_credential", {{"key", "cpApiKey"}}));
  EXPECT_EQ(f.call("get_credential", {{"key", "cpApiKey"}}).value(), Json(nullptr));
  // A save answers null on success, the same value a get gives for a missing key, so the reads
  // that follow are what prove the item exists.
  ASSERT_EQ(f.call("save_credential", {{"key", "cpApiKey"}, {"secret", "cp-secret"}}).value(), Json(nullptr));
  EXPECT_EQ(f.call("get_credential", {{"key", "cpApiKey"}}).value(), "cp-secret");
  // Reading past the bridge shows that the command uses the key unchanged as the account name in
  // the default store.
  EXPECT_EQ(default_store().read("cpApiKey").value(), "cp-secret");
  ASSERT_TRUE(f.call("delete_credential", {{"key", "cpApiKey"}}));
  EXPECT_EQ(f.call("get_credential", {{"key", "cpApiKey"}}).value(), Json(nullptr));
  // The availability call above must leave no item behind under its probe account.
  EXPECT_EQ(default_store().read(commands::credentials::kProbeAccount).value(), std::nullopt);
}

TEST(SecretService, HoldsTheMasterKeyOfStoredSecrets) {
  // Without this, a key left by an earlier run could satisfy the read below, and the test would
  // not show that encrypting creates one.
  ASSERT_TRUE(default_store().remove(ssh_secrets::kKeyAccount));
  ssh_secrets::KeyCache first([]() -> KeyStore& { return default_store(); });
  auto sealed = ssh_secrets::encrypt_if_needed("over the keyring", first).value();
  auto item = default_store().read(ssh_secrets::kKeyAccount).value();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->size(), 44u);

  // A second cache has seen no key yet, so decrypting works only if the key comes back from the
  // store.
  ssh_secrets::KeyCache next([]() -> KeyStore& { return default_store(); });
  EXPECT_EQ(ssh_secrets::decrypt(sealed, next).value(), "over the keyring");
}

}  // namespace
}  // namespace velkor::keystore
