// Sealed secrets: the stored form, every decrypt failure, the master key's life in the key
// store (real file store, and a scripted one for the faults a file cannot produce).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/keystore/keystore.h"
#include "text/base64.h"
#include "ssh_secrets/ssh_secrets.h"
#include "support/temp_dir.h"

namespace velkor::ssh_secrets {

using text::base64_decode;
using text::base64_encode;
namespace {

using keystore::Error;
using keystore::Fault;
using keystore::StoreResult;

// A key store whose faults the test chooses. It counts what it is asked to do, and gives
// other threads a chance to run between finding nothing and being told to store.
class ScriptedStore final : public keystore::KeyStore {
 public:
  // A scripted error wins over a stored item. When nothing is found, the lock is released before
  // yielding, so other threads can also find nothing before the first one stores; this widens the
  // window that the concurrency test needs.
  StoreResult<std::optional<std::string>> read(std::string_view account) override {
    ++reads;
    std::unique_lock lock(mu);
    if (read_error) return std::unexpected(*read_error);
    auto it = items.find(std::string(account));
    if (it == items.end()) {
      lock.unlock();
      for (int i = 0; i < 1000; ++i) std::this_thread::yield();
      return std::optional<std::string>{};
    }
    return std::optional<std::string>(it->second);
  }
  // The attempt is counted before the error is checked, so refused stores count too. An existing
  // item is overwritten silently, as a second key created in a race would do.
  StoreResult<void> store(std::string_view account, std::string_view secret) override {
    ++stores;
    std::lock_guard lock(mu);
    if (store_error) return std::unexpected(*store_error);
    items[std::string(account)] = std::string(secret);
    return {};
  }
  StoreResult<bool> remove(std::string_view account) override {
    std::lock_guard lock(mu);
    return items.erase(std::string(account)) > 0;
  }
  std::string_view backend() const override { return "scripted"; }

