# Install rules: the library, its public and generated headers, a relocatable
# CMake package and pkg-config file, the tools and the guide.
include(CMakePackageConfigHelpers)

set(kinlume_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Kinlume)

install(TARGETS kinlume EXPORT KinlumeTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kinlume ${KINLUME_GENERATED_INCLUDE}/kinlume
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(EXPORT KinlumeTargets NAMESPACE Kinlume:: FILE KinlumeTargets.cmake
  DESTINATION ${kinlume_cmake_dir})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KinlumeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KinlumeConfig.cmake
  INSTALL_DESTINATION ${kinlume_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KinlumeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KinlumeConfig.cmake ${PROJECT_BINARY_DIR}/KinlumeConfigVersion.cmake
  DESTINATION ${kinlume_cmake_dir})

# pkg-config: paths relative to the file's own place, so that the installed
# tree can move (a staging root, a .deb, `cmake --install --prefix`).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "kinlume.pc needs CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR relative to the prefix")
endif()
file(RELATIVE_PATH KINLUME_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" KINLUME_PC_TO_PREFIX "${KINLUME_PC_TO_PREFIX}")
if(BUILD_SHARED_LIBS)
  set(KINLUME_PC_CFLAGS "")
  set(KINLUME_PC_LIBS "")
  set(KINLUME_PC_LIBS_PRIVATE "-pthread")
else()
  set(KINLUME_PC_CFLAGS " -DKINLUME_STATIC_DEFINE")
  set(KINLUME_PC_LIBS " -pthread")
  # A C program (<kinlume/kinlume.h>) links the static library with the C
  # driver, which does not bring the C++ runtime: name it.
  foreach(runtime IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
    if(NOT runtime MATCHES "^(c|gcc|gcc_s|gcc_eh|pthread)$" AND NOT runtime MATCHES "[/.]")
      string(APPEND KINLUME_PC_LIBS " -l${runtime}")
    endif()
  endforeach()
  set(KINLUME_PC_LIBS_PRIVATE "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kinlume.pc.in ${PROJECT_BINARY_DIR}/kinlume.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kinlume.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The programs find a shared library beside them, bin/../lib, wherever the
# prefix is (no LD_LIBRARY_PATH for /opt/kinlume).
file(RELATIVE_PATH kinlume_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
foreach(tool kinlume-sim kinlume-stream kinlume-view kinlume-bridge)
  if(TARGET ${tool})
    if(BUILD_SHARED_LIBS AND NOT WIN32)
      set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${kinlume_bin_to_lib}")
    endif()
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
# Under the package's name (CMAKE_INSTALL_DOCDIR would say "Kinlume").
install(FILES ${PROJECT_SOURCE_DIR}/docs/guide.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kinlume)
