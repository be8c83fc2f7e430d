# Embeds data files (locales, guides) into the program so it runs from a single file.
# The generated unit defines tavenly::embeddedFile(path) returning the bytes or an empty optional.
function(tavenly_embed_files out_var name)
  cmake_parse_arguments(ARG "" "BASE" "GLOBS" ${ARGN})
  set(files)
  foreach(glob IN LISTS ARG_GLOBS)
    file(GLOB matched CONFIGURE_DEPENDS RELATIVE ${ARG_BASE} ${ARG_BASE}/${glob})
    list(APPEND files ${matched})
  endforeach()
  list(SORT files)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/${name}.cpp)
  set(inputs)
  foreach(f IN LISTS files)
    list(APPEND inputs ${ARG_BASE}/${f})
  endforeach()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DBASE=${ARG_BASE} "-DFILES=${files}" -DOUTPUT=${output}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedFilesScript.cmake
    DEPENDS ${inputs} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedFilesScript.cmake
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
