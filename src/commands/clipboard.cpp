/*
 * Serves the interface's two clipboard commands, reading and writing text. Both hand a callable to
 * the local with_clipboard, which runs it on whichever clipboard the platform supplies and carries
 * its result back out. A read that fails still answers a result, with the failed part absent,
 * while a failed write comes back as an error.
 */
#include "commands/clipboard_cmd.h"

#include <mutex>

#include <fmt/format.h>

#include "bridge/command_table.h"

namespace velkor::commands::clipboard {

void to_json(Json& j, const ClipboardImage& i) {
  j = Json{{"rgba_data", i.rgba_data}, {"width", i.width}, {"height", i.height}};
}

void to_json(Json& j, const ClipboardResult& r) {
  // Both optional keys start as null, so they are present in the JSON even when there is nothing
  // to put in them.
  j = Json{{"has_image", r.has_image}, {"image", nullptr}, {"text", nullptr}};
  if (r.image) j["image"] = *r.image;
  if (r.text) j["text"] = *r.text;
}

namespace {

ClipboardResult content(const ClipboardAccess& clip) {
  // Any read failure counts as absence.
  ClipboardResult r;
  if (auto image = clip.image(); image && *image) {
    const ImageInfo& i = **image;
    // Only the sizes are looked at: a picture of 0 by 10 pixels counts as none. r.image stays
    // unset.
    r.has_image = i.data_bytes > 0 && i.width > 0 && i.height > 0;
  }
  // Empty text is reported as no text.
  if (auto text = clip.text(); text && *text && !(*text)->empty()) r.text = std::move(**text);
  return r;
}

// The host's clipboard when one is lent, else the session's tools.
template <class F>
auto with_clipboard(const AppHandle& app, F f) -> decltype(f(std::declval<const ClipboardAccess&>())) {
  // The platform's callback returns nothing, so the result is parked here; the optional spares its
  // type a default constructor. The dereference below relies on the callback having run by then.
  std::optional<decltype(f(std::declval<const ClipboardAccess&>()))> out;
  platform::clipboard::with_clipboard(app.states(), [&](const ClipboardAccess& clip) { out.emplace(f(clip)); });
  return std::move(*out);
}

}  // namespace

Result<ClipboardResult> get_clipboard_content(AppHandle app) {
  return with_clipboard(app, [](const ClipboardAccess& clip) { return content(clip); });
}

Result<void> set_clipboard_text(AppHandle app, std::string text) {
  auto written = with_clipboard(app, [&](const ClipboardAccess& clip) { return clip.set_text(text); });
  if (!written) return fail(fmt::format("Failed to write clipboard: {}", written.error()));
  return {};
}

void register_commands(bridge::CommandTable& t) {
  using bridge::keys;
  using bridge::Lane;
  t.add<&get_clipboard_content>("get_clipboard_content", Lane::Async, keys("app"));
  t.add<&set_clipboard_text>("set_clipboard_text", Lane::Async, keys("app", "text"));
}

}  // namespace velkor::commands::clipboard
