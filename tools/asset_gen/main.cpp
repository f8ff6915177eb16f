// asset_gen <dist folder> <output folder> <table name>
// Writes <name>.cpp, <name>.S and <name>.bin into the output folder.
#include <fmt/format.h>

#include <cstdio>

#include "generate.h"

// Reads, generates, then writes: nothing goes to the output folder until generate has succeeded
// for the whole set. Returns 2 for a wrong argument count, 1 when a step reports an error, 0
// otherwise.
int main(int argc, char** argv) {
  using namespace velkor::asset_gen;
  if (argc != 4) {
    fmt::print(stderr, "usage: asset_gen <dist folder> <output folder> <table name>\n");
    return 2;
  }
  std::filesystem::path dist = argv[1], out_dir = argv[2];
  std::string name = argv[3];
  auto files = read_dist(dist);
  if (!files) {
    fmt::print(stderr, "asset_gen: {}\n", files.error());
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  // Settled before generate runs, because the assembler text has to name this path.
  auto blob_path = out_dir / (name + ".bin");
  auto out = generate(*files, name, blob_path);
  if (!out) {
    fmt::print(stderr, "asset_gen: {}\n", out.error());
    return 1;
  }
  // The views borrow from `out`, which outlives the loop. The first failed write ends the run, and
  // files written before it stay.
  for (auto [path, content] : {std::pair{blob_path, std::string_view(out->blob)},
                               std::pair{out_dir / (name + ".S"), std::string_view(out->assembly)},
                               std::pair{out_dir / (name + ".cpp"), std::string_view(out->cpp)}}) {
    if (auto w = write_if_changed(path, content); !w) {
      fmt::print(stderr, "asset_gen: {}\n", w.error());
      return 1;
    }
  }
  // Identical files share one value, so two equal files count as 2 keys and 1 value.
  fmt::print("asset_gen: {} keys, {} values, {} bytes compressed from {}\n", out->keys, out->values, out->blob.size(),
             out->expanded);
  return 0;
}
