// A program linking the core as the product does: it starts the application, opens one tunnel
// through the dispatcher, writes the answer to a file and waits for SIGTERM, which it answers as
// the hosts do: the application's exit path, then its destruction.
//
//   tunnel_exit_child <answer file> <ssh port> <user> <key file> <remote port>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "lib/application.h"
#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto app = velkor::Application::start({argv[0]});
  if (!app) return 3;
  auto answer = (*app)->dispatcher().call("ssh_open_tunnel", velkor::Json{{"sessionId", "exit"},
                                                                          {"remoteHost", "127.0.0.1"},
                                                                          {"remotePort", std::stoi(argv[5])},
                                                                          {"username", argv[3]},
                                                                          {"password", ""},
                                                                          {"keyPath", argv[4]},
                                                                          {"sshPort", std::stoi(argv[2])}});
  {
    const std::string tmp = std::string(argv[1]) + ".tmp";
    std::ofstream out(tmp);
    out << (answer ? answer->dump() : velkor::Json{{"error", answer.error()}}.dump());
    out.close();
    std::rename(tmp.c_str(), argv[1]);
  }
  int sig = 0;
  sigwait(&stop, &sig);
  if (!(*app)->exit()) std::_Exit(0);
  app->reset();
  return 0;
}
