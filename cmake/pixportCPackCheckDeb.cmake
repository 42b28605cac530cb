# Run by cpack after it has made the .deb (CPACK_POST_BUILD_SCRIPTS): a package whose Depends
# line came out empty would install and then fail to start once a library it links is removed,
# so it is deleted and cpack fails instead.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  execute_process(COMMAND dpkg-deb --field "${deb}" Depends
    OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR depends STREQUAL "")
    file(REMOVE "${deb}")
    message(FATAL_ERROR "pixport: ${deb} came out without a Depends line, so it was removed; "
                        "dpkg-shlibdeps did not report the libraries pixport links")
  endif()
endforeach()
