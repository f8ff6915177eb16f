// minisign signatures (https://jedisct1.github.io/minisign/) checked with libsodium.
//
// Public-key file:  "untrusted comment: ..." / base64("Ed" || key id[8] || ed25519 key[32])
// Signature file:   "untrusted comment: ..." / base64(alg[2] || key id[8] || signature[64])
//                   "trusted comment: <text>" / base64(global signature[64])
// alg "Ed" signs the data itself, "ED" signs its BLAKE2b-512 hash; the global signature covers
// signature || <text>, so the trusted comment cannot be swapped.
#include <sodium.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/updater/updater.h"

namespace velkor::updater {

namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::string_view kUntrusted = "untrusted comment:";
// Ends with the space, unlike kUntrusted, because the signed text begins right after it; the
// untrusted text is never used.
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init() answers 1 when the library was already initialised, so only a negative result is
  // a failure.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  return s;
}

// Standard base64 with padding; line breaks and spaces around the text are ignored.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  text = trim(text);
  // Room for the decoded text plus a spare group: 56 characters get 14 * 3 + 3 = 45 bytes and
  // decode to at most 42. `len` then holds the true size, to which the buffer is cut.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  // The null after `&len` is the end pointer: without one, libsodium fails on characters left over
  // after the base64 instead of stopping quietly before them.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The lines are views into `text`, whose buffer must outlive them. Blank lines inside the text are
// kept, since parse_signature() finds its parts by position; a final line break adds no empty
// line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// minisign shows a key id as the little-endian number it stores, in hex.
std::string key_id_text(const std::uint8_t* id) {
  std::string out;
  for (std::size_t i = kKeyIdBytes; i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

struct PublicKey {
  std::array<std::uint8_t, kKeyIdBytes> id;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key;
};

// Decodes twice: `b64` wraps the whole key file, and the key line inside it is base64 again. The
// first line that is neither blank nor an untrusted comment is the key line, so a file without the
// comment is accepted.
Result<PublicKey> parse_public_key(std::string_view b64) {
  auto file = base64_decode(b64);
  if (!file) return fail("invalid minisign public key: not base64");
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  std::optional<std::string_view> key_line;
  for (auto line : lines_of(text)) {
    line = trim(line);
    if (line.empty() || line.starts_with(kUntrusted)) continue;
    key_line = line;
    break;
  }
  if (!key_line) return fail("invalid minisign public key: no key line");
  auto raw = base64_decode(*key_line);
  // 2 + 8 + 32 = 42 bytes. The exact size is checked first, which keeps the two letter tests and
  // the copies below within the buffer.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail("invalid minisign public key: the key line is not an Ed25519 key");
  }
  PublicKey k;
  std::memcpy(k.id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(k.key.data(), raw->data() + 2 + kKeyIdBytes, k.key.size());
  return k;
}

// A decoded signature file. `sig` covers the update or its hash, as `prehashed` says; `global_sig`
// covers `sig` and the trusted comment.
struct Signature {
  bool prehashed;
  std::array<std::uint8_t, kKeyIdBytes> key_id;
  std::array<std::uint8_t, crypto_sign_BYTES> sig;
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_sig;
};

Result<Signature> parse_signature(std::string_view b64) {
  auto file = base64_decode(b64);
  if (!file) return fail("invalid minisign signature: not base64");
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = lines_of(text);
  // Unlike the key file, the four lines must stand at fixed places: comment, signature, trusted
  // comment, global signature. Lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("invalid minisign signature: the signature file is incomplete");
  }
  auto raw = base64_decode(lines[1]);
  // 2 + 8 + 64 = 74 bytes; the size test must stay ahead of the reads of the first two bytes.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || (*raw)[0] != 'E' ||
      ((*raw)[1] != 'd' && (*raw)[1] != 'D')) {
    return fail("invalid minisign signature: unsupported signature algorithm");
  }
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) {
    return fail("invalid minisign signature: the global signature is malformed");
  }
  Signature s;
  s.prehashed = (*raw)[1] == 'D';
  std::memcpy(s.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(s.sig.data(), raw->data() + 2 + kKeyIdBytes, s.sig.size());
  // Copied because the line points into `file`, which ends with this function. It is not trimmed:
  // the global signature covers the exact text, so a dropped trailing space would make finish()
  // fail.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(s.global_sig.data(), global->data(), s.global_sig.size());
  return s;
}

}  // namespace

