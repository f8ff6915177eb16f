/*
 * Turns JSON argument values into plain C++ values, or into the error text that explains the
 * refusal. The decoders share one rule: a value of the wrong JSON type gives invalid_type, while
 * one of the right type that breaks a limit gives invalid_value. Both describe the value through
 * describe_found. The header's kinds for numbers, lists and records build on these functions and
 * pass their error texts on unchanged.
 */
#include "bridge/decode.h"

#include <cmath>
#include <fmt/format.h>

namespace velkor::bridge {

namespace {

std::string format_float(double d) {
  // A whole float keeps its decimal, so 5.0 refused for a u16 is shown as `5.0` and cannot be
  // mistaken for the integer 5. Infinities and NaN take the plain format.
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) return fmt::format("{:.1f}", d);
  return fmt::format("{}", d);
}

}  // namespace

std::string describe_found(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", format_float(v.get<double>()));
    case Json::value_t::string:
      // Bad UTF-8 is replaced because dump throws on it by default, and the caller would then get
      // an exception instead of the error text.
      return "string " + Json(v.get_ref<const std::string&>()).dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    default: return "unknown value";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_found(found), expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_found(found), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

Result<std::string> decode_text(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<PathArg> Kind<PathArg>::from(const Json& v) {
  auto text = decode_text(v);
  if (!text) return fail(text.error());
  if (text->find('\0') != std::string::npos) return fail(invalid_value(v, "a path without NUL bytes"));
  return PathArg(std::move(*text));
}

Result<LineArg> Kind<LineArg>::from(const Json& v) {
  auto text = decode_text(v);
  if (!text) return fail(text.error());
  if (text->find('\0') != std::string::npos) return fail(invalid_value(v, "text without NUL bytes"));
  return LineArg(std::move(*text));
}

Result<bool> decode_bool(const Json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::int64_t> decode_signed(const Json& v, std::int64_t min, std::int64_t max, std::string_view what) {
  // Unsigned is tested first, since is_number_integer is also true for unsigned values, and
  // reading 2^63 or more as signed would wrap. Only max is compared here, which is enough while
  // min is not above zero.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max)) return fail(invalid_value(v, what));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < min || i > max) return fail(invalid_value(v, what));
    return i;
  }
  return fail(invalid_type(v, what));
}

// For a u8, 255 passes, 256 and -1 are value errors, and 1.0 is a type error because JSON holds it
// as a float.
Result<std::uint64_t> decode_unsigned(const Json& v, std::uint64_t max, std::string_view what) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > max) return fail(invalid_value(v, what));
    return u;
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    // A negative whole number has the right type but no place in an unsigned kind.
    if (i < 0 || static_cast<std::uint64_t>(i) > max) return fail(invalid_value(v, what));
    return static_cast<std::uint64_t>(i);
  }
  return fail(invalid_type(v, what));
}

Result<double> decode_float64(const Json& v) {
  if (!v.is_number()) return fail(invalid_type(v, "f64"));
  return v.get<double>();
}

Result<float> decode_float32(const Json& v) {
  if (!v.is_number()) return fail(invalid_type(v, "f32"));
  // Whole numbers are accepted too; digits beyond a float's precision are rounded away.
  return static_cast<float>(v.get<double>());
}

Result<Bytes> Kind<Bytes>::from(const Json& v) {
  if (v.is_binary()) return Bytes(v.get_binary().begin(), v.get_binary().end());
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  Bytes out;
  out.reserve(v.size());
  for (const auto& item : v) {
    // One bad element refuses the whole list: [1, 256] fails with the text for 256, which does not
    // give its position.
    auto r = decode_unsigned(item, 255, "u8");
    if (!r) return fail(r.error());
    out.push_back(static_cast<std::uint8_t>(*r));
  }
  return out;
}

}  // namespace velkor::bridge
