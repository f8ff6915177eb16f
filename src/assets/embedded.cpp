// The catalog over the interface that was built into this program.
#include "assets/assets.h"

namespace velkor::assets {

extern const Table web_table;  // generated from the built interface

Catalog& embedded() {
  static Catalog catalog(web_table);
  return catalog;
}

Response serve(std::string_view request_path) { return embedded().serve(request_path); }

std::optional<Asset> lookup(std::string_view key) { return embedded().lookup(key); }

std::vector<std::string_view> list() { return embedded().list(); }

}  // namespace velkor::assets
