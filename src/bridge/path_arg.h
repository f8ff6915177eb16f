#pragma once
// A file-system path among a command's arguments. It is the text the interface sent, decoded
// like any text except that a NUL byte is refused: the system reads a path only up to its first
// NUL, so "/etc/hostname\0.png" would name /etc/hostname, and a path is never cut short
// behind the caller's back. Handlers use it as the std::string it is.
#include <string>
#include <utility>

namespace velkor::bridge {

struct PathArg : std::string {
  PathArg() = default;
  explicit PathArg(std::string text) : std::string(std::move(text)) {}
};

}  // namespace velkor::bridge
