#pragma once
// Reading a plug-in command's arguments with the bridge's value kinds, so a plug-in's argument
// errors read exactly like a command's: "invalid args `path` for command `read_file`: ...".
#include <optional>
#include <string_view>
#include <type_traits>

#include "bridge/command_table.h"
#include "bridge/decode.h"

namespace velkor::plugins {

template <class T>
struct is_optional_arg : std::false_type {};
template <class T>
struct is_optional_arg<std::optional<T>> : std::true_type {};

// `T` from args[key]; an optional `T` is absent when the key is missing or null.
template <class T>
Result<T> arg(const Json& args, std::string_view key, std::string_view command) {
  const Json* member = nullptr;
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) member = &*it;
  }
  if (!member || (is_optional_arg<T>::value && member->is_null())) {
    if constexpr (is_optional_arg<T>::value) return T{};
    return fail(bridge::invalid_args(key, command, bridge::missing_key(key, command)));
  }
  auto r = bridge::Kind<T>::from(*member);
  if (!r) return fail(bridge::invalid_args(key, command, r.error()));
  return std::move(*r);
}

// Sets `out` from args[key] when it is present; the first failure of a series stays in `err`.
template <class T>
void optional_into(const Json& args, std::string_view key, std::string_view command, T& out,
                   std::optional<std::string>& err) {
  if (err) return;
  auto r = arg<std::optional<T>>(args, key, command);
  if (!r) err = r.error();
  else if (*r) out = std::move(**r);
}

}  // namespace velkor::plugins
