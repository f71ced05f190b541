include(${CMAKE_CURRENT_LIST_DIR}/driver.cmake)
add_dependencies(${FERROW_TEST_TARGET} ferrow-driver)
target_compile_definitions(${FERROW_TEST_TARGET} PRIVATE FERROW_DRIVER="$<TARGET_FILE:ferrow-driver>")
# The scripted pilot and the progress lines are also tested on their own.
target_sources(${FERROW_TEST_TARGET} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ScriptedPrompts.cpp ${CMAKE_CURRENT_LIST_DIR}/DriverOutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProgressNotes.cpp)
target_include_directories(${FERROW_TEST_TARGET} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
