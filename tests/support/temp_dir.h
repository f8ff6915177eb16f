#pragma once
#include <filesystem>
#include <string>

namespace velkor::test {

// A fresh folder under a private (0700) per-user temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

void write_file(const std::filesystem::path& p, const std::string& content);
// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& p);

}  // namespace velkor::test
