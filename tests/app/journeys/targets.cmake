# The journeys drive the real program on a virtual display; their display,
# window manager and inspection client are built beside them.
target_sources(${FERROW_TEST_TARGET} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Desktop.cpp)
if(TARGET ferrow)
  add_dependencies(${FERROW_TEST_TARGET} ferrow)
  target_compile_definitions(${FERROW_TEST_TARGET} PRIVATE FERROW_APP_BINARY="$<TARGET_FILE:ferrow>")
endif()
