# The front end (frontend/, Vite + Vue) built by npm and embedded in the program; the generated
# unit defines tavenly::frontendFile(path). The npm steps run only when the lock file or the
# front-end sources changed (see BuildFrontend.cmake); with TAVENLY_FRONTEND OFF nothing is
# built and the accessor finds no file.
function(tavenly_frontend out_var)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/frontend_files.cpp)
  set(embed_script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedFilesScript.cmake)
  if(NOT TAVENLY_FRONTEND)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DBASE=${CMAKE_CURRENT_SOURCE_DIR} "-DFILES=" -DFUNCTION=frontendFile
              -DHEADER=common/frontend_files.h -DOUTPUT=${output} -P ${embed_script}
      DEPENDS ${embed_script}
      VERBATIM)
    set(${out_var} ${output} PARENT_SCOPE)
    return()
  endif()

  find_program(NPM_EXECUTABLE npm)
  find_program(NODE_EXECUTABLE NAMES node nodejs)
  if(NOT NPM_EXECUTABLE OR NOT NODE_EXECUTABLE)
    message(FATAL_ERROR "The front end needs Node.js 18 or newer and npm (scripts/install-deps.sh "
                        "installs them); configure with -DTAVENLY_FRONTEND=OFF to build without it.")
  endif()
  execute_process(COMMAND ${NODE_EXECUTABLE} --version OUTPUT_VARIABLE node_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "^v" "" node_version "${node_version}")
  if(node_version VERSION_LESS 18)
    message(FATAL_ERROR "The front end needs Node.js 18 or newer; found ${node_version}.")
  endif()

  set(frontend ${CMAKE_CURRENT_SOURCE_DIR}/frontend)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${frontend}/src/* ${frontend}/public/*)
  list(APPEND sources ${frontend}/index.html ${frontend}/package.json ${frontend}/package-lock.json
       ${frontend}/vite.config.js ${frontend}/tailwind.config.js ${frontend}/postcss.config.js)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/frontend.stamp)
  add_custom_command(OUTPUT ${stamp}
    BYPRODUCTS ${output}
    COMMAND ${CMAKE_COMMAND} -DFRONTEND=${frontend} -DNPM=${NPM_EXECUTABLE}
            -DEMBED_SCRIPT=${embed_script} -DOUTPUT=${output} -DSTAMP=${stamp}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/BuildFrontend.cmake
    DEPENDS ${sources} ${embed_script} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/BuildFrontend.cmake
    COMMENT "Building and embedding the front end"
    USES_TERMINAL
    VERBATIM)
  # The generated unit is only a by-product (rewritten only when dist changed), so the core
  # library reaches the command through this target.
  add_custom_target(tavenly_frontend DEPENDS ${stamp})
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
