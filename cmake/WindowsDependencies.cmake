# Dependencies of the Windows build. Boost (Asio, Beast, JSON, URL) and fmt are used header-only,
# Boost.JSON and Boost.URL compiled into the program from their src.hpp; RE2, OpenSSL and
# GoogleTest come from TAVENLY_WINDOWS_PREFIX (scripts/build-windows.sh builds it on Linux; on
# Windows, any prefix where they are installed, see the README).
#
# TAVENLY_BOOST_INCLUDE: a folder holding boost/ (Boost 1.81) and, unless fmt is installed as a
#   CMake package, fmt/. Cross-building on Linux it defaults to a folder of links to only those
#   two: adding /usr/include itself would put glibc's headers before MinGW's.
set(TAVENLY_WINDOWS_PREFIX "" CACHE PATH "Prefix holding RE2, OpenSSL and GoogleTest built for Windows")
set(TAVENLY_BOOST_INCLUDE "" CACHE PATH "Folder holding boost/ (1.81) and fmt/ headers")
if(TAVENLY_WINDOWS_PREFIX)
  list(PREPEND CMAKE_PREFIX_PATH ${TAVENLY_WINDOWS_PREFIX})
  set(OPENSSL_ROOT_DIR ${TAVENLY_WINDOWS_PREFIX})
endif()
if(NOT TAVENLY_BOOST_INCLUDE)
  if(NOT CMAKE_HOST_UNIX OR NOT EXISTS /usr/include/boost/version.hpp)
    message(FATAL_ERROR "Set TAVENLY_BOOST_INCLUDE to a folder holding boost/ (1.81) and fmt/")
  endif()
  set(TAVENLY_BOOST_INCLUDE ${CMAKE_BINARY_DIR}/windows-headers)
  file(MAKE_DIRECTORY ${TAVENLY_BOOST_INCLUDE})
  file(CREATE_LINK /usr/include/boost ${TAVENLY_BOOST_INCLUDE}/boost SYMBOLIC)
  file(CREATE_LINK /usr/include/fmt ${TAVENLY_BOOST_INCLUDE}/fmt SYMBOLIC)
endif()
file(STRINGS ${TAVENLY_BOOST_INCLUDE}/boost/version.hpp boost_version_line REGEX "define BOOST_LIB_VERSION ")
if(NOT boost_version_line MATCHES "\"1_81\"")
  message(FATAL_ERROR "Boost 1.81 is needed in ${TAVENLY_BOOST_INCLUDE}; found ${boost_version_line}")
endif()

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${TAVENLY_BOOST_INCLUDE})
# Asio must see the target Windows version before any windows.h.
target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

set(boost_sources ${CMAKE_BINARY_DIR}/generated/boost_sources.cpp)
file(CONFIGURE OUTPUT ${boost_sources} CONTENT
  "// Boost.JSON and Boost.URL, compiled once into the program.\n#include <boost/json/src.hpp>\n#include <boost/url/src.hpp>\n")
add_library(tavenly_boost_sources STATIC ${boost_sources})
target_link_libraries(tavenly_boost_sources PUBLIC Boost::headers)
add_library(Boost::json ALIAS tavenly_boost_sources)
add_library(Boost::url ALIAS tavenly_boost_sources)

find_package(fmt CONFIG QUIET)
if(NOT fmt_FOUND)
  add_library(fmt::fmt INTERFACE IMPORTED)
  target_include_directories(fmt::fmt SYSTEM INTERFACE ${TAVENLY_BOOST_INCLUDE})
  target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
endif()

find_package(re2 CONFIG REQUIRED)
add_library(PkgConfig::RE2 INTERFACE IMPORTED)
target_link_libraries(PkgConfig::RE2 INTERFACE re2::re2)

set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED)
# The static libraries need the system's sockets and certificate store.
target_link_libraries(OpenSSL::Crypto INTERFACE ws2_32 crypt32 user32 advapi32)
