# Writes what PROGRAM prints for ARGUMENT to OUTPUT:
#   cmake -DPROGRAM=... -DARGUMENT=... -DOUTPUT=... -P capture_output.cmake
execute_process(COMMAND ${PROGRAM} ${ARGUMENT} OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "${PROGRAM} ${ARGUMENT} failed: ${result}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
