// The clipboard-manager and dialog plug-ins: text on the clipboard, file pickers and message
// boxes, all through the host's windows.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/application.h"
#include "host/page_hub.h"
#include "lib/window_host.h"
#include "host/plugins/args.h"
#include "host/plugins/plugins.h"

namespace velkor::plugins {

namespace {

// Each handler here checks the page's arguments first and replies with an error at the first one
// it cannot use. Clipboard handlers then call the window host directly and reply before they
// return. Dialog handlers copy the page's options into the host's own option struct and pass a job
// to on_pool, which later replies from the blocking pool with the job's result. The option records
// name their JSON keys in fields(), the list through which dialog_options has a whole argument
// object decoded.
struct DialogFilter {
  static constexpr std::string_view record_name = "DialogFilter";
  std::string name;
  std::vector<std::string> extensions;
  template <class F>
  static void fields(F&& field, DialogFilter& s) {
    field("name", s.name);
    field("extensions", s.extensions);
  }
};

// Every member is optional, so a page may give any subset of the keys. The keys in fields() are
// the page's spelling, which differs from the member name in `defaultPath`; renaming a key changes
// what pages must send.
struct OpenOptions {
  static constexpr std::string_view record_name = "OpenDialogOptions";
  std::optional<std::string> title;
  std::optional<bridge::PathArg> default_path;
  std::optional<bool> directory;
  std::optional<bool> multiple;
  std::optional<std::vector<DialogFilter>> filters;
  template <class F>
  static void fields(F&& field, OpenOptions& s) {
    field("title", s.title);
    field("defaultPath", s.default_path);
    field("directory", s.directory);
    field("multiple", s.multiple);
    field("filters", s.filters);
  }
};

// Has no `directory` or `multiple`, since a save answers with at most one path.
struct SaveOptions {
  static constexpr std::string_view record_name = "SaveDialogOptions";
  std::optional<std::string> title;
  std::optional<bridge::PathArg> default_path;
  std::optional<std::vector<DialogFilter>> filters;
  template <class F>
  static void fields(F&& field, SaveOptions& s) {
    field("title", s.title);
    field("defaultPath", s.default_path);
    field("filters", s.filters);
  }
};

// Absent filters and an empty list both give an empty vector, so the host sees no difference
// between them. The order of the page's filters is kept.
std::vector<host::FileFilter> host_filters(const std::optional<std::vector<DialogFilter>>& filters) {
  std::vector<host::FileFilter> out;
  if (filters) {
    for (const auto& f : *filters) out.push_back(host::FileFilter{f.name, f.extensions});
  }
  return out;
}

// The options are the call's own arguments, each key optional.
template <class T>
Result<T> dialog_options(const Json& args, std::string_view command) {
  // Arguments that are no object count as no options at all: T{} leaves every member unset and the
  // dialog opens with its defaults instead of failing.
  if (!args.is_object()) return T{};
  auto r = bridge::Kind<T>::from(args);
  // Unlike arg(), this message names only the command, so any detail about the key at fault has to
  // come from r.error().
  if (!r) return fail(fmt::format("invalid args for command `{}`: {}", command, r.error()));
  return std::move(*r);
}

// A dialog waits for the user: it runs on the blocking pool, so the thread that delivers the
// pages' messages (the GUI thread in the product) never waits in a nested loop for it. The host
// takes it to its own thread.
template <class Job>
void on_pool(const PluginCall& c, Job job, PluginReply reply) {
  // The job runs after the handler has returned and its PluginCall is gone, so the label is copied
  // and job and reply are moved in. Only the window host is held by reference, and it must outlive
  // the job. The lambda is not mutable, so a job must be callable as const.
  c.hub.app().runtime().spawn_blocking([&windows = c.hub.windows(), label = c.page->label(), job = std::move(job),
                                        reply = std::move(reply)] { reply(job(windows, label)); });
}

}  // namespace

void register_clipboard(PluginTable& t) {
  t.add("plugin:clipboard-manager|read_text", [](PluginCall c, PluginReply reply) {
    auto text = c.hub.windows().read_clipboard_text();
    // `return reply(...)` answers and leaves in one step; without the return the handler would go
    // on and answer a second time.
    if (!text) return reply(fail(text.error()));
    // An empty clipboard, or one without text, reads as empty text.
    reply(Json(text->value_or("")));
  });
  t.add("plugin:clipboard-manager|write_text", [](PluginCall c, PluginReply reply) {
    auto text = arg<std::string>(c.args, "text", "write_text");
    if (!text) return reply(fail(text.error()));
    auto r = c.hub.windows().write_clipboard_text(*text);
    if (!r) return reply(fail(r.error()));
    reply(Json(nullptr));
  });
  // {rgba: [bytes], width, height}: 8-bit RGBA rows, top to bottom.
  t.add("plugin:clipboard-manager|write_image", [](PluginCall c, PluginReply reply) {
    constexpr std::string_view cmd = "write_image";
    auto rgba = arg<std::vector<std::uint8_t>>(c.args, "rgba", cmd);
    if (!rgba) return reply(fail(rgba.error()));
    auto width = arg<std::uint32_t>(c.args, "width", cmd);
    if (!width) return reply(fail(width.error()));
    auto height = arg<std::uint32_t>(c.args, "height", cmd);
    if (!height) return reply(fail(height.error()));
    // Four bytes per pixel, so a 2x3 image needs exactly 24 bytes. Zero sides are refused
    // separately because a 0x5 image with no bytes would pass the size comparison.
    if (*width == 0 || *height == 0 || rgba->size() != std::size_t{*width} * *height * 4) {
      return reply(fail(fmt::format("invalid image: {} bytes for {}x{} RGBA", rgba->size(), *width, *height)));
    }
    auto r = c.hub.windows().write_clipboard_image(*rgba, *width, *height);
    if (!r) return reply(fail(r.error()));
    reply(Json(nullptr));
  });
}

void register_dialog(PluginTable& t) {
  // Answers null when cancelled, else the path, or the list of paths when `multiple` is set.
  t.add("plugin:dialog|open", [](PluginCall c, PluginReply reply) {
    auto options = dialog_options<OpenOptions>(c.args, "open");
    if (!options) return reply(fail(options.error()));
    const OpenOptions& o = *options;
    host::OpenDialogOptions h;
    h.title = o.title;
    h.default_path = o.default_path;
    // When the page leaves these out, the dialog picks a single file.
    h.directory = o.directory.value_or(false);
    h.multiple = o.multiple.value_or(false);
    h.filters = host_filters(o.filters);
    on_pool(
        c,
        [h = std::move(h)](host::WindowHost& w, const std::string& label) -> Result<Json> {
          auto chosen = w.open_dialog(label, h);
          if (!chosen) return fail(chosen.error());
          // `chosen` is a result around an optional list. No list and an empty list both answer
          // null, and this test must stay ahead of front(), which is undefined on an empty list.
          if (!*chosen || (*chosen)->empty()) return Json(nullptr);
          // The shape follows what the page asked for, not how many files were picked: with
          // `multiple`, one file still answers as ["/a"], without it as "/a".
          return h.multiple ? Json(**chosen) : Json((*chosen)->front());
        },
        std::move(reply));
  });
  t.add("plugin:dialog|save", [](PluginCall c, PluginReply reply) {
    auto options = dialog_options<SaveOptions>(c.args, "save");
    if (!options) return reply(fail(options.error()));
    const SaveOptions& o = *options;
    host::SaveDialogOptions h;
    h.title = o.title;
    h.default_path = o.default_path;
    h.filters = host_filters(o.filters);
    on_pool(
        c,
        [h = std::move(h)](host::WindowHost& w, const std::string& label) -> Result<Json> {
          auto chosen = w.save_dialog(label, h);
          if (!chosen) return fail(chosen.error());
          return *chosen ? Json(**chosen) : Json(nullptr);
        },
        std::move(reply));
  });
  // Answers the label of the button pressed; the page compares it with its OK label.
  t.add("plugin:dialog|message", [](PluginCall c, PluginReply reply) {
    constexpr std::string_view cmd = "message";
    auto message = arg<std::string>(c.args, "message", cmd);
    if (!message) return reply(fail(message.error()));
    host::MessageDialogOptions h;
    h.message = *message;
    std::optional<std::string> err;
    // These four reads share `err`: after the first failure the rest do nothing, so with both
    // `title` and `okLabel` wrong the page hears about `title`. A missing or null key leaves the
    // default already in `h`.
    optional_into(c.args, "title", cmd, h.title, err);
    optional_into(c.args, "kind", cmd, h.kind, err);
    optional_into(c.args, "okLabel", cmd, h.ok_label, err);
    optional_into(c.args, "cancelLabel", cmd, h.cancel_label, err);
    // Must precede the dialog: a `kind` that failed to decode leaves the default in `h.kind`,
    // which could pass the next check unnoticed.
    if (err) return reply(fail(*err));
    // The match is exact, so "Warning" is refused. A `kind` the page left out is checked too,
    // through its default, which therefore has to be one of these three.
    if (h.kind != "info" && h.kind != "warning" && h.kind != "error") {
      return reply(fail(
          bridge::invalid_args("kind", cmd, bridge::invalid_value(Json(h.kind), "one of `info`, `warning`, `error`"))));
    }
    on_pool(
        c,
        [h = std::move(h)](host::WindowHost& w, const std::string& label) -> Result<Json> {
          auto pressed = w.message_dialog(label, h);
          if (!pressed) return fail(pressed.error());
          return Json(*pressed);
        },
        std::move(reply));
  });
}

}  // namespace velkor::plugins
