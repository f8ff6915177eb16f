#pragma once
// Decoding of command arguments from JSON, one value kind at a time. The texts follow the
// JSON decoder's wording that the interface has always seen: "invalid type: {found}, expected
// {what}" and "invalid value: {found}, expected {what}".
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/json.h"
#include "bridge/path_arg.h"
#include "bridge/result.h"

namespace velkor::bridge {

using Json = velkor::Json;
using Bytes = std::vector<std::uint8_t>;
using TextMap = std::map<std::string, std::string>;

// "integer `5`", "string \"x\"", "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe_found(const Json& v);
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
// "invalid length 4, expected struct X with 5 elements"
std::string invalid_length(std::size_t length, std::string_view expected);

Result<std::string> decode_text(const Json& v);
Result<bool> decode_bool(const Json& v);
// Whole numbers within [min, max]; fractions are a type error, out-of-range a value error.
Result<std::int64_t> decode_signed(const Json& v, std::int64_t min, std::int64_t max, std::string_view what);
Result<std::uint64_t> decode_unsigned(const Json& v, std::uint64_t max, std::string_view what);
Result<float> decode_float32(const Json& v);
Result<double> decode_float64(const Json& v);

template <class T>
struct Kind;  // one specialization per value kind: static Result<T> from(const Json&)

template <>
struct Kind<std::string> {
  static Result<std::string> from(const Json& v) { return decode_text(v); }
};
template <>
struct Kind<PathArg> {
  static Result<PathArg> from(const Json& v);
};
template <>
struct Kind<LineArg> {
  static Result<LineArg> from(const Json& v);
};
template <>
struct Kind<bool> {
  static Result<bool> from(const Json& v) { return decode_bool(v); }
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Kind<T> {
  static constexpr std::string_view name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "usize";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else return "i64";
  }
  static Result<T> from(const Json& v) {
    if constexpr (std::is_unsigned_v<T>) {
      auto r = decode_unsigned(v, std::numeric_limits<T>::max(), name());
      if (!r) return fail(r.error());
      return static_cast<T>(*r);
    } else {
      auto r = decode_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name());
      if (!r) return fail(r.error());
      return static_cast<T>(*r);
    }
  }
};

template <>
struct Kind<float> {
  static Result<float> from(const Json& v) { return decode_float32(v); }
};
template <>
struct Kind<double> {
  static Result<double> from(const Json& v) { return decode_float64(v); }
};

// Bytes: an array of numbers 0..255.
template <>
struct Kind<Bytes> {
  static Result<Bytes> from(const Json& v);
};

template <class T>
struct Kind<std::vector<T>> {
  static Result<std::vector<T>> from(const Json& v) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = Kind<T>::from(item);
      if (!r) return fail(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }
};

template <class T>
struct Kind<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> from(const Json& v) {
    if (!v.is_object()) return fail(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto r = Kind<T>::from(it.value());
      if (!r) return fail(r.error());
      out.emplace(it.key(), std::move(*r));
    }
    return out;
  }
};

// Inside a record or a list, null and a missing member both mean "absent".
template <class T>
struct Kind<std::optional<T>> {
  static Result<std::optional<T>> from(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Kind<T>::from(v);
    if (!r) return fail(r.error());
    return std::optional<T>(std::move(*r));
  }
};

// Records: a type that declares `static constexpr std::string_view record_name` and
// `template <class F> static void fields(F&& field, T& self)`, calling field("key", self.member)
// once per member in declaration order; field({"key", "otherName"}, self.member) for a member
// the interface may also send under a second name.
template <class T>
concept RecordType = requires {
  T::record_name;
};

// A member's key, and the second name it is also read under. Both in one object is one key
// named twice: which of the two would be meant cannot be told.
struct FieldName {
  std::string_view key;
  std::string_view alias{};
  constexpr FieldName(const char* k) : key(k) {}
  constexpr FieldName(std::string_view k) : key(k) {}
  constexpr FieldName(std::string_view k, std::string_view a) : key(k), alias(a) {}
};

inline std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// A record that refuses a call whose text named one of its keys twice (see CallArgs::repeated):
// it declares `static constexpr bool strict_keys = true`.
template <class T>
concept StrictKeys = RecordType<T> && requires {
  requires T::strict_keys;
};

// A record read from the call's own keys instead of from one argument (sftp::Target, the SSH
// login: "host", "port", "username", "password", "keyPath"): it declares
// `static constexpr bool flat_keys = true`. Each member is decoded, and refused, exactly as a
// parameter of its own under that key would be; the table names the record once (Key::flat_record).
template <class T>
concept FlatRecord = RecordType<T> && requires {
  requires T::flat_keys;
};

// The key a record knows `name` by: the member's key when `name` is its second name.
template <RecordType T>
std::string record_key(std::string_view name) {
  T probe{};
  std::string out(name);
  T::fields(
      [&](FieldName f, auto&) {
        if (!f.alias.empty() && f.alias == name) out = f.key;
      },
      probe);
  return out;
}

class RecordReader {
 public:
  explicit RecordReader(const Json& obj) : obj_(obj) {}
  template <class V>
  void operator()(FieldName name, V& out) {
    if (error_) return;
    const std::string_view key = name.key;
    auto it = obj_.find(key);
    if (!name.alias.empty()) {
      if (auto other = obj_.find(name.alias); other != obj_.end()) {
        if (it != obj_.end()) {
          error_ = duplicate_field(key);
          return;
        }
        it = other;
      }
    }
    if (it == obj_.end() || (it->is_null() && is_optional<V>::value)) {
      if constexpr (is_optional<V>::value) {
        out.reset();
      } else {
        error_ = "missing field `" + std::string(key) + "`";
      }
      return;
    }
    auto r = Kind<V>::from(*it);
    if (!r) {
      error_ = r.error();
      return;
    }
    out = std::move(*r);
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  template <class X>
  struct is_optional : std::false_type {};
  template <class X>
  struct is_optional<std::optional<X>> : std::true_type {};
  const Json& obj_;
  std::optional<std::string> error_;
};

// A record may also come as an array of its members' values in declaration order, every member
// present (null for an absent optional one).
class RecordArrayReader {
 public:
  RecordArrayReader(const Json& arr, std::string_view record, std::size_t members)
      : arr_(arr), record_(record), members_(members) {}
  template <class V>
  void operator()(FieldName, V& out) {
    if (error_) return;
    if (next_ >= arr_.size()) {
      error_ =
          invalid_length(next_, "struct " + std::string(record_) + " with " + std::to_string(members_) + " elements");
      return;
    }
    auto r = Kind<V>::from(arr_[next_++]);
    if (!r) error_ = r.error();
    else out = std::move(*r);
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  const Json& arr_;
  std::string_view record_;
  std::size_t members_;
  std::size_t next_ = 0;
  std::optional<std::string> error_;
};

template <RecordType T>
struct Kind<T> {
  static Result<T> from(const Json& v) {
    T out{};
    if (v.is_array()) {
      std::size_t members = 0;
      T::fields([&members](FieldName, auto&) { ++members; }, out);
      RecordArrayReader reader(v, T::record_name, members);
      T::fields(reader, out);
      if (reader.error()) return fail(*reader.error());
      // Every member read; only then is a longer array refused.
      if (v.size() > members) return fail(invalid_length(v.size(), "fewer elements in array"));
      return out;
    }
    if (!v.is_object()) return fail(invalid_type(v, "struct " + std::string(T::record_name)));
    RecordReader reader(v);
    T::fields(reader, out);
    if (reader.error()) return fail(*reader.error());
    return out;
  }
};

}  // namespace velkor::bridge
