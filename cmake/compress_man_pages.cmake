# Run by CPack in its staging tree before the package is built: compresses
# every manual page, as Debian packages carry them.
find_program(GZIP gzip REQUIRED)
file(GLOB_RECURSE pages
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man[1-9]/*.[1-9]")
if(NOT pages)
  message(FATAL_ERROR "no manual page in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(page IN LISTS pages)
  # -n: no name or time stamp in the header, so that the package is the same
  # from one build to the next.
  execute_process(COMMAND ${GZIP} -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
