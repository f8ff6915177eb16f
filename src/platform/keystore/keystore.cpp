/*
 * Picks where the process keeps its secrets: a single reachability probe decides between the
 * Secret Service and the JSON file, and default_store holds that choice for the run, so a service
 * that starts later is not picked up.
 */
#include "platform/keystore/keystore.h"

#include <cstdio>

#include <fmt/format.h>

#include "platform/paths/paths.h"

namespace velkor::keystore {

std::unique_ptr<KeyStore> open_store(const std::filesystem::path& app_dir) {
  if (secret_service_reachable()) return open_secret_service(kService);
  auto file = app_dir / kFileName;
  // Comes before the return, which moves `file` away.
  std::fprintf(stderr, "%s\n",
               fmt::format("Warning: no Secret Service answers on the session bus; secrets are kept unencrypted "
                           "in {} (readable by this user only)",
                           file.string())
                   .c_str());
  return open_file_store(std::move(file), kService);
}

KeyStore& default_store() {
  // Never destroyed: detached threads may still use it while the process exits.
  static KeyStore* store = open_store(platform::app_dir()).release();
  return *store;
}

}  // namespace velkor::keystore
