#pragma once
// What the history's host scripts (listing, pages, model lists) share. Private to the module.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace velkor::cli_sessions::ssh_scripts {

// A host script as its source writes it, one statement a line with what a statement holds
// indented, and as the host receives it: on one line, each line break with the blanks after it
// one blank, a break at the start or the end dropped. Its text is the one a script written on one
// line would have, so a break goes only where that line has one blank.
template <std::size_t N>
struct Script {
  char text[N]{};
  std::size_t size = 0;

  constexpr Script(const char (&lines)[N]) {
    for (std::size_t i = 0; i + 1 < N; ++i) {
      if (lines[i] != '\n') {
        text[size++] = lines[i];
        continue;
      }
      while (i + 2 < N && lines[i + 1] == ' ') ++i;
      if (size > 0 && i + 2 < N) text[size++] = ' ';
    }
  }
  constexpr operator std::string_view() const { return {text, size}; }
};
static_assert(std::string_view(Script("\na;\n  if b; then\n    c;\n  fi\n")) == "a; if b; then c; fi");

// Fills "{name}" placeholders by plain replacement: the scripts hold braces of their own
// (none of them a placeholder name), so no format language is used on them.
std::string fill(std::string_view script, std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// Sets `odd` to the first of OpenCode's store "$db" and the -journal, -wal and -shm files SQLite
// opens beside it that is there but is not a regular file (empty when there is none): SQLite's
// open of a FIFO waits for a writer, holding the account's session and leaving sqlite3 behind.
inline constexpr Script OPENCODE_STORE_ODD = R"(
odd=;
for x in "$db" "$db-journal" "$db-wal" "$db-shm"; do
  if [ -e "$x" ] && [ ! -f "$x" ]; then odd=$x; break; fi;
done;
)";

}  // namespace velkor::cli_sessions::ssh_scripts
