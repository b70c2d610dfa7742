# Writes `content` to `file` only when it differs from what the file holds, so that what is built
# from the file is built again only then.
function(vorn_write_if_changed file content)
  set(old "")
  if(EXISTS "${file}")
    file(READ "${file}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${file}" "${content}")
  endif()
endfunction()
