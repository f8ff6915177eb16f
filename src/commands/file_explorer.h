#pragma once
// The explorer's and the editor's commands on the local disk. Each hands over to `explorer`.
#include <optional>
#include <string>
#include <vector>

#include "bridge/command_fwd.h"
#include "bridge/path_arg.h"
#include "bridge/result.h"
#include "explorer/explorer.h"

namespace velkor::commands::file_explorer {

using velkor::explorer::FileEntry;

// Listings answer their JSON text (explorer::listing_text), never a tree.
Result<bridge::JsonText> read_dir(bridge::PathArg path, std::optional<bool> recursive);
Result<bridge::JsonText> read_dir_children(bridge::PathArg path);
Result<bridge::JsonText> read_file(bridge::PathArg path);
// The stamp the editor compares before a save; null when nothing is at the path.
Result<std::optional<velkor::explorer::FileStamp>> stat_path(bridge::PathArg path);
Result<void> write_file(bridge::PathArg path, std::string content);
Result<void> create_file(bridge::PathArg path);
Result<void> create_folder(bridge::PathArg path);
Result<void> delete_path(bridge::PathArg path, bool is_dir);
Result<void> rename_path(bridge::PathArg old_path, bridge::PathArg new_path);
Result<void> move_path(bridge::PathArg source, bridge::PathArg destination);
Result<void> copy_path(bridge::PathArg source, bridge::PathArg destination);
Result<void> compress(bridge::PathArg source, bridge::PathArg destination);
Result<void> extract(bridge::PathArg source, std::optional<bridge::PathArg> destination);
Result<std::string> detect_editor();
Result<void> open_in_editor(bridge::PathArg path);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::file_explorer
