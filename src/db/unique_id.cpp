/*
 * Turns a display name into a readable identifier that no other row of ssh_connections holds.
 * slugify reduces the name to lower-case letters and digits joined by dashes, and make_unique_id
 * then tries that slug and numbered variants of it, asking count_holders about each until one is
 * free. No state is kept here, and the first database error ends the search.
 */
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "db/db.h"

namespace velkor::db {

namespace {

// Letters and numbers of every script: the Alphabetic property, or a number category.
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// The full lower-case mapping of one character, which may be several characters long
// ("İ" becomes "i" and a combining dot).
void append_lower(std::string& out, UChar32 c) {
  UChar src[2];
  int32_t src_len = 0;
  // A character above U+FFFF takes two UTF-16 units, hence the two-unit buffer.
  U16_APPEND_UNSAFE(src, src_len, c);
  UChar dst[8];
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = u_strToLower(dst, 8, src, src_len, "", &err);
  // If the mapping fails, the character is kept as it came rather than dropped from the slug.
  if (U_FAILURE(err)) {
    n = 0;
    U16_APPEND_UNSAFE(dst, n, c);
  }
  for (int32_t i = 0; i < n;) {
    UChar32 lc;
    U16_NEXT(dst, i, n, lc);
    char buf[4];
    int32_t len = 0;
    U8_APPEND_UNSAFE(buf, len, lc);
    out.append(buf, static_cast<std::size_t>(len));
  }
}

Result<std::int64_t> count_holders(Connection& conn, const std::string& candidate,
                                   std::optional<std::int64_t> exclude_id) {
  auto stmt = exclude_id ? conn.prepare("SELECT COUNT(*) FROM ssh_connections WHERE unique_id = ?1 AND id != ?2")
                         : conn.prepare("SELECT COUNT(*) FROM ssh_connections WHERE unique_id = ?1");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, std::string_view(candidate));
  // Only the statement with the exclusion has a second parameter. Leaving out that row lets a
  // connection keep the identifier it already holds.
  if (exclude_id) stmt->bind(2, *exclude_id);
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail("Query returned no rows");
  return stmt->column_int64(0);
}

}  // namespace

std::string slugify(std::string_view name) {
  std::string slug;
  bool last_dash = false;
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  int32_t len = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    // U8_NEXT gives a negative value for malformed UTF-8, which therefore separates words like
    // punctuation does.
    if (c >= 0 && is_alphanumeric(c)) {
      append_lower(slug, c);
      last_dash = false;
    } else if (!last_dash) {
      slug.push_back('-');
      last_dash = true;
    }
  }
  // Dashes at the ends go: " My Server!!" is built as "-my-server-" and returned as "my-server".
  // An empty name or one of punctuation alone leaves nothing, so it becomes "host".
  auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "host";
  auto last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

Result<std::string> make_unique_id(Connection& conn, std::string_view name, std::optional<std::int64_t> exclude_id) {
  const std::string slug = slugify(name);
  std::string candidate = slug;
  for (std::int64_t n = 1;; ++n) {
    auto count = count_holders(conn, candidate, exclude_id);
    if (!count) return fail(count.error());
    if (*count == 0) return candidate;
    // The number is added to the slug, not to the last candidate: "web", "web-1", "web-2", never
    // "web-1-2".
    candidate = fmt::format("{}-{}", slug, n);
  }
}

}  // namespace velkor::db
