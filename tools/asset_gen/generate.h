#pragma once
// Turns a built web interface into the program's asset table: each file compressed as one brotli
// stream, identical files stored once, and a perfect hash over the keys. The output is a C++ file
// with the table, an assembler file that pulls the compressed bytes in with .incbin, and the blob
// of compressed bytes itself. The same folder always gives the same three files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/result.h"

namespace velkor::asset_gen {

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displace;  // one word per bucket
  std::vector<std::uint32_t> slots;     // the slot of each key, in the order the keys were given
};

// A minimal perfect hash (one slot per key) read back by src/assets/hash.h.
Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys);

struct File {
  std::string key;  // "/" + the path inside the folder
  std::string bytes;
};

// Every regular file under the folder, sorted by key.
Result<std::vector<File>> read_dist(const std::filesystem::path& dist);

// One brotli stream, quality 11, 22-bit window.
Result<std::string> compress(std::string_view bytes);

struct Output {
  std::string cpp;
  std::string assembly;
  std::string blob;
  std::size_t keys = 0;
  std::size_t values = 0;
  std::size_t expanded = 0;
};

// `name` is the C++ name of the table (namespace velkor::assets); `blob_path` is where the blob
// will be written, named by the assembler file.
Result<Output> generate(const std::vector<File>& files, std::string_view name, const std::filesystem::path& blob_path);

// Writes only when the content differs, so an unchanged interface rebuilds nothing downstream.
Result<void> write_if_changed(const std::filesystem::path& path, std::string_view content);

}  // namespace velkor::asset_gen
