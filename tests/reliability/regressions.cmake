# Run PROGRAM on every input in DIR, each for at most TIMEOUT seconds: each must end as a run
# (status 0) or a refusal (status 2), never with a consistency failure, a signal or no end.
# Usage: cmake -DPROGRAM=... -DDIR=... -DTIMEOUT=... -P regressions.cmake

file(GLOB inputs ${DIR}/*)
list(LENGTH inputs n)
if(n EQUAL 0)
  message(FATAL_ERROR "no inputs in ${DIR}")
endif()
foreach(input ${inputs})
  execute_process(COMMAND ${PROGRAM} INPUT_FILE ${input} OUTPUT_VARIABLE out ERROR_QUIET
                  RESULT_VARIABLE rc TIMEOUT ${TIMEOUT})
  if(NOT rc STREQUAL "0" AND NOT rc STREQUAL "2")
    string(FIND "${out}" "\n" end)
    string(SUBSTRING "${out}" 0 ${end} first)
    get_filename_component(name ${input} NAME)
    message(SEND_ERROR "${name}: status ${rc}: ${first}")
  endif()
endforeach()
message(STATUS "${n} inputs run")
