# Time limits of tests that run built programs, given in seconds for a plain build: programs
# built with a sanitizer run several times slower, the more so on few cores, so their limits
# stretch by MAILTALLY_TEST_TIME_SCALE.
#
#   mailtally_test_timeout(SECONDS TEST...)
function(mailtally_test_timeout seconds)
  math(EXPR scaled "${seconds} * ${MAILTALLY_TEST_TIME_SCALE}")
  set_tests_properties(${ARGN} PROPERTIES TIMEOUT ${scaled})
endfunction()
