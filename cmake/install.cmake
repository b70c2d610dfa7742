# `make install`: the program, its desktop entry under the application id, and its icons in the
# hicolor theme, below CMAKE_INSTALL_PREFIX (~/.local unless given).
file(READ "${CMAKE_SOURCE_DIR}/config/app.json" vorn_app_json)
string(JSON VORN_APP_ID GET "${vorn_app_json}" identifier)
string(JSON VORN_PRODUCT_NAME GET "${vorn_app_json}" productName)
# The program names itself by its package name, which its windows carry as their WM_CLASS.
string(JSON VORN_WINDOW_CLASS GET "${vorn_app_json}" package name)

# The program goes in place without the debugging information the build keeps (most of its size),
# however the install is run; `cmake --install` strips it only when asked, so this asks for it.
install(CODE "if(NOT DEFINED CMAKE_INSTALL_DO_STRIP)
  set(CMAKE_INSTALL_DO_STRIP TRUE)
endif()")
install(TARGETS vorn-messenger RUNTIME DESTINATION bin)

foreach(size_file IN ITEMS "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png")
  string(REPLACE ":" ";" parts "${size_file}")
  list(GET parts 0 size)
  list(GET parts 1 source)
  install(FILES "${CMAKE_SOURCE_DIR}/icons/${source}"
    DESTINATION "share/icons/hicolor/${size}/apps" RENAME "${VORN_APP_ID}.png")
endforeach()

# The entry names the program by its installed path, which is known only when installing (the
# prefix can be given then), so it is written at that moment.
set(vorn_entry "${CMAKE_BINARY_DIR}/install/${VORN_APP_ID}.desktop")
install(CODE "
  set(VORN_APP_ID \"${VORN_APP_ID}\")
  set(VORN_PRODUCT_NAME \"${VORN_PRODUCT_NAME}\")
  set(VORN_WINDOW_CLASS \"${VORN_WINDOW_CLASS}\")
  set(VORN_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/bin/vorn-messenger\")
  set(VORN_ENTRY \"${vorn_entry}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/desktop_entry.cmake\")
")
install(FILES "${vorn_entry}" DESTINATION share/applications)
