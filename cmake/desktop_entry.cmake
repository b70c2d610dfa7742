# Writes the desktop entry VORN_ENTRY for the program at VORN_PROGRAM (run while installing), tied to
# the windows of the class VORN_WINDOW_CLASS. The Exec value is quoted where the path needs it: inside
# double quotes ", `, $ and \ take a backslash, "%" is doubled, and as a desktop-entry string every
# backslash is doubled again. The same rules write the start-at-login entry (desktop_exec_value).
if(VORN_PROGRAM MATCHES "[\n\r\t]")
  message(FATAL_ERROR "the program's path cannot be written into a desktop entry: ${VORN_PROGRAM}")
endif()
set(vorn_exec "${VORN_PROGRAM}")
if(NOT vorn_exec MATCHES "^[A-Za-z0-9/._+,:@-]+$")
  string(REPLACE "\\" "\\\\" vorn_exec "${vorn_exec}")
  string(REPLACE "\"" "\\\"" vorn_exec "${vorn_exec}")
  string(REPLACE "`" "\\`" vorn_exec "${vorn_exec}")
  string(REPLACE "$" "\\$" vorn_exec "${vorn_exec}")
  set(vorn_exec "\"${vorn_exec}\"")
endif()
# GLib looks for an entry's program before it reads "%%" as "%", so it would not find a program whose
# path holds "%" and would not load the entry. Such a program is started by the shell, which is
# handed its path as "$0".
if(VORN_PROGRAM MATCHES "%")
  set(vorn_exec "/bin/sh -c \"exec \\\"\\$0\\\"\" ${vorn_exec}")
endif()
string(REPLACE "\\" "\\\\" vorn_exec "${vorn_exec}")
string(REPLACE "%" "%%" vorn_exec "${vorn_exec}")
file(WRITE "${VORN_ENTRY}" "[Desktop Entry]
Type=Application
Name=${VORN_PRODUCT_NAME}
Exec=${vorn_exec}
Icon=${VORN_APP_ID}
Terminal=false
StartupWMClass=${VORN_WINDOW_CLASS}
Categories=Network;InstantMessaging;
")
