# The application's own launches are tested through the real program.
if(TARGET ferrow)
  add_dependencies(${FERROW_TEST_TARGET} ferrow)
  target_compile_definitions(${FERROW_TEST_TARGET} PRIVATE FERROW_APP_BINARY="$<TARGET_FILE:ferrow>")
endif()
