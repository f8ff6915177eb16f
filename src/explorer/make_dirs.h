#pragma once
// Private to the explorer: making a folder with every missing folder above it.
#include <filesystem>

namespace velkor::explorer {

// Each missing folder of `path` is made with mode 0777 before the umask; an existing folder is
// fine. Answers 0, or the error number of the step that failed ("File exists" when a file stands
// where a folder should).
int make_dirs(const std::filesystem::path& path);

}  // namespace velkor::explorer
