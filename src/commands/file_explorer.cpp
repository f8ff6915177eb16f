#include "commands/file_explorer.h"

#include "bridge/command_table.h"

namespace velkor::commands::file_explorer {

namespace engine = velkor::explorer;

Result<bridge::JsonText> read_dir(bridge::PathArg path, std::optional<bool> recursive) {
  auto r = recursive.value_or(false) ? engine::read_dir_recursive(path) : engine::read_dir_shallow(path);
  if (!r) return fail(std::move(r.error()));
  return engine::listing_text(*r);
}
Result<bridge::JsonText> read_dir_children(bridge::PathArg path) {
  auto r = engine::read_dir_shallow(path);
  if (!r) return fail(std::move(r.error()));
  return engine::listing_text(*r);
}
Result<bridge::JsonText> read_file(bridge::PathArg path) {
  auto text = engine::read_file(path);
  if (!text) return fail(std::move(text.error()));
  // The file's buffer becomes the answer's text, so a large file is never held twice.
  bridge::make_json_string(*text);
  return bridge::JsonText(std::move(*text));
}
Result<std::optional<engine::FileStamp>> stat_path(bridge::PathArg path) { return engine::stat_path(path); }
Result<void> write_file(bridge::PathArg path, std::string content) { return engine::write_file(path, content); }
Result<void> create_file(bridge::PathArg path) { return engine::create_file(path); }
Result<void> create_folder(bridge::PathArg path) { return engine::create_folder(path); }
Result<void> delete_path(bridge::PathArg path, bool is_dir) { return engine::delete_path(path, is_dir); }
Result<void> rename_path(bridge::PathArg old_path, bridge::PathArg new_path) {
  return engine::rename_path(old_path, new_path);
}
Result<void> move_path(bridge::PathArg source, bridge::PathArg destination) {
  return engine::rename_path(source, destination);
}
Result<void> copy_path(bridge::PathArg source, bridge::PathArg destination) {
  return engine::copy_path(source, destination);
}
Result<void> compress(bridge::PathArg source, bridge::PathArg destination) {
  return engine::compress(source, destination);
}
Result<void> extract(bridge::PathArg source, std::optional<bridge::PathArg> destination) {
  return engine::extract(source, destination ? std::optional<std::string>(*destination) : std::nullopt);
}
Result<std::string> detect_editor() { return engine::detect_editor(); }
Result<void> open_in_editor(bridge::PathArg path) { return engine::open_in_editor(path); }

void register_commands(bridge::CommandTable& t) {
  using bridge::keys;
  using bridge::Lane;
  // Every one may wait on a file, a big tree or a child process: none runs on the settings lane
  // (docs/DESIGN.md, Threading). A path's calls keep their order on its slow lane; listings and
  // reads are dropped when their page has gone before they started.
  const auto reads = bridge::read_on_slow("path");
  const auto changes = bridge::on_slow("path");
  t.add<&read_dir>("read_dir", Lane::Sync, keys("path", "recursive"), reads);
  t.add<&read_dir_children>("read_dir_children", Lane::Sync, keys("path"), reads);
  t.add<&read_file>("read_file", Lane::Sync, keys("path"), reads);
  t.add<&stat_path>("stat_path", Lane::Sync, keys("path"), reads);
  t.add<&write_file>("write_file", Lane::Sync, keys("path", "content"), changes);
  t.add<&create_file>("create_file", Lane::Sync, keys("path"), changes);
  t.add<&create_folder>("create_folder", Lane::Sync, keys("path"), changes);
  t.add<&delete_path>("delete_path", Lane::Sync, keys("path", "isDir"), changes);
  t.add<&rename_path>("rename_path", Lane::Sync, keys("oldPath", "newPath"), bridge::on_slow("oldPath"));
  t.add<&move_path>("move_path", Lane::Sync, keys("source", "destination"), bridge::on_slow("source"));
  t.add<&copy_path>("copy_path", Lane::Sync, keys("source", "destination"), bridge::on_slow("source"));
  t.add<&compress>("compress", Lane::Sync, keys("source", "destination"), bridge::on_slow("source"));
  t.add<&extract>("extract", Lane::Sync, keys("source", "destination"), bridge::on_slow("source"));
  // Up to three probes of `which`, with no argument to key a lane by: the blocking pool.
  t.add<&detect_editor, 0>("detect_editor", Lane::Sync, keys(), bridge::Runs{bridge::Queue::Pool});
  t.add<&open_in_editor>("open_in_editor", Lane::Sync, keys("path"), changes);
}

}  // namespace velkor::commands::file_explorer
