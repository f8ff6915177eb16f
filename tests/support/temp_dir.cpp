/*
 * Gives tests private scratch folders, temporary environment changes and whole-file reads and
 * writes. Both classes do their work in the constructor and undo it in the destructor, so cleanup
 * follows scope.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velkor::test {

namespace {
std::filesystem::path private_tmp() {
  auto base = std::filesystem::temp_directory_path() / ("velkor-tests-" + std::to_string(getuid()));
  // An existing folder is accepted, and a new one gets its mode through the umask, so the mode is
  // set afterwards in both cases.
  std::filesystem::create_directories(base);
  ::chmod(base.c_str(), 0700);
  return base;
}
}  // namespace

TempDir::TempDir() {
  std::string tmpl = (private_tmp() / "t-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  if (const char* v = std::getenv(name_.c_str())) {
    had_ = true;
    old_ = v;
  }
  if (value) setenv(name_.c_str(), value, 1);
  else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

void write_file(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace velkor::test
