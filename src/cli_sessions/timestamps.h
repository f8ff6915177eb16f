#pragma once
// The civil-date arithmetic the readers of text time stamps share. Private to the module.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velkor::cli_sessions::timestamps {

// A decimal integer with an optional "+", nothing else around it.
std::optional<std::int64_t> parse_int(std::string_view s);
// Decimal seconds with an optional fraction and an optional "+".
std::optional<double> parse_seconds(std::string_view s);
// Days from 1970-01-01 to the first of the month, proleptic Gregorian.
std::int64_t days_to_month(std::int64_t y, std::int64_t m);
std::vector<std::string_view> split(std::string_view s, char sep);
// days × 86,400 + h × 3,600 + mi × 60, nothing on overflow.
std::optional<std::int64_t> whole_seconds(std::int64_t days, std::int64_t h, std::int64_t mi);

}  // namespace velkor::cli_sessions::timestamps
