# End-to-end tests of kinlume-sim and kinlume-stream, included from
# tools/CMakeLists.txt once the tool targets exist.
# The test suite found GoogleTest in its own directory scope; the tools need it here too.
include(${PROJECT_SOURCE_DIR}/cmake/TestFramework.cmake)

set(e2e_dir ${PROJECT_SOURCE_DIR}/tests/tools)

# The tools' message formatting and output files.
kinlume_add_test(tool_common_tests SOURCES ${e2e_dir}/LogLinesTest.cpp ${e2e_dir}/RecordingFilesTest.cpp LIBS kinlume_toolcommon)

# Frames as JSON for the recorders and the network outputs.
kinlume_add_test(frame_json_tests SOURCES ${e2e_dir}/FrameJsonTest.cpp LIBS kinlume_framejson)

# The simulator's scene synthesis.
kinlume_add_test(sim_scene_tests SOURCES ${e2e_dir}/SceneTest.cpp LIBS kinlume_simlib kinlume)

# Unicast on loopback: the simulator and both client APIs, every protocol version.
kinlume_add_test(e2e_unicast_tests SERIAL
  SOURCES ${e2e_dir}/LiveE2eTest.cpp ${e2e_dir}/LiveCheck.cpp ${e2e_dir}/FrameCompare.cpp
  LIBS kinlume_simlib kinlume)

# The programs under Wine, for the Windows build: the runs of the tests below
# start them as child processes of a POSIX system (tests/tools/ProcessRunner),
# so there the programs run as CTest tests of their own, each checked by
# what it prints and its exit status.
if(WIN32)
  if(TARGET kinlume-stream)
    set(run_dir ${CMAKE_CURRENT_BINARY_DIR}/windows-tool-checks)
    file(MAKE_DIRECTORY ${run_dir})
    # Streams from the simulator in the program, and exits 0.
    add_test(NAME kinlume_stream_simulate COMMAND kinlume-stream --simulate --seconds 3 --plain)
    set_tests_properties(kinlume_stream_simulate PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE
      PASS_REGULAR_EXPRESSION "kinlume-stream: [1-9][0-9]* frames, [0-9]+ missed")
    # Records a CSV and a raw recording...
    add_test(NAME kinlume_stream_record
      COMMAND kinlume-stream --simulate --seconds 2 --plain --force --record ${run_dir}/run.csv --record-raw ${run_dir}/run.raw)
    set_tests_properties(kinlume_stream_record PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE FIXTURES_SETUP windows_recording
      PASS_REGULAR_EXPRESSION "kinlume-stream: [1-9][0-9]* frames")
    add_test(NAME kinlume_stream_recorded_files
      COMMAND ${CMAKE_COMMAND} -DDIR=${run_dir} -P ${e2e_dir}/check_recorded_files.cmake)
    set_tests_properties(kinlume_stream_recorded_files PROPERTIES FIXTURES_REQUIRED windows_recording)
    # ...whose raw recording kinlume-sim replays to kinlume-stream.
    add_test(NAME kinlume_stream_replay COMMAND kinlume-stream --simulate --replay ${run_dir}/run.raw --seconds 2 --plain)
    set_tests_properties(kinlume_stream_replay PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE FIXTURES_REQUIRED windows_recording
      PASS_REGULAR_EXPRESSION "kinlume-stream: [1-9][0-9]* frames")
    # A usage error is one.
    add_test(NAME kinlume_sim_usage COMMAND kinlume-sim --rate 0)
    set_tests_properties(kinlume_sim_usage PROPERTIES TIMEOUT 120 WILL_FAIL TRUE)
  endif()
  return()
endif()

# Multicast: the same runs inside a private network namespace.
add_executable(e2e_multicast_tests ${e2e_dir}/LiveE2eTest.cpp ${e2e_dir}/LiveCheck.cpp ${e2e_dir}/FrameCompare.cpp
  ${e2e_dir}/ProcessRunner.cpp)
