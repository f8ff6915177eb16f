// Arbitrary bytes as the status script's output from a host: the readers never crash, each
// section is a piece of the output, and every file has one of the six letters.
#include <cstdlib>
#include <string_view>

#include "git_remote/git_remote.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velkor::git_remote;
  std::string_view out(reinterpret_cast<const char*>(data), size);
  for (auto marker : {"===BRANCH===", "===STATUS===", "===AB===", "===REMOTE==="}) {
    if (extract_section(out, marker).size() > size) std::abort();
  }
  for (const auto& f : parse_status_output(out)) {
    if (f.status != "??" && f.status != "A" && f.status != "D" && f.status != "M" && f.status != "R" &&
        f.status != "U") {
      std::abort();
    }
    if (f.path.size() > size) std::abort();
  }
  (void)parse_ahead_behind(out);
  (void)default_repo_name(out);
  return 0;
}
