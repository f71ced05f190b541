include(${CMAKE_CURRENT_LIST_DIR}/driver.cmake)
add_dependencies(${FERROW_TEST_TARGET} ferrow-driver)
target_compile_definitions(${FERROW_TEST_TARGET} PRIVATE FERROW_DRIVER="$<TARGET_FILE:ferrow-driver>")
