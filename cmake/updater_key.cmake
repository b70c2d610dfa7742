# Writes the C++ source that holds the release verification key built into the program (run at
# build time with -P). Inputs: KEY (the build's setting; may be empty), DEV_KEY_FILE (a file holding
# the development service's key, used when KEY is empty and the file exists; may be empty), OUTPUT.
set(key "${KEY}")
if(key STREQUAL "" AND DEV_KEY_FILE AND EXISTS "${DEV_KEY_FILE}")
  file(READ "${DEV_KEY_FILE}" key)
endif()
string(STRIP "${key}" key)
# A key is base64 text; anything else would not be a key, and must not reach the source either.
if(NOT key MATCHES "^[A-Za-z0-9+/=]*$")
  message(FATAL_ERROR "the release verification key is not base64 text")
endif()
set(content "// Generated at build time; do not edit.\n#include \"config.h\"\n\nstd::string_view config::builtin_updater_key()\n{\n    return \"${key}\";\n}\n")
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
vorn_write_if_changed("${OUTPUT}" "${content}")
