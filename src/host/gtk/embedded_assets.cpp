/*
 * Turns the program's built-in assets into an AssetProvider that answers each request path from
 * assets::serve().
 */
#include "assets/assets.h"
#include "host/gtk/gtk_host.h"

namespace velkor::host::gtk {

AssetProvider embedded_assets() {
  return [](std::string_view request_path) {
    assets::Response r = assets::serve(request_path);
    return ServedAsset{.status = r.status, .mime = std::string(r.mime), .body = std::move(r.body)};
  };
}

}  // namespace velkor::host::gtk
