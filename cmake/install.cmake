# Install rules: the shared library, its header, a pkg-config file, a CMake
# package (yrsocket::yrsocket) and the tools. Included at the end of the
# top-level CMakeLists.txt, once every target exists.
#
# Components: "lib" (the run-time library), "dev" (what a build needs),
# "tools" (yrctl, yrsim, yrconsole); packaging.cmake makes one Debian package of each.

# On Debian the multiarch directory is the one the loader, pkg-config and
# find_package search under any prefix, so it is the default there too, not
# only for /usr (GNUInstallDirs' choice); packages built from a /usr/local
# configuration then land in /usr/lib/<triplet> as Debian expects.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE
   AND EXISTS /etc/debian_version)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
    "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(YR_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/yrsocket)

# The library's include directory is a source path; an installed consumer gets
# the installed one instead.
set_property(TARGET yrsocket PROPERTY INTERFACE_INCLUDE_DIRECTORIES
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)

# A shared object needs no execute bit (Debian policy) whatever the platform default.
install(TARGETS yrsocket EXPORT yrsocketTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    COMPONENT lib
    NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/yrsocket.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

install(EXPORT yrsocketTargets NAMESPACE yrsocket::
  DESTINATION ${YR_CMAKE_PACKAGE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/yrsocketConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/yrsocketConfig.cmake
  INSTALL_DESTINATION ${YR_CMAKE_PACKAGE_DIR})
# The SONAME changes with the major version, so only it is compatible.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/yrsocketConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/yrsocketConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/yrsocketConfigVersion.cmake
  DESTINATION ${YR_CMAKE_PACKAGE_DIR} COMPONENT dev)

# The pkg-config file names the prefix given at install time (cmake --install
# --prefix P, or /usr inside a package), not the one configured.
install(CODE "
  set(YR_PC_IN [[${CMAKE_CURRENT_LIST_DIR}/yrsocket.pc.in]])
  set(YR_PC_SCRATCH [[${CMAKE_CURRENT_BINARY_DIR}/pkgconfig]])
  set(YR_PC_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
  set(YR_PC_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
  set(YR_PC_VERSION [[${PROJECT_VERSION}]])
  include([[${CMAKE_CURRENT_LIST_DIR}/write_pc.cmake]])" COMPONENT dev)

# The Debian packages carry it in their copyright files instead.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)

find_program(YR_GZIP gzip REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/man)
foreach(tool IN ITEMS yrctl yrsim yrconsole)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    # -n: no name or time stamp, so the page is the same from build to build.
    execute_process(COMMAND ${YR_GZIP} -9n
      INPUT_FILE ${CMAKE_CURRENT_LIST_DIR}/man/${tool}.1
      OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/man/${tool}.1.gz COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${tool}.1.gz
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)

if(BUILD_TESTING)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${CMAKE_BINARY_DIR}/tests/install)
endif()
