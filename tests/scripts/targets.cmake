# The include check is a Python script; its test runs it with the
# interpreter the build found.
target_compile_definitions(${FERROW_TEST_TARGET} PRIVATE FERROW_PYTHON="${Python3_EXECUTABLE}")
