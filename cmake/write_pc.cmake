# Run at install time (see install.cmake): writes yrsocket.pc for the prefix
# being installed into, which is known only then. Each destination gets its own
# scratch copy, so two installs from one build do not race.
foreach(dir IN ITEMS YR_PC_LIBDIR YR_PC_INCLUDEDIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(${dir}_FULL "${${dir}}")
  else()
    set(${dir}_FULL "${CMAKE_INSTALL_PREFIX}/${${dir}}")
    set(${dir} "\${prefix}/${${dir}}")
  endif()
endforeach()
set(YR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
string(MD5 key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(scratch "${YR_PC_SCRATCH}/${key}/yrsocket.pc")
configure_file("${YR_PC_IN}" "${scratch}" @ONLY)
file(INSTALL DESTINATION "${YR_PC_LIBDIR_FULL}/pkgconfig" TYPE FILE
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${scratch}")
