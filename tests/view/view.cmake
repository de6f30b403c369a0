# Tests of kinlume-view, included from tools/view/CMakeLists.txt once the
# viewer's library exists.
if(WIN32)
  # The viewer's tests talk to it over POSIX sockets; under Wine the program
  # runs as a CTest test of its own (its page is fetched by the Windows
  # package check).
  add_test(NAME kinlume_view_simulate COMMAND kinlume-view --simulate --listen 127.0.0.1:0 --seconds 3)
  set_tests_properties(kinlume_view_simulate PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE
    PASS_REGULAR_EXPRESSION "open http://127\\.0\\.0\\.1:[0-9]+/ in a browser")
  return()
endif()
include(${PROJECT_SOURCE_DIR}/cmake/TestFramework.cmake)
set(view_test_dir ${PROJECT_SOURCE_DIR}/tests/view)
# The test pages' WebSocket client, compiled once for the tests and the
# viewer's benchmark (its Beast code is among the slowest files to build).
add_library(kinlume_view_test_client STATIC ${view_test_dir}/ViewTestClient.cpp)
target_include_directories(kinlume_view_test_client PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(kinlume_view_test_client PUBLIC kinlume_viewlib)
kinlume_add_test(view_http_tests
  SOURCES ${view_test_dir}/ViewHttpTest.cpp ${view_test_dir}/ViewGuardTest.cpp
  LIBS kinlume_view_test_client)
# Live streams at full rate: alone, so that a loaded machine does not drop datagrams.
kinlume_add_test(view_live_tests SERIAL
  SOURCES ${view_test_dir}/ViewLiveTest.cpp
  LIBS kinlume_view_test_client)
