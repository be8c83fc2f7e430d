# Warnings for our own code; system headers (Boost, GTest) are included with -isystem. They are
# errors with TAVENLY_WERROR (CI, scripts/test.sh), so that a user's newer compiler that finds
# something new still builds the program.
# -Wnull-dereference is left out: at -O2 GCC 12 reports it inside inlined Asio and libstdc++ code.
function(tavenly_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Woverloaded-virtual -Wconversion -Wsign-conversion -Wformat=2
    -Wimplicit-fallthrough)
  # GCC 12 warns falsely about std::string's own copies once they are inlined at -O3 (assigning
  # a one-letter literal, inserting into a string: GCC bug 105329); the fix came with GCC 13.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(TAVENLY_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
