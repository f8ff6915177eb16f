/*
 * Seals short secrets with AES-256-GCM through OpenSSL and opens them again, under one master key
 * fetched from the key store or created on first use. KeyCache::get does the fetching under its
 * mutex and keeps the key for later calls. encrypt takes a key directly, while encrypt_if_needed
 * and decrypt obtain theirs from a cache. Both directions share one payload layout, so a change to
 * the nonce or tag size makes values already stored unreadable.
 */
#include "ssh_secrets/ssh_secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "platform/keystore/keystore.h"
#include "text/base64.h"

namespace velkor::ssh_secrets {

using text::base64_decode;
using text::base64_encode;

namespace {

// 12 bytes is GCM's default nonce length in OpenSSL, which is why neither direction sets a length
// on its context.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Key material is wiped when it is no longer needed.
struct Wiped {
  // Give this its final size before key or plain bytes go in: growing it later would free the old
  // block without wiping it.
  std::vector<std::uint8_t> bytes;
  ~Wiped() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Accepts exactly well-formed UTF-8. E2 82 AC gives length 3 and code point 0x20AC, above the
// 0x800 minimum, and passes; C0 80 decodes to 0, below the two-byte minimum of 0x80, and is
// refused as overlong.
bool valid_utf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Indexed by sequence length; entries 0 and 1 only fill the places, since len is 2 to 4 here.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

Result<MasterKey> KeyCache::get() {
  // Held across the read and the creation: two first callers must not make two keys, where
  // the second would overwrite the first after secrets were already sealed under it.
  std::lock_guard lock(mu_);
  if (key_) return *key_;

  keystore::KeyStore& store = store_();
  auto item = store.read(kKeyAccount);
  if (!item) {
    // A failed read ends here and never reaches the creation below: a key that is merely out of
    // reach must not be replaced by a new one.
    if (item.error().fault == keystore::Fault::Unavailable) return fail("the OS keychain is not available");
    return fail("the OS keychain refused access to the SSH secrets key");
  }
  MasterKey key;
  if (*item) {
    // A damaged item is reported and left alone: replacing it would make every stored
    // secret sealed under the real key unreadable for good.
    Wiped decoded;
    auto bytes = base64_decode(trim_ascii(**item));
    // Wiped before the decoding result is checked, so the failure returns leave no encoded key
    // behind either.
    OPENSSL_cleanse(item->value().data(), item->value().size());
    if (!bytes) return fail("the stored SSH secrets key is corrupt");
    decoded.bytes = std::move(*bytes);
    if (decoded.bytes.size() != key.size()) return fail("the stored SSH secrets key has the wrong size");
    std::copy(decoded.bytes.begin(), decoded.bytes.end(), key.begin());
  } else {
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return fail("the OS random source is unavailable");
    std::string text = base64_encode(key);
    auto stored = store.store(kKeyAccount, text);
    OPENSSL_cleanse(text.data(), text.size());
    if (!stored) return fail("the OS keychain refused to store the SSH secrets key");
  }
  // Reached only with a key the store holds. Caching one it refused would seal secrets under a key
  // that is lost when the process ends.
  key_ = key;
  return key;
}

KeyCache& process_key_cache() {
  // Never destroyed: the start-up migration thread may still use it while the process exits.
  static KeyCache* cache = new KeyCache([]() -> keystore::KeyStore& { return keystore::default_store(); });
  return *cache;
}

Result<MasterKey> master_key(KeyCache& cache) { return cache.get(); }

Result<std::string> encrypt(const MasterKey& key, std::string_view plain) {
  if (plain.empty()) return std::string();
  if (plain.starts_with(kPrefix)) return std::string(plain);

  // GCM ciphertext is as long as its plain text, so 5 bytes make a 33-byte payload: nonce at 0 to
  // 11, ciphertext at 12 to 16, tag at 17 to 32.
  std::vector<std::uint8_t> payload(kNonceSize + plain.size() + kTagSize);
  // Drawn anew for each call, because repeating a nonce under the same key breaks GCM. Equal texts
  // therefore seal to different values.
  if (RAND_bytes(payload.data(), static_cast<int>(kNonceSize)) != 1) return fail("the OS random source is unavailable");

  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), payload.data()) != 1) {
    return fail("the SSH secrets key could not be initialised");
  }
  int n = 0, fin = 0;
  auto* out = payload.data() + kNonceSize;
  // The tag exists only after the final step, so its read comes last in the chain.
  bool ok = EVP_EncryptUpdate(ctx.get(), out, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), out + n, &fin) == 1 && static_cast<std::size_t>(n + fin) == plain.size() &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out + plain.size()) == 1;
  if (!ok) return fail("the secret could not be encrypted");
  return std::string(kPrefix) + base64_encode(payload);
}

Result<std::string> encrypt_if_needed(std::string_view plain, KeyCache& cache) {
  auto key = cache.get();
  if (!key) return fail(key.error());
  return encrypt(*key, plain);
}

Result<std::string> decrypt(std::string_view stored, KeyCache& cache) {
  // Decided before the cache is asked, so an unsealed value is returned even when the key store
  // fails.
  if (!stored.starts_with(kPrefix)) return std::string(stored);
  auto key = cache.get();
  if (!key) return fail(key.error());

  auto payload = base64_decode(stored.substr(kPrefix.size()));
  if (!payload) return fail("the stored secret is not valid base64");
  // Keeps the subtraction below from wrapping round. Exactly 28 bytes is allowed and means an
  // empty text.
  if (payload->size() < kNonceSize + kTagSize) return fail("the stored secret is truncated");

  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), payload->data()) != 1) {
    return fail("the SSH secrets key could not be initialised");
  }
  std::size_t len = payload->size() - kNonceSize - kTagSize;
  const auto* body = payload->data() + kNonceSize;
  auto* tag = payload->data() + kNonceSize + len;
  Wiped plain;
  plain.bytes.resize(len + 16);
  int n = 0, fin = 0;
  // The update step writes text that is not yet authenticated; the final step compares the tag.
  // Nothing may be read from `plain` until the whole chain has succeeded.
  bool ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1 &&
            EVP_DecryptUpdate(ctx.get(), plain.bytes.data(), &n, body, static_cast<int>(len)) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), plain.bytes.data() + n, &fin) == 1;
  if (!ok) return fail("the stored secret could not be unlocked (wrong key or corrupt data)");
  std::span<const std::uint8_t> opened(plain.bytes.data(), static_cast<std::size_t>(n + fin));
  if (!valid_utf8(opened)) return fail("the stored secret is not valid UTF-8");
  return std::string(opened.begin(), opened.end());
}

}  // namespace velkor::ssh_secrets
