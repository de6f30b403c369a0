include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS kinlume EXPORT KinlumeTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kinlume DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(EXPORT KinlumeTargets NAMESPACE Kinlume:: FILE KinlumeTargets.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kinlume)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KinlumeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KinlumeConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kinlume)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KinlumeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KinlumeConfig.cmake ${PROJECT_BINARY_DIR}/KinlumeConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kinlume)

configure_file(${PROJECT_SOURCE_DIR}/cmake/kinlume.pc.in ${PROJECT_BINARY_DIR}/kinlume.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kinlume.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
