#pragma once
// A python3 server of a test (a fake panel, an HTTP peer), started for the test and stopped with
// it: the script prints "port N" once it listens on 127.0.0.1 and ends when its standard input
// closes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "support/sshd_fixture.h"

namespace velkor::test {

class PythonPeer {
 public:
  explicit PythonPeer(const std::string& script) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = spawn({"/usr/bin/python3", script}, {}, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.starts_with("port ")) port = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
  }
  ~PythonPeer() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) stop_child(pid_);
  }
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

  std::uint16_t port = 0;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

}  // namespace velkor::test
