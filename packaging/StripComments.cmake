# Run by CPack on the staged files, before it packs them. Its strip keeps the
# compiler's .comment section, which Debian's own packages drop (dh_strip).
file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/usr/bin/*")
foreach(program ${programs})
  execute_process(COMMAND "${CPACK_ORVIKTA_STRIP}" --remove-section=.comment "${program}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not remove .comment from ${program}")
  endif()
endforeach()
