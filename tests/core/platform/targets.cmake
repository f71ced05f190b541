# Runs the secret stores in a session bus of its own (see the helper).
add_executable(ferrow_secret_service_check ${CMAKE_CURRENT_LIST_DIR}/helpers/secret_service_check.cpp)
target_link_libraries(ferrow_secret_service_check PRIVATE ferrow_core)
add_dependencies(${FERROW_TEST_TARGET} ferrow_secret_service_check)
target_compile_definitions(${FERROW_TEST_TARGET} PRIVATE
  FERROW_SECRET_SERVICE_CHECK="$<TARGET_FILE:ferrow_secret_service_check>")

# A stand-in copy of the application for the single-instance tests: takes
# the instance lock the way a launch does and holds it until killed.
add_executable(ferrow_instance_holder ${CMAKE_CURRENT_LIST_DIR}/helpers/instance_holder.cpp)
target_link_libraries(ferrow_instance_holder PRIVATE ferrow_core)
add_dependencies(${FERROW_TEST_TARGET} ferrow_instance_holder)
target_compile_definitions(${FERROW_TEST_TARGET} PRIVATE
  FERROW_INSTANCE_HOLDER="$<TARGET_FILE:ferrow_instance_holder>")
