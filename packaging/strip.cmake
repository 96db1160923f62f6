# Run by CPack on the staged files before they are packed: strips the
# program of its symbols and of the sections nobody needs, as dh_strip does.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
foreach(path IN LISTS staged)
  execute_process(COMMAND file --brief --mime-type "${path}" OUTPUT_VARIABLE type
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(type MATCHES "^application/x-(pie-)?(executable|sharedlib)$")
    execute_process(COMMAND strip --remove-section=.comment --remove-section=.note
                            --strip-unneeded "${path}"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "strip failed on ${path}")
    endif()
  endif()
endforeach()