target_link_libraries(e2e_multicast_tests PRIVATE kinlume_simlib kinlume kinlume_internal_headers GTest::gtest GTest::gtest_main)
target_include_directories(e2e_multicast_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(e2e_multicast_tests PRIVATE KINLUME_E2E_MULTICAST)
if(TARGET kinlume-stream)
  target_compile_definitions(e2e_multicast_tests PRIVATE KINLUME_STREAM_BINARY="$<TARGET_FILE:kinlume-stream>")
  add_dependencies(e2e_multicast_tests kinlume-stream)
endif()
kinlume_add_netns_test(e2e_multicast e2e_multicast_tests "*")

# The programs themselves. They run alone: these tests watch what reaches a
# client's ephemeral port or a silent server, and a simulator of a test
# running beside them keeps streaming to a port its client has closed until
# the kernel's (rate-limited) port-unreachable reports reach it, so a
# reused port would receive another test's frames.
if(TARGET kinlume-stream)
  kinlume_add_test(e2e_tool_tests SERIAL
    SOURCES ${e2e_dir}/ToolsTest.cpp ${e2e_dir}/ToolLifecycleTest.cpp ${e2e_dir}/ToolRecordingTest.cpp ${e2e_dir}/ToolStatusTest.cpp
      ${e2e_dir}/ToolC3dTest.cpp ${e2e_dir}/ToolJsonTest.cpp ${e2e_dir}/ToolFixtures.cpp ${e2e_dir}/ProcessRunner.cpp
    LIBS kinlume_simlib kinlume kinlume_wire kinlume_fake_server)
  target_compile_definitions(e2e_tool_tests PRIVATE ${e2e_defs} KINLUME_TESTS_DIR="${PROJECT_SOURCE_DIR}/tests"
    KINLUME_SIM_BINARY="$<TARGET_FILE:kinlume-sim>" KINLUME_STREAM_BINARY="$<TARGET_FILE:kinlume-stream>")
  if(NOT TARGET nlohmann_json::nlohmann_json)
    find_package(nlohmann_json REQUIRED)
  endif()
  target_link_libraries(e2e_tool_tests PRIVATE nlohmann_json::nlohmann_json)
  add_dependencies(e2e_tool_tests kinlume-sim kinlume-stream)

  # The frame messages and JSON lines written as text, against nlohmann's
  # builders of them (kept in reference/, also the benchmark's baseline).
  kinlume_add_test(json_text_tests SOURCES ${e2e_dir}/JsonTextTest.cpp ${e2e_dir}/reference/NlohmannFrameJson.cpp
    ${e2e_dir}/reference/NlohmannJsonLine.cpp LIBS kinlume_streamlib)

  # The C3D recorder on frames of the test's own making.
  kinlume_add_test(c3d_recorder_tests SOURCES ${e2e_dir}/C3dRecorderTest.cpp LIBS kinlume_streamlib)
  target_compile_definitions(c3d_recorder_tests PRIVATE KINLUME_SIM_BINARY="$<TARGET_FILE:kinlume-sim>"
    KINLUME_STREAM_BINARY="$<TARGET_FILE:kinlume-stream>")
endif()

# kinlume-stream's MCAP recordings, read back with @mcap/core by node
# (tests/tools/mcap: npm ci there; the cases that need it skip without it).
if(TARGET kinlume-stream)
  kinlume_add_test(e2e_mcap_tests SERIAL
    SOURCES ${e2e_dir}/ToolMcapTest.cpp ${e2e_dir}/McapRecoverTest.cpp ${e2e_dir}/ToolFixtures.cpp ${e2e_dir}/ProcessRunner.cpp
    LIBS kinlume_simlib kinlume kinlume_mcap nlohmann_json::nlohmann_json)
  target_compile_definitions(e2e_mcap_tests PRIVATE KINLUME_TESTS_DIR="${PROJECT_SOURCE_DIR}/tests"
    KINLUME_SIM_BINARY="$<TARGET_FILE:kinlume-sim>" KINLUME_STREAM_BINARY="$<TARGET_FILE:kinlume-stream>")
  add_dependencies(e2e_mcap_tests kinlume-sim kinlume-stream)
endif()
