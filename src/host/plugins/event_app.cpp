// The event plug-in (listeners, emits from pages) and the application-information queries.
#include <nlohmann/json.hpp>

#include "lib/application.h"
#include "host/page_hub.h"
#include "host/plugins/args.h"
#include "host/plugins/plugins.h"

namespace velkor::plugins {

namespace {

// A target is a label text, {"kind":"AnyLabel","label":L}, or {"kind":"Any"} (none).
Result<std::optional<std::string>> target_label(const Json& args) {
  auto t = args.find("target");
  if (t == args.end() || t->is_null()) return std::optional<std::string>{};
  if (t->is_string()) return std::optional<std::string>(t->get<std::string>());
  if (t->is_object()) {
    auto kind = t->value("kind", std::string());
    if (kind == "Any") return std::optional<std::string>{};
    auto label = t->find("label");
    if (label != t->end() && label->is_string()) return std::optional<std::string>(label->get<std::string>());
  }
  return fail("invalid event target");
}

Result<std::string> event_name(const Json& args) {
  auto e = args.find("event");
  if (e == args.end() || !e->is_string() || e->get_ref<const std::string&>().empty()) {
    return fail("missing event name");
  }
  return e->get<std::string>();
}

}  // namespace

void register_event(PluginTable& t) {
  t.add("plugin:event|listen", [](PluginCall c, PluginReply reply) {
    auto name = event_name(c.args);
    if (!name) return reply(fail(name.error()));
    auto target = target_label(c.args);
    if (!target) return reply(fail(target.error()));
    // The page's callback id. Events reach the page by listener id and the core keeps none of
    // this, but it is checked like any argument: a value that is no callback id is a broken call.
    auto handler = arg<std::optional<std::uint32_t>>(c.args, "handler", "listen");
    if (!handler) return reply(fail(handler.error()));
    // A page may take one string member of the payloads as bytes (see host/page_hub.h).
    auto bytes = arg<std::optional<std::string>>(c.args, "bytes", "listen");
    if (!bytes) return reply(fail(bytes.error()));
    reply(Json(c.hub.listen(*c.page, *name, *target, std::move(*bytes))));
  });
  t.add("plugin:event|unlisten", [](PluginCall c, PluginReply reply) {
    auto name = event_name(c.args);
    if (!name) return reply(fail(name.error()));
    auto id = c.args.find("eventId");
    if (id == c.args.end() || !id->is_number_unsigned()) return reply(fail("missing event id"));
    c.hub.unlisten(*c.page, *name, id->get<std::uint64_t>());
    reply(Json(nullptr));
  });
  t.add("plugin:event|emit", [](PluginCall c, PluginReply reply) {
    auto name = event_name(c.args);
    if (!name) return reply(fail(name.error()));
    c.hub.app().handle().emit(*name, c.args.value("payload", Json(nullptr)));
    reply(Json(nullptr));
  });
  t.add("plugin:event|emit_to", [](PluginCall c, PluginReply reply) {
    auto name = event_name(c.args);
    if (!name) return reply(fail(name.error()));
    auto target = target_label(c.args);
    if (!target) return reply(fail(target.error()));
    auto payload = c.args.value("payload", Json(nullptr));
    if (*target) c.hub.app().handle().emit_to(**target, *name, payload);
    else c.hub.app().handle().emit(*name, payload);
    reply(Json(nullptr));
  });
}

void register_app(PluginTable& t) {
  t.add("plugin:app|version", [](PluginCall c, PluginReply reply) { reply(Json(c.hub.app().context().version)); });
  t.add("plugin:app|name", [](PluginCall c, PluginReply reply) { reply(Json(c.hub.app().context().product_name)); });
  t.add("plugin:app|identifier",
        [](PluginCall c, PluginReply reply) { reply(Json(c.hub.app().context().identifier)); });
  // The version of the host layer that carries pages and their calls.
  t.add("plugin:app|framework_version", [](PluginCall, PluginReply reply) { reply(Json(VELKOR_HOST_VERSION)); });
}

}  // namespace velkor::plugins
