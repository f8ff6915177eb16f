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

}  // namespace velkor::cli_sessions::ssh_scripts
