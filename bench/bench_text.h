#pragma once
// The text the terminal benchmarks send through: printable lines of random length, a quarter of
// them with accented letters and a euro sign, the same bytes in every benchmark and every run.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace velkor::bench {

// At least `size` bytes of lines, written to `path`; answers what was written.
inline std::string write_bench_text(const std::filesystem::path& path, std::size_t size) {
  std::mt19937 rng(7);
  std::string content;
  content.reserve(size + 256);
  while (content.size() < size) {
    int len = static_cast<int>(rng() % 120);
    for (int i = 0; i < len; ++i) content.push_back(static_cast<char>(' ' + rng() % 95));
    if (rng() % 4 == 0) content += "h\xC3\xA9 \xE2\x82\xAC";
    content += '\n';
  }
  std::ofstream(path, std::ios::binary) << content;
  return content;
}

}  // namespace velkor::bench
