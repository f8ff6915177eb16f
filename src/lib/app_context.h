#pragma once
// The application's built-in configuration, fixed when the program is built.
#include <string>

#include "lib/result.h"

namespace velkor {

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
};

// Builds the context from what the build fixed. Runs once, on a thread of its own.
Result<AppContext> build_context();

}  // namespace velkor
