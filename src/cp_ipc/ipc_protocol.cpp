// The request is decoded through nlohmann's SAX interface: its DOM parser keeps the last of two
// equal keys without a word, and a request naming "token" twice must be refused, not read as
// whichever came last.
#include "cp_ipc/ipc_protocol.h"

#include <array>
#include <limits>

#include "cp_ipc/cp_ipc.h"
#include "text/text.h"

namespace velkor::cp_ipc {
namespace {

// Each enumerator is also the index of its JSON name in kKeys, and `count` serves both as the
// array's size and as "no key read yet".
enum class Key {
  token,
  op,
  serverId,
  zone,
  zoneId,
  type,
  name,
  recordId,
  content,
  expectedContent,
  confirm,
  ttl,
  proxied,
  connectionId,
  count
};

// Must keep the order of Key: "op" at index 1 becomes Key::op. Swapping two names here alone would
// store values in the wrong members.
constexpr std::array<std::string_view, static_cast<std::size_t>(Key::count)> kKeys = {
    "token",    "op",      "serverId",        "zone",    "zoneId", "type",    "name",
    "recordId", "content", "expectedContent", "confirm", "ttl",    "proxied", "connectionId"};

// Gives the place for an optional text member, or null for the keys that string() handles itself
// and for those that take a number or a boolean.
std::optional<std::string>* text_member(IpcRequest& r, Key k) {
  switch (k) {
    case Key::serverId: return &r.server_id;
    case Key::zone: return &r.zone;
    case Key::zoneId: return &r.zone_id;
    case Key::type: return &r.type;
    case Key::name: return &r.name;
    case Key::recordId: return &r.record_id;
    case Key::content: return &r.content;
    case Key::expectedContent: return &r.expected_content;
    case Key::confirm: return &r.confirm;
    default: return nullptr;
  }
}

// Accepts exactly one flat object. key() remembers which member comes next and the value callback
// after it stores the value if its type fits; any callback that returns false ends the parse, so
// one misplaced value refuses the whole request.
class Reader : public nlohmann::json_sax<nlohmann::json> {
 public:
  IpcRequest request;
  bool has_token = false, has_op = false, closed = false;

  bool null() override { return value_null(); }
  bool boolean(bool v) override {
    if (depth_ != 1 || key_ != Key::proxied) return false;
    request.proxied = v;
    return true;
  }
  bool number_integer(number_integer_t v) override { return integer(v); }
  bool number_unsigned(number_unsigned_t v) override {
    // Larger values would wrap to negative in the cast: 9223372036854775808 is refused,
    // 9223372036854775807 still fits.
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return false;
    return integer(static_cast<std::int64_t>(v));
  }
  // Fractions and exponents are refused even when whole, so a ttl of 60.0 or 1e2 fails.
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool string(string_t& v) override {
    if (depth_ != 1) return false;
    if (key_ == Key::token) {
      has_token = true;
      request.token = std::move(v);
      return true;
    }
    if (key_ == Key::op) {
      has_op = true;
      request.op = std::move(v);
      return true;
    }
    auto* member = text_member(request, key_);
    if (!member) return false;
    *member = std::move(v);
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    // A nested object arrives with depth_ at 1 and is refused, which is why end_object can set the
    // depth straight back to 0.
    if (depth_ != 0 || closed) return false;
    depth_ = 1;
    return true;
  }
  bool key(string_t& name) override {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (kKeys[i] != name) continue;
      // A key counts as seen whatever its value, so a null followed by a second value for the same
      // member is refused too.
      if (seen_[i]) return false;
      seen_[i] = true;
      key_ = static_cast<Key>(i);
      return true;
    }
    return false;
  }
  bool end_object() override {
    depth_ = 0;
    closed = true;
    return true;
  }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool value_null() {
    // token and op must be texts; null stands for absent only among the optional members.
    return depth_ == 1 && key_ != Key::token && key_ != Key::op;
  }
  bool integer(std::int64_t v) {
    if (depth_ != 1) return false;
    if (key_ == Key::ttl) request.ttl = v;
    else if (key_ == Key::connectionId) request.connection_id = v;
    else return false;
    return true;
  }

  int depth_ = 0;
  Key key_ = Key::count;
  std::array<bool, kKeys.size()> seen_{};
};

}  // namespace

// Returns nothing for any fault, without saying which. The final `true` asks for strict parsing:
// anything but white space after the object fails. The token and op flags are needed because a
// well-formed object may simply lack those members.
std::optional<IpcRequest> parse_request(std::string_view text) {
  Reader reader;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true);
  if (!ok || !reader.closed || !reader.has_token || !reader.has_op) return std::nullopt;
  return std::move(reader.request);
}

IpcResponse IpcResponse::success(Json data) {
  IpcResponse r;
  r.ok = true;
  r.data = std::move(data);
  return r;
}

// The message may quote the panel's or the HTTP client's text, so it is redacted here, at the one
// place where error responses are built.
IpcResponse IpcResponse::error(std::string_view code, std::string_view message) {
  IpcResponse r;
  r.code = std::string(code);
  r.error_text = redact_secrets(message);
  return r;
}

// The dump is compact and JSON escapes line feeds inside strings, so the one added at the end is
// the only one and marks the end of the reply.
std::string IpcResponse::line() const {
  Json j = Json::object();
  j["ok"] = ok;
  if (data) j["data"] = *data;
  if (code) j["code"] = *code;
  if (error_text) j["error"] = *error_text;
  // A panel's text that is not UTF-8 was already replaced by the HTTP client; nothing here can
  // make the dump throw.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Replaces one match per pass and searches again from the start; this ends because "[redacted]"
// contains none of the markers. Lowercasing ASCII keeps the length, so a position found in
// `lowered` is valid in `text`. For example, `sent X-API-Key: abc"` becomes `sent [redacted]"`.
std::string redact_secrets(std::string_view input) {
  std::string text(input);
  for (std::string_view marker : {"Bearer ", "X-API-Key", "X-Api-Key", "token="}) {
    while (true) {
      std::string lowered = text::ascii_lower(text);
      auto at = lowered.find(text::ascii_lower(marker));
      if (at == std::string::npos) break;
      auto end = text.find_first_of("\"\n}", at + marker.size());
      if (end == std::string::npos) end = text.size();
      text.replace(at, end - at, "[redacted]");
    }
  }
  return text;
}

}  // namespace velkor::cp_ipc
