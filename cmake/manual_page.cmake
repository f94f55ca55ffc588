# Writes the manual page that PROGRAM prints for --help-man to OUTPUT, gzipped without name or
# time stamp so that every build gives the same file:
#   cmake -DPROGRAM=... -DOUTPUT=....1.gz -P manual_page.cmake
# The program's page names itself alone under NAME; man-db's whatis and apropos want
# "name \- summary" there, so the first line of DESCRIPTION becomes the summary.
execute_process(COMMAND ${PROGRAM} --help-man OUTPUT_VARIABLE page RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help-man failed: ${result}")
endif()
if(NOT page MATCHES "\n\\.SH \"NAME\"\n([^\n]+)\n.*\n\\.SH \"DESCRIPTION\"\n([^\n]+)\n")
  message(FATAL_ERROR "${PROGRAM} --help-man has no NAME and DESCRIPTION sections")
endif()
string(REPLACE "\n.SH \"NAME\"\n${CMAKE_MATCH_1}\n" "\n.SH \"NAME\"\n${CMAKE_MATCH_1} \\- ${CMAKE_MATCH_2}\n"
  page "${page}")
file(WRITE ${OUTPUT}.roff "${page}")
execute_process(COMMAND gzip -n -9 -c INPUT_FILE ${OUTPUT}.roff OUTPUT_FILE ${OUTPUT}
  RESULT_VARIABLE result)
file(REMOVE ${OUTPUT}.roff)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "gzip of the manual page failed: ${result}")
endif()
