# Run PROGRAM on INPUT with standard output going to a file, to a full device and to a closed
# descriptor, and check the exit status and standard error of each.
# Usage: cmake -DPROGRAM=... -DINPUT=... -DWORKDIR=... -P writeerror.cmake

set(failures 0)
macro(expect what rc err wantrc wanterr)
  if(NOT "${rc}" STREQUAL "${wantrc}" OR NOT "${err}" STREQUAL "${wanterr}")
    message(SEND_ERROR "${what}: status ${rc}, standard error \"${err}\"; "
                       "expected status ${wantrc}, standard error \"${wanterr}\"")
  endif()
endmacro()

execute_process(COMMAND ${PROGRAM} INPUT_FILE ${INPUT} OUTPUT_FILE ${WORKDIR}/writeerror.out
                ERROR_VARIABLE err RESULT_VARIABLE rc)
expect("to a file" "${rc}" "${err}" 0 "")
file(SIZE ${WORKDIR}/writeerror.out size)
if(size EQUAL 0)
  message(SEND_ERROR "to a file: the report is empty")
endif()

execute_process(COMMAND ${PROGRAM} INPUT_FILE ${INPUT} OUTPUT_FILE /dev/full
                ERROR_VARIABLE err RESULT_VARIABLE rc)
expect("to /dev/full" "${rc}" "${err}" 3 "fluidline: write error: No space left on device\n")

execute_process(COMMAND sh -c "exec \"$0\" <\"$1\" >&-" ${PROGRAM} ${INPUT}
                ERROR_VARIABLE err RESULT_VARIABLE rc)
expect("to a closed descriptor" "${rc}" "${err}" 3 "fluidline: write error: Bad file descriptor\n")
