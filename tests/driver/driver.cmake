# The engine driver: the real engine on folders standing in for cards, for
# the integration tests in this folder, the whole-offload benchmark and for
# running cards by hand. Defined once, by whichever of tests/ and bench/
# comes first.
if(NOT TARGET ferrow-driver)
  add_executable(ferrow-driver
    ${CMAKE_CURRENT_LIST_DIR}/main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Driver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DriverOutput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProgressNotes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecordingServices.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScriptedPrompts.cpp)
  target_link_libraries(ferrow-driver PRIVATE ferrow_core)
  target_include_directories(ferrow-driver PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
