#pragma once
// The files of a built interface as the tests expect the table to hold them: key -> bytes.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace velkor::test {

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::map<std::string, std::string> dist_files(const std::filesystem::path& dist) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dist))
    if (e.is_regular_file()) files["/" + e.path().lexically_relative(dist).generic_string()] = read_bytes(e.path());
  return files;
}

}  // namespace velkor::test
