#pragma once
// Terminal output arrives in reads that can cut a character in two. The reader keeps the cut-off
// bytes for the next read; bytes that can never become a character are shown as U+FFFD right
// away, so they never hold back what follows them.
#include <string>
#include <string_view>

namespace velkor::pty {

// Takes every complete character from the front of `tail` and answers them as text, with each
// maximal invalid sequence replaced by U+FFFD. What stays in `tail` is only the start of a
// character that more bytes could still complete (at most 3 bytes).
std::string take_decoded(std::string& tail);

bool is_valid_utf8(std::string_view text);

}  // namespace velkor::pty
