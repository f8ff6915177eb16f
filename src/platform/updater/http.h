#pragma once
// The updater's HTTP GET through libcurl: the system's CA store, the proxies of the environment,
// connect and total time-outs, https only unless a test allows plain http.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "bridge/result.h"
#include "platform/updater/updater.h"

namespace velkor::updater::detail {

struct HttpHandlers {
  // Once, before the first byte of the body (or after an empty body): the announced length,
  // none when the server did not say.
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  // Each piece of the body; answering an error text stops the transfer with it.
  std::function<Result<void>(std::span<const std::uint8_t>)> on_data;
};

// Fails with a text that begins "network error while <what>" for transport failures and error
// statuses, or with the handlers' own text.
Result<void> http_get(std::string_view url, const HttpOptions& options, std::string_view what,
                      const HttpHandlers& handlers);

}  // namespace velkor::updater::detail
