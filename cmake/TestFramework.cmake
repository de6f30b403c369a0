# GoogleTest for the test programs: Debian's installed one for native builds;
# for a cross-build (whose target has no GoogleTest installed), built here by
# the cross compiler from the sources of Debian's googletest package.
include(GoogleTest)
# Thread-sanitizer builds: races inside the C library's name services are
# not the library's (tests/support/tsan.supp). Set in every folder that adds
# tests (kinlume_add_test reads it there).
set(kinlume_test_environment "")
if(KINLUME_SANITIZER STREQUAL "thread")
  set(kinlume_test_environment ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan.supp:halt_on_error=1:second_deadlock_stack=1")
endif()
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
