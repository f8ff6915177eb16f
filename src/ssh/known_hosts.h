#pragma once
// The OpenSSH-format known-hosts file of the application folder, which the SFTP sessions and the
// tunnels' ssh trust. Terminal connections keep their trust in the settings database instead,
// but one "reset trust" must clear a host from both.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/result.h"

namespace velkor::ssh::known_hosts {

// <application folder>/known_hosts
std::filesystem::path path();

// How a host and port are named in the file: "host" on port 22, "[host]:port" otherwise.
std::string host_pattern(std::string_view host, std::uint16_t port);

// Removes the host's name from every entry of the file that carries it, hashed ("|1|...") or
// plain; an entry left without names goes away. Answers whether anything was removed. A missing
// file is not an error.
// The key types ("ssh-ed25519", "ecdsa-sha2-nistp256", ...) of the entries that name the host
// and port, hashed or plain, in file order without repeats. A missing file lists none; one that
// cannot be read is an error.
Result<std::vector<std::string>> key_types(const std::filesystem::path& file, std::string_view host,
                                           std::uint16_t port);

Result<bool> forget(const std::filesystem::path& file, std::string_view host, std::uint16_t port);

}  // namespace velkor::ssh::known_hosts
