# The application's own launches are tested through the real program.
if(TARGET ferrow)
  add_dependencies(${FERROW_TEST_TARGET} ferrow)
  target_compile_definitions(${FERROW_TEST_TARGET} PRIVATE FERROW_APP_BINARY="$<TARGET_FILE:ferrow>")
endif()

# The shell tests' fixture, compiled once: its header names the models only
# by the app model's accessors.
target_sources(${FERROW_TEST_TARGET} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ShellFixture.cpp)
