#pragma once
// A HOME of its own for a test of the agent history readers: small committed files copied in
// (tests/fixtures/agent_home), generated files, and the modification times the readers sort by.
#include <ctime>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace velkor::test {

class AgentHome {
 public:
  AgentHome();
  const std::filesystem::path& home() const { return dir_.path(); }
  // The committed fixture `name` copied to `rel` under HOME (folders made as needed).
  std::filesystem::path copy(const std::string& name, const std::string& rel);
  // `content` written to `rel` under HOME.
  std::filesystem::path write(const std::string& rel, const std::string& content);
  // The committed fixture's bytes.
  static std::string fixture(const std::string& name);
  // Sets the modification time (and access time) without following a final symbolic link.
  static void set_mtime(const std::filesystem::path& p, std::time_t sec, long nsec = 0);

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace velkor::test
