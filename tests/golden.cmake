# Run one description through the program and compare its standard output with the expected
# file byte for byte, and its exit status with the expected one.
#   cmake -DPROG=... -DINPUT=... -DEXPECTED=... [-DSTATUS=0] -P golden.cmake
if(NOT DEFINED STATUS)
  set(STATUS 0)
endif()
get_filename_component(name ${EXPECTED} NAME)
set(actual ${CMAKE_CURRENT_BINARY_DIR}/${name}.actual)
execute_process(COMMAND ${PROG} INPUT_FILE ${INPUT} OUTPUT_FILE ${actual} RESULT_VARIABLE rc)
if(NOT rc STREQUAL STATUS)
  message(FATAL_ERROR "${INPUT}: exit status ${rc}, expected ${STATUS}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${actual} ${EXPECTED} RESULT_VARIABLE diff)
if(diff)
  message(FATAL_ERROR "${INPUT}: output differs from ${EXPECTED} (see ${actual})")
endif()
