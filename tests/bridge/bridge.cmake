# The bridge's suite is scripts/test_bridge.sh (real brokers, oscdump and a
# Node.js Foxglove client); it needs the scene oracle built beside the tool.
add_executable(bridge_scene_oracle ${PROJECT_SOURCE_DIR}/tests/bridge/scene_oracle.cpp)
target_link_libraries(bridge_scene_oracle PRIVATE kinlume_simlib CLI11::CLI11 nlohmann_json::nlohmann_json)

# The pure parts: names, options, the Foxglove protocol, the frame copy.
find_package(GTest REQUIRED)
include(GoogleTest)
kinlume_add_test(bridge_parts_tests SOURCES ${PROJECT_SOURCE_DIR}/tests/bridge/BridgePartsTest.cpp LIBS kinlume_bridgelib kinlume_simlib)
