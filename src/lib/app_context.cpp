#include "lib/app_context.h"

#ifndef VELKOR_VERSION
#define VELKOR_VERSION "0.0.0"
#endif

namespace velkor {

Result<AppContext> build_context() {
  return AppContext{"Velkor", VELKOR_VERSION, "dev.velkor.app"};
}

}  // namespace velkor
