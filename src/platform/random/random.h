#pragma once
// Random values from the kernel's source, for secrets that name nothing else: generated
// passwords and the tokens a local client must present.
#include <string>

namespace velkor::platform {

// The hyphen-less lower-case form of a random version-4 UUID: 32 hexadecimal digits.
std::string random_uuid_hex();

}  // namespace velkor::platform
