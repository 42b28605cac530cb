# pixport's CMake package, for projects that turn their assets into device data at build time:
#
#   find_package(pixport REQUIRED)
#   pixport_add_asset(<name> INPUT <file> OUTPUT <file> [OPTIONS <pixport option>...])
#
# It gives the imported executable pixport::pixport and the function pixport_add_asset
# (pixportAddAsset.cmake). The tool runs on the build machine, so the package fits any target,
# a 32-bit microcontroller's included.
if(CMAKE_VERSION VERSION_LESS 3.20)
  set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
  set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE "pixport's CMake package needs CMake 3.20 or later")
  return()
endif()
include("${CMAKE_CURRENT_LIST_DIR}/pixportTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/pixportAddAsset.cmake")
