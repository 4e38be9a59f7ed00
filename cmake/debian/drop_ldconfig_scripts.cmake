# CPack post-build script: CPack (3.25) always adds a postinst and postrm that
# call ldconfig to a package with libraries under /usr/lib; the package's
# ldconfig trigger does that job, so the library package is rebuilt without them.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^${CPACK_YR_LIB_PACKAGE_NAME}_.*\\.deb$")
    continue()
  endif()
  if(NOT CPACK_YR_DPKG_DEB)
    message(FATAL_ERROR "dpkg-deb is needed to finish ${name}")
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${CPACK_YR_DPKG_DEB}" --raw-extract "${deb}" "${tree}"
    COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND "${CPACK_YR_DPKG_DEB}" --root-owner-group --build "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
