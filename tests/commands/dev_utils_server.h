#pragma once
// The python3 HTTP peer of the developer-utility tests (dev_utils_server.py), started for a test
// and stopped with it.
#include "support/python_peer.h"

namespace velkor::test {

class DevUtilsServer : public PythonPeer {
 public:
  DevUtilsServer() : PythonPeer(VELKOR_DEV_UTILS_SERVER) {}
};

}  // namespace velkor::test
