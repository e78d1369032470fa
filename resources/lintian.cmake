# Run by CPack after it has made the packages (CPACK_PACKAGE_FILES): lintian checks each one, and
# an error fails the packaging. Warnings and notes are printed for the reader.
find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message(FATAL_ERROR "lintian is missing: run scripts/install-deps.sh package")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  message(STATUS "lintian ${package}")
  execute_process(COMMAND ${LINTIAN} --fail-on error --display-info ${package}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "lintian found errors in ${package}")
  endif()
endforeach()
