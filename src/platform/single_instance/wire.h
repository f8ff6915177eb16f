#pragma once
// The one message a second launch sends: a 4-byte big-endian length, then the launch as a JSON
// object {"args":[...],"cwd":"..."}. The instance answers one byte once it has taken it.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "bridge/result.h"
#include "platform/single_instance/single_instance.h"

namespace velkor::single_instance::wire {

// Far above any real argument list, far below what could hurt the running instance.
inline constexpr std::size_t kMaxMessage = 1024 * 1024;
inline constexpr char kTaken = 'k';

Result<std::string> encode(const Launch& launch);
// The body length a header announces; refused when empty or past the limit.
Result<std::size_t> body_length(const std::array<unsigned char, 4>& header);
Result<Launch> decode(std::string_view body);

}  // namespace velkor::single_instance::wire