  // Guards the members below against concurrent store calls, apart from the atomic counters. Tests
  // touch those members without it, which is sound only while no other thread uses the store.
  std::mutex mu;
  std::map<std::string, std::string> items;
  // A scripted error is returned by every call until the test resets it.
  std::optional<Error> read_error;
  std::optional<Error> store_error;
  std::atomic<int> reads{0};
  std::atomic<int> stores{0};
};

// Gives repeatable keys: key_of(7) and key_of(8) differ in every byte.
MasterKey key_of(std::uint8_t fill) {
  MasterKey k;
  k.fill(fill);
  return k;
}

std::string b64(const std::vector<std::uint8_t>& bytes) { return base64_encode(bytes); }
std::vector<std::uint8_t> unb64(std::string_view text) { return base64_decode(text).value(); }

// One text covers both causes, because a failed tag check cannot tell a wrong key from altered
// bytes.
constexpr const char* kUnlock = "the stored secret could not be unlocked (wrong key or corrupt data)";

class Secrets : public ::testing::Test {
 protected:
  ScriptedStore store;
  KeyCache cache{[this]() -> keystore::KeyStore& { return store; }};
  // Writes the item directly, so the counters do not move. Call it before the cache is first used:
  // a key already cached would hide the new item.
  void set_key(const MasterKey& k) { store.items[kKeyAccount] = base64_encode(k); }
};

TEST(Base64, StrictDecoding) {
  EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
  EXPECT_EQ(base64_decode("Zm9vYg==").value(), (std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}));
  EXPECT_EQ(base64_decode("").value().size(), 0u);
  // Besides missing padding, white space, misplaced "=" and the URL-safe alphabet, this covers
  // leftover bits. In "Yg==" the g is 100000 and its low four bits are unused; h is 100001, so
  // "Yh==" sets an unused bit and is refused.
  for (const char* bad :
       {"Zm9vYg", "Zm9vYg==\n", " Zm9vYg==", "Zm9v Yg==", "Zm9vYh==", "Zm9=Yg==", "Z===", "Zm9vYg-_", "===="}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST_F(Secrets, StoredFormAndRoundTrip) {
  set_key(key_of(7));
  auto key = master_key(cache).value();

  auto five = encrypt(key, "hello").value();
  ASSERT_TRUE(five.starts_with("enc:v1:"));
  // Nonce, text and tag make 12 + 5 + 16 = 33 bytes, which is eleven groups of three and so 44
  // characters after the 7 of the prefix.
  EXPECT_EQ(five.size(), 7u + 44u);
  EXPECT_EQ(unb64(five.substr(7)).size(), 12u + 5u + 16u);

  auto again = encrypt(key, "hello").value();
  EXPECT_NE(five, again);  // a fresh nonce each time
  EXPECT_EQ(decrypt(five, cache).value(), "hello");
  EXPECT_EQ(decrypt(again, cache).value(), "hello");

  const std::string unicode = "pässwörd 🔑 \n\t trailing ";
  EXPECT_EQ(decrypt(encrypt(key, unicode).value(), cache).value(), unicode);

  EXPECT_EQ(encrypt(key, "").value(), "");
  EXPECT_EQ(encrypt(key, five).value(), five);  // never sealed twice
  EXPECT_EQ(encrypt(key, "enc:v1:not even base64").value(), "enc:v1:not even base64");
  // One byte of text gives 29 bytes, padded to ten groups, hence 40 characters.
  EXPECT_EQ(encrypt_if_needed("x", cache).value().size(), 7u + 40u);
}

TEST_F(Secrets, DecryptAnswersEachFaultWithItsText) {
  set_key(key_of(7));
  auto key = master_key(cache).value();
  const std::string sealed = encrypt(key, "secret-passphrase").value();
  auto payload = unb64(sealed.substr(7));
  // Works on a copy of the payload, so each case has exactly one bit changed. Offset 0 falls in
  // the nonce, 12 is the first byte of ciphertext, and the last byte belongs to the tag.
  auto flipped = [&](std::size_t at) {
    auto p = payload;
    p[at] ^= 0x01;
    return "enc:v1:" + b64(p);
  };
  std::vector<std::uint8_t> not_utf8 = {0xff, 0xfe, 'a'};

  struct Case {
    std::string name, stored;
    Result<std::string> want;
  };
  // The length cases sit on either side of the smallest payload, a 12-byte nonce plus a 16-byte
  // tag: 27 bytes is truncated, while 28 passes the length check and fails to unlock. The intact
  // value encodes 45 bytes as 60 characters, so losing one leaves 59, which is not a multiple of
  // four.
  const std::vector<Case> cases = {
      {"empty", "", std::string()},
      {"legacy plain text", "plain pass", std::string("plain pass")},
      {"altered prefix", "ENC:v1:" + sealed.substr(7), "ENC:v1:" + sealed.substr(7)},
      {"blank before prefix", " " + sealed, " " + sealed},
      {"bare prefix", "enc:v1:", fail("the stored secret is truncated")},
      {"27 bytes", "enc:v1:" + b64(std::vector<std::uint8_t>(27, 1)), fail("the stored secret is truncated")},
      {"28 bytes of noise", "enc:v1:" + b64(std::vector<std::uint8_t>(28, 1)), fail(kUnlock)},
      {"not base64", "enc:v1:not*base64", fail("the stored secret is not valid base64")},
      {"trailing newline", sealed + "\n", fail("the stored secret is not valid base64")},
      {"padding cut", sealed.substr(0, sealed.size() - 1), fail("the stored secret is not valid base64")},
      {"nonce byte flipped", flipped(0), fail(kUnlock)},
      {"ciphertext byte flipped", flipped(12), fail(kUnlock)},
      {"tag byte flipped", flipped(payload.size() - 1), fail(kUnlock)},
      {"sealed under another key", encrypt(key_of(8), "secret-passphrase").value(), fail(kUnlock)},
      {"opens to bytes that are not UTF-8", encrypt(key, std::string(not_utf8.begin(), not_utf8.end())).value(),
       fail("the stored secret is not valid UTF-8")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing whole results checks the value on success and the exact message on failure.
    EXPECT_EQ(decrypt(c.stored, cache), c.want);
  }
}

TEST_F(Secrets, FirstUseCreatesTheKeyAndLaterUsesReadItBack) {
  // Empty text comes back unsealed, yet the call still fetches the key and so creates it.
  EXPECT_EQ(encrypt_if_needed("", cache).value(), "");
  ASSERT_EQ(store.stores, 1);
  auto text = store.items.at(kKeyAccount);
  // 32 bytes encode to 44 characters, the last group being padded.
  EXPECT_EQ(text.size(), 44u);
  auto key = master_key(cache).value();
  EXPECT_EQ(base64_encode(key), text);
  EXPECT_EQ(store.reads, 1);  // cached from then on

  // Another process reads the same item back; white space around it is ignored.
  store.items[kKeyAccount] = "  " + text + "\n";
  // A new cache starts empty and has to go to the store, which is how another process would meet
  // the item.
  KeyCache later([this]() -> keystore::KeyStore& { return store; });
  EXPECT_EQ(master_key(later).value(), key);
  EXPECT_EQ(store.stores, 1);
}

TEST_F(Secrets, KeyStoreFaults) {
  const std::string legacy = "plain";
  struct Case {
    std::string name;
    std::optional<std::string> item;
    std::optional<Error> read_error, store_error;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"store unreachable", std::nullopt, Error{Fault::Unavailable, "x"}, std::nullopt,
       "the OS keychain is not available"},
      {"read refused", std::nullopt, Error{Fault::Refused, "x"}, std::nullopt,
       "the OS keychain refused access to the SSH secrets key"},
      {"store refused", std::nullopt, std::nullopt, Error{Fault::Refused, "x"},
       "the OS keychain refused to store the SSH secrets key"},
      {"item not base64", "not base64!", std::nullopt, std::nullopt, "the stored SSH secrets key is corrupt"},
      {"item of 16 bytes", b64(std::vector<std::uint8_t>(16, 3)), std::nullopt, std::nullopt,
       "the stored SSH secrets key has the wrong size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The store and cache are new for each case, so no key cached by an earlier case can hide the
    // fault.
    ScriptedStore s;
    if (c.item) s.items[kKeyAccount] = *c.item;
    s.read_error = c.read_error;
    s.store_error = c.store_error;
    KeyCache k([&]() -> keystore::KeyStore& { return s; });

    EXPECT_EQ(encrypt_if_needed("", k).error(), c.want);  // the key is needed even for the empty text
    // This text would be returned unchanged under a working key, so the error shows that the key
    // is fetched before the prefix is looked at.
    EXPECT_EQ(encrypt_if_needed("enc:v1:x", k).error(), c.want);
    // "AAAA" decodes to three bytes, too short for any sealed value, but the key's fault is the
    // one reported.
    EXPECT_EQ(decrypt("enc:v1:AAAA", k).error(), c.want);
    EXPECT_EQ(decrypt("plain", k).value(), "plain");  // legacy text needs no key

    // A damaged item is never replaced by a new key.
    if (c.item) {
      EXPECT_EQ(s.items.at(kKeyAccount), *c.item);
      EXPECT_EQ(s.stores, 0);
    }
    // Nothing is cached after a failure: once the store behaves, the next call succeeds.
    s.read_error.reset();
    s.store_error.reset();
    // A damaged item would go on failing, so it is removed and the same cache can then create a
    // key.
    s.items.erase(kKeyAccount);
    EXPECT_TRUE(encrypt_if_needed(legacy, k)) << c.name;
  }
}

TEST(SecretsFileStore, KeyItemInTheFallbackFile) {
  test::TempDir tmp;
  auto file = tmp / "Velkor/keystore.json";
  auto store = keystore::open_file_store(file, keystore::kService);
  KeyCache cache([&]() -> keystore::KeyStore& { return *store; });
  auto sealed = encrypt_if_needed("over the file", cache).value();

  // A second store object and an empty cache make the key come from the file rather than from
  // memory.
  auto fresh = keystore::open_file_store(file, keystore::kService);
  KeyCache next([&]() -> keystore::KeyStore& { return *fresh; });
  EXPECT_EQ(decrypt(sealed, next).value(), "over the file");

  // A key item of the wrong size fails every operation and stays as it was.
  const std::string short_key = b64(std::vector<std::uint8_t>(16, 9));
  ASSERT_TRUE(fresh->store(kKeyAccount, short_key));
  // `next` already holds the good key and would not notice the short item, so a new cache is
  // needed.
  KeyCache bad([&]() -> keystore::KeyStore& { return *fresh; });
  EXPECT_EQ(decrypt(sealed, bad).error(), "the stored SSH secrets key has the wrong size");
  EXPECT_EQ(encrypt_if_needed("", bad).error(), "the stored SSH secrets key has the wrong size");
  EXPECT_EQ(fresh->read(kKeyAccount).value(), short_key);

  // Deleting the item makes older secrets unreadable; they are not replaced, only refused.
  ASSERT_TRUE(fresh->remove(kKeyAccount));
  KeyCache renewed([&]() -> keystore::KeyStore& { return *fresh; });
  // The message is the unlock failure, not a key fault: a missing item leads to a new key, and the
  // old value does not open under it.
  EXPECT_EQ(decrypt(sealed, renewed).error(), kUnlock);
}

TEST(SecretsConcurrency, TwoFirstCallersMakeOneKey) {
  constexpr int kThreads = 8;
  auto run = [](keystore::KeyStore& store) {
    KeyCache cache([&]() -> keystore::KeyStore& { return store; });
    // Works as a starting gate: each thread counts itself in and yields until all eight have
    // arrived, so their first calls overlap as closely as possible.
    std::atomic<int> waiting{kThreads};
    std::vector<std::string> sealed(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        --waiting;
        while (waiting.load() > 0) std::this_thread::yield();
        // The vector already has its full size and each thread writes only its own element, so no
        // lock is needed.
        sealed[i] = encrypt_if_needed("same", cache).value();
      });
    }
    for (auto& t : threads) t.join();
    return sealed;
  };

  ScriptedStore scripted;
  auto sealed = run(scripted);
  EXPECT_EQ(scripted.stores, 1);
  // Every value sealed in the race opens under the one key that was kept.
  KeyCache check([&]() -> keystore::KeyStore& { return scripted; });
  // Had two keys been made, the later would have replaced the earlier in the store, and values
  // sealed under the lost one would fail here.
  for (const auto& s : sealed) EXPECT_EQ(decrypt(s, check), Result<std::string>("same"));

  test::TempDir tmp;
  auto file_store = keystore::open_file_store(tmp / "keystore.json", keystore::kService);
  sealed = run(*file_store);
  KeyCache file_check([&]() -> keystore::KeyStore& { return *file_store; });
  // The file store has no counter, so opening all eight values through one new cache is what shows
  // that they share a key.
  for (const auto& s : sealed) EXPECT_EQ(decrypt(s, file_check), Result<std::string>("same"));
}

}  // namespace
}  // namespace velkor::ssh_secrets
