# CPack: `cpack -G DEB` in a build folder makes one Debian package with the
# library, headers, CMake package, pkg-config file, tools and guide.
set(CPACK_PACKAGE_NAME kinlume)
set(CPACK_PACKAGE_VENDOR "Kinlume")
# The package's Maintainer field; a distributor sets its own (-DCPACK_PACKAGE_CONTACT=...).
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "Kinlume maintainers <kinlume@localhost>")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Client library and tools for a motion-capture streaming protocol")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  # `cpack -G ZIP`: one folder with bin/ (the tools and kinlume.dll), lib/,
  # include/kinlume/, lib/cmake/Kinlume/ and the guide.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Kinlume receives and decodes motion-capture frames streamed over UDP\n \
by a tracking server, with a native and an object-model C++20 API.\n \
Includes kinlume-sim (a simulated server), kinlume-stream (a client),\n \
kinlume-view (the live stream in a browser) and kinlume-bridge (the live\n \
stream to MQTT, OSC and Foxglove).")
# Dependencies from the binaries' own needs (dpkg-shlibdeps); libkinlume
# itself is in the package, so the tools' need of it is satisfied inside.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

# The Python package has its own interpreter and NumPy to depend on; it is
# installed by `cmake --install`, not carried by this package, which takes
# only the install rules without a component of their own.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")

include(CPack)
