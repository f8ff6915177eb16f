// Trust on first use in the settings database, and the guard that carries a rejection back.
#include "ssh/host_keys.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ssh/client.h"
#include "unit_env.h"

namespace velkor::ssh::host_keys {
namespace {

using test::SshUnitEnvironment;

// A failed result gives false just like a different alternative does, so the variant is read only
// when there is a decision.
template <class T>
bool is(const Result<Decision>& d) {
  return d && std::holds_alternative<T>(*d);
}

TEST(HostKeys, FirstUseRecordsThenOnlyTheSameFingerprintIsAccepted) {
  EXPECT_EQ(get("first.example", 22).value(), std::nullopt);
  EXPECT_TRUE(is<Recorded>(evaluate("first.example", 22, "ssh-ed25519", "SHA256:aaa", "ssh-ed25519 AAAA")));
  auto info = get("first.example", 22).value();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->key_type, "ssh-ed25519");
  EXPECT_EQ(info->fingerprint, "SHA256:aaa");
  EXPECT_EQ(info->public_key, "ssh-ed25519 AAAA");
  ASSERT_TRUE(info->first_seen);  // the table's default, "YYYY-MM-DD HH:MM:SS"
  // Ten characters of date, one space and eight of time make 19.
  EXPECT_EQ(info->first_seen->size(), 19u);
  Json j = *info;
  EXPECT_EQ(j.dump(), Json({{"keyType", "ssh-ed25519"},
                            {"fingerprint", "SHA256:aaa"},
                            {"publicKey", "ssh-ed25519 AAAA"},
                            {"firstSeen", *info->first_seen}})
                          .dump());

  // The same fingerprint is enough for Known: the key text differs from the stored one here and is
  // not compared.
  EXPECT_TRUE(is<Known>(evaluate("first.example", 22, "ssh-ed25519", "SHA256:aaa", "ignored")));
  auto other = evaluate("first.example", 22, "ssh-rsa", "SHA256:bbb", "ssh-rsa BBBB");
  ASSERT_TRUE(is<Mismatch>(other));
  EXPECT_EQ(std::get<Mismatch>(*other).registered, "SHA256:aaa");
  // A rejected key leaves the stored row as it was.
  EXPECT_EQ(get("first.example", 22).value()->public_key, "ssh-ed25519 AAAA");

  // The result tells whether a row was removed, so repeating the call gives false.
  EXPECT_EQ(forget("first.example", 22), true);
  EXPECT_EQ(forget("first.example", 22), false);
  // With the row gone, the key that was a mismatch above counts as a first use.
  EXPECT_TRUE(is<Recorded>(evaluate("first.example", 22, "ssh-rsa", "SHA256:bbb", "ssh-rsa BBBB")));
}

TEST(HostKeys, HostTextAndPortAreSeparateEntries) {
  ASSERT_TRUE(is<Recorded>(evaluate("Case.example", 22, "t", "SHA256:one", "")));
  // No lower-casing, no resolution, and each port on its own.
  EXPECT_TRUE(is<Recorded>(evaluate("case.example", 22, "t", "SHA256:two", "")));
  // Three rows now differ only in letter case or port; the reads below show that none overwrote
  // another.
  EXPECT_TRUE(is<Recorded>(evaluate("Case.example", 2222, "t", "SHA256:three", "")));
  EXPECT_EQ(get("Case.example", 22).value()->fingerprint, "SHA256:one");
  EXPECT_EQ(get("case.example", 22).value()->fingerprint, "SHA256:two");
  EXPECT_EQ(get("Case.example", 2222).value()->fingerprint, "SHA256:three");
}

TEST(HostKeys, StoreFailureRejectsAndIsRecordedInTheGuard) {
  {
    // The lock is held only in this block, so that it is released before the check below goes to
    // the store.
    auto conn = SshUnitEnvironment::state->lock();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec("ALTER TABLE ssh_host_keys RENAME TO ssh_host_keys_away"));
  }
  client::HostKeyGuard guard("broken.example", 22);
  EXPECT_FALSE(client::check_host_key(guard, "SHA256:x", "ssh-ed25519", ""));
  // The record is taken now but asserted only after the table has its name back. A failing ASSERT
  // returns from the test at once and would leave the table renamed for later tests.
  auto m = guard.mismatch();
  {
    auto conn = SshUnitEnvironment::state->lock();
    ASSERT_TRUE((*conn)->exec("ALTER TABLE ssh_host_keys_away RENAME TO ssh_host_keys"));
  }
  ASSERT_TRUE(m);
  // With no stored fingerprint to show, this field carries the store's error text instead.
  EXPECT_TRUE(m->registered.starts_with("host key store unavailable: no such table: ssh_host_keys")) << m->registered;
  EXPECT_EQ(m->presented, "SHA256:x");
}

TEST(HostKeys, GuardCopiesShareTheirRecord) {
  client::HostKeyGuard guard("shared.example", 22);
  auto copy = guard;
  EXPECT_EQ(guard.mismatch(), std::nullopt);
  ASSERT_TRUE(client::check_host_key(copy, "SHA256:first", "t", ""));
  // A first use is accepted, so it leaves the shared record empty.
  EXPECT_EQ(guard.mismatch(), std::nullopt);
  // The rejection goes through the copy and is then read from the original guard.
  EXPECT_FALSE(client::check_host_key(copy, "SHA256:second", "t", ""));
  auto m = guard.mismatch();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->registered, "SHA256:first");
  EXPECT_EQ(m->presented, "SHA256:second");
}

}  // namespace
}  // namespace velkor::ssh::host_keys
