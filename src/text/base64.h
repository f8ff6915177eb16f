#pragma once
// Base64 of RFC 4648 (standard alphabet, "=" padding), decoded strictly: no white space, no
// missing padding, no stray bits in the last character. A stored secret with a line break
// after it is damaged, not "almost right".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::text {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace velkor::text
