# Build-time script (cmake -P): brings frontend/node_modules and frontend/dist up to date, then
# writes the C++ unit that embeds dist. node_modules and dist live in the source tree and are
# shared by every build tree (normal, sanitizer ...): content hashes decide whether `npm ci` or
# the Vite build must run, so a second build tree finds both current and only re-embeds.
#   -DFRONTEND=<source>/frontend -DNPM=<npm> -DEMBED_SCRIPT=<EmbedFilesScript.cmake>
#   -DOUTPUT=<generated .cpp> -DSTAMP=<file touched when done> [-DINSTALL_ONLY=ON]

file(LOCK ${FRONTEND}/.build.lock GUARD PROCESS TIMEOUT 900)

file(SHA256 ${FRONTEND}/package-lock.json lock_hash)
set(lock_stamp ${FRONTEND}/node_modules/.tavenly-lock.sha256)
set(installed_hash "")
if(EXISTS ${lock_stamp})
  file(READ ${lock_stamp} installed_hash)
endif()
if(NOT installed_hash STREQUAL lock_hash)
  message(STATUS "frontend: npm ci")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${FRONTEND} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "frontend: npm ci failed (${rc})")
  endif()
  file(WRITE ${lock_stamp} ${lock_hash})
endif()
# -DINSTALL_ONLY=ON stops here: the test script installs the packages for the front end's own
# tests before anything is built.
if(INSTALL_ONLY)
  return()
endif()

# Everything the Vite build reads, in a stable order.
file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE ${FRONTEND} ${FRONTEND}/src/*)
list(APPEND sources index.html package.json package-lock.json vite.config.js tailwind.config.js
     postcss.config.js)
list(SORT sources)
set(manifest "")
foreach(f IN LISTS sources)
  file(SHA256 ${FRONTEND}/${f} h)
  string(APPEND manifest "${f} ${h}\n")
endforeach()
string(SHA256 source_hash "${manifest}")

set(dist ${FRONTEND}/dist)
set(dist_stamp ${FRONTEND}/node_modules/.tavenly-dist.sha256)
set(built_hash "")
if(EXISTS ${dist_stamp} AND EXISTS ${dist}/index.html)
  file(READ ${dist_stamp} built_hash)
endif()
if(NOT built_hash STREQUAL source_hash)
  message(STATUS "frontend: vite build")
  execute_process(COMMAND ${NPM} run build --silent
                  WORKING_DIRECTORY ${FRONTEND} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "frontend: vite build failed (${rc})")
  endif()
  file(WRITE ${dist_stamp} ${source_hash})
endif()

file(GLOB_RECURSE FILES LIST_DIRECTORIES false RELATIVE ${dist} ${dist}/*)
list(SORT FILES)
set(BASE ${dist})
set(FUNCTION frontendFile)
set(HEADER common/frontend_files.h)
include(${EMBED_SCRIPT})

file(TOUCH ${STAMP})
