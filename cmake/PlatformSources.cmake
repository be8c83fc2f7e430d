# Platform variants are sibling files behind one header: foo_linux.cpp / foo_cups.cpp
# build on Linux, foo_windows.cpp on Windows. Everything else is platform-neutral.
function(tavenly_collect_platform_sources out_var dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_(linux|cups)(_test)?\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_windows(_test)?\\.cpp$")
  endif()
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()
