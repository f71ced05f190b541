# Run by CPack on the staged tree before the package is made: takes the
# compilers' identification notes (.comment) out of the programs, as
# Debian's own packaging does when it strips; the .deb generator then moves
# the debug symbols into ferrow-dbgsym and strips the rest.
find_program(ferrow_objcopy NAMES objcopy REQUIRED)
file(GLOB ferrow_programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*")
if(NOT ferrow_programs)
  message(FATAL_ERROR "no program staged in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin")
endif()
foreach(program IN LISTS ferrow_programs)
  execute_process(COMMAND "${ferrow_objcopy}" --remove-section=.comment "${program}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objcopy could not take .comment out of ${program}")
  endif()
endforeach()
