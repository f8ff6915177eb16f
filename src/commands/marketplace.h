#pragma once
// The marketplace: for Cline the entries of its vendor's catalogue, for the other agents the
// add-ons each reports as installed; installing a catalogue entry and the agents' own actions
// on an installed add-on.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bridge/json.h"
#include "bridge/result.h"

namespace velkor::bridge {
class CommandTable;
}

namespace velkor::commands::marketplace {

// One row of the marketplace view. Every member is written, an absent one as null.
struct MarketplaceEntry {
  std::string id;
  std::string kind;
  std::string name;
  std::string tagline;
  std::string description;
  std::string author;
  std::vector<std::string> tags;
  bool verified = false;
  bool featured = false;
  bool installed = false;
  std::optional<bool> enabled;
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::optional<std::string> repo;
};
void to_json(Json& j, const MarketplaceEntry& e);

// Bounds of what the marketplace waits on; tests shorten them.
struct Limits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{30'000};
  std::chrono::milliseconds list{30'000};
  std::chrono::milliseconds install{300'000};
  std::chrono::milliseconds action{120'000};
  // The catalogue is a page of JSON; more is no catalogue.
  std::size_t max_catalog = std::size_t{16} << 20;
};
Limits limits();
void set_limits(const Limits& l);

// $VELKOR_CLINE_CATALOG_URL as given, else the Cline service's "/marketplace/catalog.json".
std::string catalog_url();

// A catalogue document's entries as rows, or "error decoding response body" when the text is no
// catalogue: not JSON, a key named twice, or a value of another type than the catalogue's.
Result<std::vector<MarketplaceEntry>> parse_catalog(std::string_view body);
Result<std::vector<MarketplaceEntry>> fetch_cline_catalog();

// The add-ons an agent's list sub-command prints, in its order.
std::vector<MarketplaceEntry> parse_installed_list(std::string_view text);
// Nothing when the agent has no list, its CLI is missing or cannot be started.
std::optional<std::vector<MarketplaceEntry>> native_installed_list(const std::string& agent);

Result<std::vector<MarketplaceEntry>> marketplace_list(std::string agent, std::optional<std::string> kind,
                                                       std::optional<std::string> query);
Result<std::string> marketplace_install(std::string agent, std::string entry_id);
Result<std::string> marketplace_action(std::string agent, std::string action, std::string id);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::marketplace
