#pragma once
// What the history's host scripts (listing, pages, model lists) share. Private to the module.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace velkor::cli_sessions::ssh_scripts {

// Fills "{name}" placeholders by plain replacement: the scripts hold braces of their own
// (none of them a placeholder name), so no format language is used on them.
std::string fill(std::string_view script, std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// Sets `odd` to the first of OpenCode's store "$db" and the -journal, -wal and -shm files SQLite
// opens beside it that is there but is not a regular file (empty when there is none): SQLite's
// open of a FIFO waits for a writer, holding the account's session and leaving sqlite3 behind.
inline constexpr std::string_view OPENCODE_STORE_ODD =
    R"(odd=; for x in "$db" "$db-journal" "$db-wal" "$db-shm"; do if [ -e "$x" ] && [ ! -f "$x" ]; then odd=$x; break; fi; done; )";

}  // namespace velkor::cli_sessions::ssh_scripts
