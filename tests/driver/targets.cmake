# The engine driver: the real engine on folders standing in for cards, for
# the integration tests in this folder and for running cards by hand.
add_executable(ferrow-driver
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DriverOutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecordingServices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScriptedPrompts.cpp)
target_link_libraries(ferrow-driver PRIVATE ferrow_core)
target_include_directories(ferrow-driver PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(${FERROW_TEST_TARGET} ferrow-driver)
target_compile_definitions(${FERROW_TEST_TARGET} PRIVATE FERROW_DRIVER="$<TARGET_FILE:ferrow-driver>")
