# GoogleTest for the test programs: Debian's installed one for native builds;
# for a cross-build (whose target has no GoogleTest installed), built here by
# the cross compiler from the sources of Debian's googletest package.
include(GoogleTest)
if(TARGET GTest::gtest)
  return()
endif()
if(CMAKE_CROSSCOMPILING)
  if(NOT EXISTS ${KINLUME_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "A cross-build builds GoogleTest from its sources: install googletest "
      "or set KINLUME_GOOGLETEST_SOURCE")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # Static, whatever Kinlume's own libraries are: no GoogleTest DLL to find.
  set(kinlume_shared ${BUILD_SHARED_LIBS})
  set(BUILD_SHARED_LIBS OFF)
  add_subdirectory(${KINLUME_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(BUILD_SHARED_LIBS ${kinlume_shared})
  # Not Kinlume's code: its warnings are not ours to fail on.
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
  # Newer GoogleTest sources name their targets GTest:: themselves.
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
