# Compiles and links with the flags Debian builds its own packages with, all hardening features
# on: fortified functions, stack protector, format checks, PIE and full RELRO.
find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)

function(mailtally_debian_buildflags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
      ${DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

mailtally_debian_buildflags(CPPFLAGS debian_cppflags)
mailtally_debian_buildflags(CXXFLAGS debian_cxxflags)
mailtally_debian_buildflags(LDFLAGS debian_ldflags)
string(APPEND CMAKE_CXX_FLAGS " ${debian_cppflags} ${debian_cxxflags}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${debian_ldflags}")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${debian_ldflags}")
message(STATUS "Debian build flags: ${debian_cppflags} ${debian_cxxflags} ${debian_ldflags}")
