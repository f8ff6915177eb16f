// The window plug-in (the caller's window, or the one `label` names) and new windows with their
// own web view.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/application.h"
#include "host/page_hub.h"
#include "lib/window_host.h"
#include "host/plugins/args.h"
#include "host/plugins/plugins.h"

namespace velkor::plugins {

namespace {

Result<std::string> window_label(const PluginCall& c, std::string_view command) {
  auto label = arg<std::optional<std::string>>(c.args, "label", command);
  if (!label) return fail(label.error());
  return *label ? **label : c.page->label();
}

Result<Json> as_answer(Result<void> r) {
  if (!r) return fail(r.error());
  return Json(nullptr);
}

// A window operation that answers nothing.
template <Result<void> (host::WindowHost::*Op)(std::string_view)>
PluginHandler window_op(std::string_view command) {
  return [command](PluginCall c, PluginReply reply) {
    auto label = window_label(c, command);
    if (!label) return reply(fail(label.error()));
    reply(as_answer((c.hub.windows().*Op)(*label)));
  };
}

}  // namespace

void register_window(PluginTable& t) {
  t.add("plugin:window|minimize", window_op<&host::WindowHost::minimize>("minimize"));
  t.add("plugin:window|toggle_maximize", window_op<&host::WindowHost::toggle_maximize>("toggle_maximize"));
  t.add("plugin:window|close", window_op<&host::WindowHost::close>("close"));
  t.add("plugin:window|is_maximized", [](PluginCall c, PluginReply reply) {
    auto label = window_label(c, "is_maximized");
    if (!label) return reply(fail(label.error()));
    auto r = c.hub.windows().is_maximized(*label);
    if (!r) return reply(fail(r.error()));
    reply(Json(*r));
  });
}

void register_webview(PluginTable& t) {
  t.add("plugin:webview|create_webview_window", [](PluginCall c, PluginReply reply) {
    constexpr std::string_view cmd = "create_webview_window";
    auto label = arg<std::string>(c.args, "label", cmd);
    if (!label) return reply(fail(label.error()));
    // Only windows the capability covers: a page in any other window could call nothing.
    if (!label->starts_with("velkor-")) {
      return reply(fail(fmt::format("a new window's label must begin with \"velkor-\", not \"{}\"", *label)));
    }
    host::WindowOptions o;
    o.label = *label;
    o.url = "index.html";
    std::optional<std::string> err;
    optional_into(c.args, "url", cmd, o.url, err);
    optional_into(c.args, "title", cmd, o.title, err);
    optional_into(c.args, "width", cmd, o.width, err);
    optional_into(c.args, "height", cmd, o.height, err);
    optional_into(c.args, "minWidth", cmd, o.min_width, err);
    optional_into(c.args, "minHeight", cmd, o.min_height, err);
    optional_into(c.args, "resizable", cmd, o.resizable, err);
    optional_into(c.args, "center", cmd, o.center, err);
    if (err) return reply(fail(*err));
    // The page learns the outcome from the new window's events, as with any window it did not
    // build itself.
    auto created = c.hub.windows().create_window(o);
    auto app = c.hub.app().handle();
    if (created) app.emit_to(o.label, "velkor://created", nullptr);
    else app.emit_to(o.label, "velkor://error", created.error());
    reply(Json(nullptr));
  });
}

}  // namespace velkor::plugins
