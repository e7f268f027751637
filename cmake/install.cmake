# Installation: the shared library with its SONAME links, the public header,
# a pkg-config file, a CMake package exporting an imported target, and the
# stereoconv binary, all under CMAKE_INSTALL_PREFIX.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS ze2Zez3OZarozo EXPORT ze2Zez3OZarozoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(ZE2_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ze2Zez3OZarozo)
install(EXPORT ze2Zez3OZarozoTargets NAMESPACE ze2Zez3OZarozo:: DESTINATION ${ZE2_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ze2Zez3OZarozoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ze2Zez3OZarozoConfig.cmake INSTALL_DESTINATION ${ZE2_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ze2Zez3OZarozoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ze2Zez3OZarozoConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/ze2Zez3OZarozoConfigVersion.cmake DESTINATION ${ZE2_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so it stays right
# for `cmake --install --prefix` and for a moved tree, unless GNUInstallDirs
# made the folders absolute.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ZE2_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH ZE2_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" ZE2_PC_UP "${ZE2_PC_UP}")
  set(ZE2_PC_PREFIX "\${pcfiledir}/${ZE2_PC_UP}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(ZE2_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(ZE2_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/ze2Zez3OZarozo.pc.in ${CMAKE_CURRENT_BINARY_DIR}/ze2Zez3OZarozo.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ze2Zez3OZarozo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET stereoconv)
  install(TARGETS stereoconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