// What start() has parsed and the later steps share. `hash` is set up and used only for the
// prehashed form.
struct MinisignVerifier::State {
  PublicKey key;
  Signature sig;
  crypto_generichash_state hash;
};

MinisignVerifier::MinisignVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Moves and the destructor are defined here because unique_ptr needs the complete State to delete
// it. A moved-from verifier holds no state, so update() and finish() must not be called on it.
MinisignVerifier::MinisignVerifier(MinisignVerifier&&) noexcept = default;
MinisignVerifier& MinisignVerifier::operator=(MinisignVerifier&&) noexcept = default;
MinisignVerifier::~MinisignVerifier() = default;

Result<MinisignVerifier> MinisignVerifier::start(std::string_view pubkey_b64, std::string_view signature_b64) {
  if (!sodium_ready()) return fail("minisign: libsodium could not be initialised");
  auto key = parse_public_key(pubkey_b64);
  if (!key) return fail(key.error());
  auto sig = parse_signature(signature_b64);
  if (!sig) return fail(sig.error());

  // The ids are not proof of anything; comparing them gives a clear message before the download
  // when the wrong key was used. The proof comes from finish().
  if (sig->key_id != key->id) {
    return fail(fmt::format("The update's signature is invalid: it was made with key {}, not with the update key {}",
                            key_id_text(sig->key_id.data()), key_id_text(key->id.data())));
  }
  auto state = std::make_unique<State>();
  state->key = *key;
  state->sig = std::move(*sig);
  // An unkeyed hash of 64 bytes, the longest BLAKE2b gives; finish() must ask for the same length.
  if (state->sig.prehashed) crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  return MinisignVerifier(std::move(state));
}

// Chunks must come in file order and without gaps, as they feed one running hash. For the pure
// form this does nothing, and finish() reads the whole data instead.
void MinisignVerifier::update(std::span<const std::uint8_t> chunk) {
  if (state_->sig.prehashed) crypto_generichash_update(&state_->hash, chunk.data(), chunk.size());
}

// Call once, after the last chunk: finalising uses up the hash state. The prehashed form judges
// the chunks that were fed and does not look at `whole`, so the caller must pass on exactly those
// bytes as the verified file.
Result<void> MinisignVerifier::finish(std::span<const std::uint8_t> whole) {
  const auto& key = state_->key;
  const auto& sig = state_->sig;
  int rc;
  if (sig.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash;
    crypto_generichash_final(&state_->hash, hash.data(), hash.size());
    rc = crypto_sign_verify_detached(sig.sig.data(), hash.data(), hash.size(), key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.sig.data(), whole.data(), whole.size(), key.key.data());
  }
  if (rc != 0) return fail("The update's signature is invalid: the downloaded file does not match it");

  // Rebuilds the message of the global signature: the 64 signature bytes, then the comment's text
  // without its prefix. A 10-character comment gives 74 bytes.
  std::vector<std::uint8_t> global_msg(sig.sig.begin(), sig.sig.end());
  global_msg.insert(global_msg.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_sig.data(), global_msg.data(), global_msg.size(), key.key.data()) != 0) {
    return fail("The update's signature is invalid: its trusted comment does not match it");
  }
  return {};
}

// Passes `data` both as the single chunk and as the whole, so either form finds its input.
Result<void> verify_minisign(std::string_view pubkey_b64, std::span<const std::uint8_t> data,
                             std::string_view signature_b64) {
  auto check = MinisignVerifier::start(pubkey_b64, signature_b64);
  if (!check) return fail(check.error());
  check->update(data);
  return check->finish(data);
}

}  // namespace velkor::updater
