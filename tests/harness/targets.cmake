# A program with the shared main whose tests pass, skip or fail on request.
add_executable(ferrow-skip-probe ${CMAKE_CURRENT_LIST_DIR}/SkipProbe.cpp $<TARGET_OBJECTS:ferrow_test_main>)
target_link_libraries(ferrow-skip-probe PRIVATE GTest::gtest ferrow_core)
add_dependencies(${FERROW_TEST_TARGET} ferrow-skip-probe)
target_compile_definitions(${FERROW_TEST_TARGET} PRIVATE FERROW_SKIP_PROBE="$<TARGET_FILE:ferrow-skip-probe>")
