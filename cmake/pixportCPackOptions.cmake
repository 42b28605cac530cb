# Read by cpack before it makes each package (CPACK_PROJECT_CONFIG_FILE).
#
# The .deb's Depends line comes from dpkg-shlibdeps, and CPack finds the binaries to hand it with
# the file utility. Without dpkg-shlibdeps CPack only prints a note and makes a package with no
# Depends at all, which installs and then stops working once apt removes a library it needs. So
# a .deb is made only when both tools are there.
if(CPACK_GENERATOR STREQUAL "DEB")
  cmake_policy(SET CMP0109 NEW)  # a tool is a file that may be run
  foreach(tool_package IN ITEMS "dpkg-shlibdeps:dpkg-dev" "file:file")
    string(REPLACE ":" ";" tool_package "${tool_package}")
    list(GET tool_package 0 tool)
    list(GET tool_package 1 package)
    find_program(PIXPORT_HAVE_${tool} ${tool})
    if(NOT PIXPORT_HAVE_${tool})
      message(FATAL_ERROR
        "pixport: ${tool} is missing (Debian package ${package}), so the .deb's dependencies "
        "cannot be computed; install it with tools/setup.sh --package and run cpack again")
    endif()
  endforeach()
endif()
