// Case mapping needs Unicode's tables: ICU, kept out of the door header.
#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "text/text.h"

namespace velkor::text {

std::string lower(std::string_view text) {
  // Names and queries are mostly ASCII; they need no trip through UTF-16.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return ascii_lower(text);
  }
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace velkor::text
