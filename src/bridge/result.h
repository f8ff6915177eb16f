#pragma once
// Failures travel as texts: every command answers a value or the text that names the step
// that went wrong.
#include <expected>
#include <string>

namespace velkor {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

// Text a poisoned lock answers with: an earlier holder failed while it held the lock.
inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

}  // namespace velkor
