# The main window at several scale factors: each factor is a process of its
# own (Qt reads the factor when the application starts).
add_executable(ferrow_main_window_fit ${CMAKE_CURRENT_LIST_DIR}/../../widgets/mainwindow/helpers/main_window_fit.cpp)
target_link_libraries(ferrow_main_window_fit PRIVATE ferrow_app_widgets ferrow_test_support)
add_dependencies(${FERROW_TEST_TARGET} ferrow_main_window_fit)
target_compile_definitions(${FERROW_TEST_TARGET} PRIVATE
  FERROW_MAIN_WINDOW_FIT="$<TARGET_FILE:ferrow_main_window_fit>")
