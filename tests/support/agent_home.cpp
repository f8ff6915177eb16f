#include "support/agent_home.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <stdexcept>

namespace velkor::test {

namespace fs = std::filesystem;

AgentHome::AgentHome() : env_("HOME", dir_.path().c_str()) {}

std::string AgentHome::fixture(const std::string& name) {
  const auto p = fs::path(VELKOR_AGENT_HOME_FIXTURES) / name;
  if (!fs::is_regular_file(p)) throw std::runtime_error("missing fixture " + p.string());
  return read_file(p);
}

fs::path AgentHome::copy(const std::string& name, const std::string& rel) { return write(rel, fixture(name)); }

fs::path AgentHome::write(const std::string& rel, const std::string& content) {
  const auto p = home() / rel;
  fs::create_directories(p.parent_path());
  write_file(p, content);
  return p;
}

void AgentHome::set_mtime(const fs::path& p, std::time_t sec, long nsec) {
  const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  if (::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat " + p.string());
}

}  // namespace velkor::test
