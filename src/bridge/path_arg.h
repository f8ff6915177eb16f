#pragma once
// A file-system path among a command's arguments, and text bound for a command line.
//
// A path is the text the interface sent, decoded
// like any text except that a NUL byte is refused: the system reads a path only up to its first
// NUL, so "/etc/hostname\0.png" would name /etc/hostname, and a path is never cut short
// behind the caller's back. Handlers use it as the std::string it is.
//
// `LineArg` is text that ends up in another program's argument list or in a line typed into a
// remote shell (a host name, a user, a search pattern): an argument vector ends at a NUL too,
// and a NUL in a remote exec line breaks the channel it travels on, so it is refused the same way.
#include <string>
#include <utility>

namespace velkor::bridge {

struct PathArg : std::string {
  PathArg() = default;
  explicit PathArg(std::string text) : std::string(std::move(text)) {}
};

struct LineArg : std::string {
  LineArg() = default;
  explicit LineArg(std::string text) : std::string(std::move(text)) {}
};

}  // namespace velkor::bridge
