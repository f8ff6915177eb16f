// The fs plug-in as the interface uses it: writing a text file (a chat transcript it exports)
// and reading a file's bytes (images it shows). The capability's fs scope is every path.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/application.h"
#include "host/page_hub.h"
#include "host/plugins/args.h"
#include "platform/files/files.h"
#include "host/plugins/plugins.h"

namespace velkor::plugins {

namespace {

Result<std::filesystem::path> absolute_path(const std::string& path) {
  std::filesystem::path p(path);
  if (path.empty() || !p.is_absolute()) return fail(fmt::format("the path must be absolute: \"{}\"", path));
  return p;
}

// Written beside the target and renamed over it, so a reader sees the old file or the whole new
// one. A symbolic link is written through, and an existing file keeps its mode; a new one gets
// the mode of any new file of the user's. A private file (a key the page saves) is 0600, even
// where it replaces a file others could read.
Result<void> write_text_file(const std::string& path, const std::string& contents, bool private_file) {
  auto p = absolute_path(path);
  if (!p) return fail(p.error());
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size());
  auto r = private_file ? platform::replace_file(*p, bytes, 0600, platform::ExistingMode::replace)
                        : platform::replace_file(*p, bytes, 0666 & ~platform::current_umask());
  if (!r) return fail(fmt::format("failed to write {}: {}", path, r.error()));
  return {};
}

// Regular files only: a FIFO or a device could block the pool or never end.
Result<Json> read_file(const std::string& path) {
  auto p = absolute_path(path);
  if (!p) return fail(p.error());
  auto content = platform::read_regular_file(*p);
  if (!content) {
    const auto& e = content.error();
    return fail(fmt::format("failed to {} {}: {}", e.opening ? "open" : "read", path, e.reason));
  }
  return Json(std::vector<std::uint8_t>(content->begin(), content->end()));
}

}  // namespace

void register_fs(PluginTable& t) {
  t.add("plugin:fs|write_text_file", [](PluginCall c, PluginReply reply) {
    constexpr std::string_view cmd = "write_text_file";
    auto path = arg<bridge::PathArg>(c.args, "path", cmd);
    if (!path) return reply(fail(path.error()));
    auto contents = arg<std::string>(c.args, "contents", cmd);
    if (!contents) return reply(fail(contents.error()));
    auto private_file = arg<std::optional<bool>>(c.args, "private", cmd);
    if (!private_file) return reply(fail(private_file.error()));
    c.hub.app().runtime().spawn_blocking([path = std::move(*path), contents = std::move(*contents),
                                          private_file = private_file->value_or(false), reply = std::move(reply)] {
      auto r = write_text_file(path, contents, private_file);
      reply(r ? Result<Json>(Json(nullptr)) : fail(r.error()));
    });
  });
  t.add("plugin:fs|read_file", [](PluginCall c, PluginReply reply) {
    auto path = arg<bridge::PathArg>(c.args, "path", "read_file");
    if (!path) return reply(fail(path.error()));
    c.hub.app().runtime().spawn_blocking(
        [path = std::move(*path), reply = std::move(reply)] { reply(read_file(path)); });
  });
}

}  // namespace velkor::plugins
