#pragma once
// The python3 HTTP peer of the developer-utility tests (dev_utils_server.py), started for a test
// and stopped with it: closing its standard input ends it.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "support/sshd_fixture.h"

namespace velkor::test {

class DevUtilsServer {
 public:
  DevUtilsServer() {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = spawn({"/usr/bin/python3", VELKOR_DEV_UTILS_SERVER}, {}, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.starts_with("port ")) port = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
  }
  ~DevUtilsServer() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) stop_child(pid_);
  }
  DevUtilsServer(const DevUtilsServer&) = delete;
  DevUtilsServer& operator=(const DevUtilsServer&) = delete;
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

  std::uint16_t port = 0;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

}  // namespace velkor::test
