# One library per source folder: every .cpp of the folder except the *_test.cpp
# files, which become one test program linked against that library.
function(mailtally_folder_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
  if(MAILTALLY_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    if(tests)
      add_executable(${target}_test ${tests})
      target_link_libraries(${target}_test PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
      # A sanitizer's report fails the test program and shows in the test's output; one of
      # undefined behaviour gets its stack unless UBSAN_OPTIONS says otherwise. One value per
      # property: test discovery splits a list into separate arguments.
      gtest_discover_tests(${target}_test DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "MAILTALLY_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
          ENVIRONMENT_MODIFICATION "UBSAN_OPTIONS=string_prepend:print_stacktrace=1:")
    endif()
  endif()
endfunction()
