# Writes a C++ source that holds a text file's bytes (run at build time with -P).
# Inputs: INPUT (the file), OUTPUT, HEADER (the header that declares the function), FUNCTION (its name:
# `std::string_view FUNCTION()` answers the text).
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
set(content "// Generated at build time from ${INPUT}; do not edit.\n#include \"${HEADER}\"\n\nstd::string_view ${FUNCTION}()\n{\n    static char const text[] = {\n    ${bytes}\n    };\n    return { text, sizeof text };\n}\n")
file(WRITE "${OUTPUT}" "${content}")
