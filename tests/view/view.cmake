# Tests of kinlume-view, included from tools/view/CMakeLists.txt once the
# viewer's library exists.
find_package(GTest REQUIRED)
include(GoogleTest)
set(view_test_dir ${PROJECT_SOURCE_DIR}/tests/view)
kinlume_add_test(view_http_tests
  SOURCES ${view_test_dir}/ViewHttpTest.cpp ${view_test_dir}/ViewGuardTest.cpp ${view_test_dir}/ViewTestClient.cpp
  LIBS kinlume_viewlib)
# Live streams at full rate: alone, so that a loaded machine does not drop datagrams.
kinlume_add_test(view_live_tests SERIAL
  SOURCES ${view_test_dir}/ViewLiveTest.cpp ${view_test_dir}/ViewTestClient.cpp
  LIBS kinlume_viewlib)
