# Writes the C++ source that holds the built-in root certificates (run at build time with -P).
# Inputs: BUNDLE (a PEM bundle), EXTRA (a PEM file added when it exists; may be empty), OUTPUT.
file(READ "${BUNDLE}" roots)
if(EXTRA AND EXISTS "${EXTRA}")
  file(READ "${EXTRA}" extra)
  string(APPEND roots "\n${extra}")
endif()
# Keep only the certificates themselves: the bundle's comments are not needed at run time.
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" certificates "${roots}")
list(LENGTH certificates count)
if(count EQUAL 0)
  message(FATAL_ERROR "no certificates in ${BUNDLE}")
endif()
list(JOIN certificates "\n" pem)
set(content "// Generated at build time from ${BUNDLE}; do not edit.\n#include \"net/http.h\"\n\nstd::string_view builtin_root_certificates()\n{\n    static char const pem[] = R\"vorn_pem(${pem}\n)vorn_pem\";\n    return { pem, sizeof pem - 1 };\n}\n")
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
vorn_write_if_changed("${OUTPUT}" "${content}")
