#pragma once
// JSON text as pages receive it: exactly what nlohmann's dump(-1, ' ', false,
// error_handler_t::replace) writes, byte for byte, but strings are copied in runs: terminal
// output is mostly printable text that needs no escaping, and escaping it one character at a time
// was a third of a terminal reader's time. It lives at the bottom so that engines and command
// groups can write an answer's text themselves (JsonText) with the very writer the hosts use.
#include <string>
#include <string_view>
#include <utility>

#include "bridge/json.h"

namespace velkor::bridge {

// Appends `value` as JSON text, without white space.
void append_json(std::string& out, const Json& value);
std::string json_text(const Json& value);

// Appends `text` as a JSON string; bytes that are not UTF-8 become U+FFFD as nlohmann replaces them.
void append_json_string(std::string& out, std::string_view text);

// Turns `utf8`, which the caller has checked is UTF-8, into its JSON string text in place: the
// bytes append_json_string would write, without a second buffer beside the first. For answers of
// one large string (a file's text), whose copy would double the memory they take.
void make_json_string(std::string& utf8);

// Appends the inside of `utf8`'s JSON string, without its quotes: a large text written as it
// comes, a piece at a time, the caller writing the quotes around it. Pieces may cut a character
// (only bytes below 0x80 are escaped); the caller vouches that the whole text is UTF-8.
void append_json_escaped(std::string& out, std::string_view utf8);

// An answer its handler has already written as JSON text (with the writer above), for answers
// that grow with outside data: a value tree costs several times the text it becomes (a query's
// two-cell row: ~240 bytes of nodes against ~50 of text). Everything between the handler and the
// page's message passes it on unread and unparsed (docs/DESIGN.md, "Answers written as text").
// The handler vouches that the text is one JSON value as append_json would write it.
class JsonText {
 public:
  explicit JsonText(std::string text) noexcept : text_(std::move(text)) {}
  const std::string& text() const& noexcept { return text_; }
  std::string take() && noexcept { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace velkor::bridge
