#pragma once
// The bridge's request and reply records (private to the module).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/json.h"

namespace velkor::cp_ipc {

// One request line. Null counts as absent for the optional members.
struct IpcRequest {
  std::string token;
  std::string op;
  std::optional<std::string> server_id;
  std::optional<std::string> zone;
  std::optional<std::string> zone_id;
  std::optional<std::string> type;
  std::optional<std::string> name;
  std::optional<std::string> record_id;
  std::optional<std::string> content;
  std::optional<std::string> expected_content;
  std::optional<std::string> confirm;
  std::optional<std::int64_t> ttl;
  std::optional<bool> proxied;
  std::optional<std::int64_t> connection_id;
};

// The request in `text`: exactly one JSON object of the known keys, each at most once, with
// token and op present. Anything else is no request.
std::optional<IpcRequest> parse_request(std::string_view text);

struct IpcResponse {
  bool ok = false;
  std::optional<Json> data;
  std::optional<std::string> code;
  std::optional<std::string> error_text;  // "error" in the reply

  static IpcResponse success(Json data);
  // Every failure is built here, so no error text leaves unredacted.
  static IpcResponse error(std::string_view code, std::string_view message);

  // Compact JSON, absent members left out, followed by a line feed.
  std::string line() const;
};

}  // namespace velkor::cp_ipc
