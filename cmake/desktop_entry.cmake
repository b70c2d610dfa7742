# Writes the desktop entry VORN_ENTRY for the program at VORN_PROGRAM (run while installing).
# The Exec value is quoted where the path needs it: inside double quotes ", `, $ and \ take a
# backslash, "%" is doubled, and as a desktop-entry string every backslash is doubled again.
set(vorn_exec "${VORN_PROGRAM}")
if(NOT vorn_exec MATCHES "^[A-Za-z0-9/._+,:@-]+$")
  string(REPLACE "\\" "\\\\" vorn_exec "${vorn_exec}")
  string(REPLACE "\"" "\\\"" vorn_exec "${vorn_exec}")
  string(REPLACE "`" "\\`" vorn_exec "${vorn_exec}")
  string(REPLACE "$" "\\$" vorn_exec "${vorn_exec}")
  set(vorn_exec "\"${vorn_exec}\"")
  string(REPLACE "\\" "\\\\" vorn_exec "${vorn_exec}")
endif()
string(REPLACE "%" "%%" vorn_exec "${vorn_exec}")
file(WRITE "${VORN_ENTRY}" "[Desktop Entry]
Type=Application
Name=${VORN_PRODUCT_NAME}
Exec=${vorn_exec}
Icon=${VORN_APP_ID}
Terminal=false
Categories=Network;InstantMessaging;
")
