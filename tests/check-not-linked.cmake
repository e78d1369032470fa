# Fails when a program needs, at run time, a library whose name matches PATTERN.
# Run as: cmake -DBINARIES="a|b" -DPATTERN=regex -P check-not-linked.cmake
string(REPLACE "|" ";" binaries "${BINARIES}")
foreach(binary ${binaries})
  execute_process(COMMAND readelf -d ${binary} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed OR NOT dynamic MATCHES "NEEDED")
    message(FATAL_ERROR "readelf could not read the libraries ${binary} needs")
  endif()
  if(dynamic MATCHES "${PATTERN}")
    message(FATAL_ERROR "${binary} needs ${CMAKE_MATCH_0}")
  endif()
  message(STATUS "${binary}: nothing matching ${PATTERN}")
endforeach()
