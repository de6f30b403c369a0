# Tests of the rules shared by the tools' web servers (who may connect, how
# many at once), included from tools/CMakeLists.txt with kinlume_webguard.
find_package(GTest REQUIRED)
include(GoogleTest)
kinlume_add_test(webguard_tests
  SOURCES ${PROJECT_SOURCE_DIR}/tests/tools/OriginPolicyTest.cpp ${PROJECT_SOURCE_DIR}/tests/tools/ConnectionLimitsTest.cpp
    ${PROJECT_SOURCE_DIR}/tests/tools/CloseReasonCheckTest.cpp
  LIBS kinlume_webguard)
