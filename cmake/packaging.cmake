# Debian packages from the install components (cd build && cpack -G DEB):
#   libyrsocket<SOVERSION>  the shared library and its SONAME link
#   libyrsocket-dev         header, unversioned link, pkg-config file, CMake package
#   yrsocket-tools          yrctl, yrsim, yrconsole
set(YR_DEB_MAINTAINER "The yrsocket authors <yrsocket@example.org>" CACHE STRING
  "Maintainer field of the Debian packages")
set(YR_DEB_RELEASE 1 CACHE STRING "Debian revision of the packages")

get_target_property(YR_SOVERSION yrsocket SOVERSION)
set(YR_DEB_LIB_NAME libyrsocket${YR_SOVERSION})
set(YR_DEB_VERSION ${PROJECT_VERSION}-${YR_DEB_RELEASE})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME yrsocket)
set(CPACK_PACKAGE_VENDOR "The yrsocket authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${YR_DEB_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev)
set(YR_TOOLS "")
foreach(tool IN ITEMS yrctl yrsim yrconsole)
  if(TARGET ${tool})
    list(APPEND YR_TOOLS ${tool})
  endif()
endforeach()
if(YR_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${YR_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE yrsocket)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Run-time dependencies (libc, libstdc++, the codecs, ALSA) from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${YR_DEB_LIB_NAME})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# The loader cache is refreshed by a dpkg trigger; CPack's own postinst and
# postrm calling ldconfig are taken out again after the build (see below).
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_COMPONENT_LIB_DESCRIPTION
"client library for network-attached telephone-recording terminals
yrsocket is the PC-side client of network-attached telephone-recording
terminals: it connects to them, downloads, uploads and deletes their
recordings, queries their catalogue and user database, and plays or
monitors lines live, decoding GSM 06.10, Speex, G.729 Annex A and MP3.

This package contains the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libyrsocket-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${YR_DEB_LIB_NAME} (= ${YR_DEB_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
"client library for telephone-recording terminals - development files
yrsocket is the PC-side client of network-attached telephone-recording
terminals.

This package contains the C header, the pkg-config file (yrsocket) and
the CMake package (find_package(yrsocket), target yrsocket::yrsocket).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME yrsocket-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION comm)
if(TARGET yrctl)
  get_target_property(YR_CTL_LIBS yrctl LINK_LIBRARIES)
  if("yrsocket" IN_LIST YR_CTL_LIBS)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${YR_DEB_LIB_NAME} (= ${YR_DEB_VERSION})")
    # dpkg-shlibdeps must find the library that no installed package owns yet.
    get_target_property(YR_LIB_DIR yrsocket LIBRARY_OUTPUT_DIRECTORY)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${YR_LIB_DIR})
  endif()
endif()
set(YR_TOOLS_TEXT "")
if(TARGET yrctl)
  string(APPEND YR_TOOLS_TEXT "\nyrctl drives terminals from the command line through the library.")
endif()
if(TARGET yrsim)
  string(APPEND YR_TOOLS_TEXT "\nyrsim runs simulated terminals to try clients against.")
endif()
if(TARGET yrconsole)
  # Its SQLite, libpq, libsodium, cpp-httplib and OpenSSL dependencies come from dpkg-shlibdeps.
  string(APPEND YR_TOOLS_TEXT "\nyrconsole is a recording centre in the browser: it watches the terminals'
lines live, archives every recording in a searchable index, plays and
converts them, and listens to a line as it happens. Several consoles can
share one PostgreSQL database as a fleet that leases the terminals among
themselves.")
endif()
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
"tools for network-attached telephone-recording terminals
yrsocket is the PC-side client of network-attached telephone-recording
terminals.
${YR_TOOLS_TEXT}")

# Each package carries its copyright and changelog in /usr/share/doc/<name>.
# Only the packages want them: a plain install skips EXCLUDE_FROM_ALL rules.
set(YR_DEB_DOC ${CMAKE_CURRENT_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${YR_DEB_DOC}/copyright COPYONLY)
string(TIMESTAMP YR_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${YR_DEB_DOC}/changelog.Debian @ONLY)
execute_process(COMMAND ${YR_GZIP} -9nf ${YR_DEB_DOC}/changelog.Debian COMMAND_ERROR_IS_FATAL ANY)
foreach(comp IN ITEMS lib dev tools)
  string(TOUPPER ${comp} COMP)
  install(FILES ${YR_DEB_DOC}/copyright ${YR_DEB_DOC}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${COMP}_PACKAGE_NAME}
    COMPONENT ${comp} EXCLUDE_FROM_ALL)
endforeach()

find_program(YR_DPKG_DEB dpkg-deb)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/drop_ldconfig_scripts.cmake)
set(CPACK_YR_LIB_PACKAGE_NAME ${YR_DEB_LIB_NAME})
set(CPACK_YR_DPKG_DEB ${YR_DPKG_DEB})

include(CPack)
