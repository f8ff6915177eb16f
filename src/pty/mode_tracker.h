#pragma once
// Which DEC private modes the program in each terminal has switched on (alternate screen, mouse
// reporting and encodings, focus events, bracketed paste), read from the terminal's output, so
// that a view attaching to a running terminal can restore them.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::pty {

class ModeTracker {
 public:
  // One tracker serves the whole process, local terminals and SSH shells alike.
  static ModeTracker& instance();

  // The next piece of a terminal's output, in the order it is shown. A sequence may be split
  // across pieces.
  void feed(std::string_view id, std::string_view text);
  // Forgets the id's modes and any unfinished sequence.
  void remove(std::string_view id);
  // The id's modes, ascending; empty for an unknown id.
  std::vector<std::uint16_t> modes(std::string_view id) const;

 private:
  // Lock order: pending_mu_ before modes_mu_.
  mutable std::mutex modes_mu_;
  std::map<std::string, std::set<std::uint16_t>, std::less<>> modes_;
  std::mutex pending_mu_;
  std::map<std::string, std::string, std::less<>> pending_;
};

}  // namespace velkor::pty
