# Run by CPack once the files are in its staging folder: takes the
# compiler's version notes (.comment, .note) out of the programs, as dh_strip
# does for a Debian package. CPack's own strip leaves them.
find_program(MORAVEL_STRIP NAMES strip REQUIRED)
file(GLOB programs ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*)
foreach(program ${programs})
  execute_process(COMMAND ${MORAVEL_STRIP} --remove-section=.comment --remove-section=.note
                          ${program}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "strip failed on ${program}")
  endif()
endforeach()
