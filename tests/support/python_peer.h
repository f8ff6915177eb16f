#pragma once
// A server script of a test (a fake panel, an HTTP peer, a fake model API), started for the test
// and stopped with it: the script prints "port N" once it listens on 127.0.0.1 (python3 ones also
// end when their standard input closes).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/sshd_fixture.h"

namespace velkor::test {

class ScriptPeer {
 public:
  explicit ScriptPeer(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = spawn(argv, {}, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.starts_with("port ")) port = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
  }
  ~ScriptPeer() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) stop_child(pid_);
  }
  ScriptPeer(const ScriptPeer&) = delete;
  ScriptPeer& operator=(const ScriptPeer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

  std::uint16_t port = 0;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

struct PythonPeer : ScriptPeer {
  explicit PythonPeer(const std::string& script) : ScriptPeer({"/usr/bin/python3", script}) {}
};

}  // namespace velkor::test
