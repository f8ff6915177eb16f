# Builds the web interface into OUT_DIR, then touches STAMP.
#   cmake -DNPM=<npm> -DWEB_DIR=<web> -DOUT_DIR=<dist> -DSTAMP=<file> -P build_web.cmake
# The dependencies are installed only when they are missing or older than the lock file, so an
# ordinary rebuild does not reinstall them.
foreach(var NPM WEB_DIR OUT_DIR STAMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_web.cmake needs -D${var}=...")
  endif()
endforeach()

set(modules "${WEB_DIR}/node_modules")
set(lock "${WEB_DIR}/package-lock.json")
if(NOT EXISTS "${modules}" OR "${lock}" IS_NEWER_THAN "${modules}")
  message(STATUS "web: npm ci")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
    WORKING_DIRECTORY "${WEB_DIR}" TIMEOUT 1200 COMMAND_ERROR_IS_FATAL ANY)
  # npm ci may leave the folder's own time older than the lock file; mark it as installed now.
  file(TOUCH_NOCREATE "${modules}")
endif()

message(STATUS "web: npm run build -> ${OUT_DIR}")
execute_process(COMMAND "${NPM}" run build -- --outDir "${OUT_DIR}" --emptyOutDir
  WORKING_DIRECTORY "${WEB_DIR}" TIMEOUT 1200 COMMAND_ERROR_IS_FATAL ANY)
file(TOUCH "${STAMP}")
