# Programs the Windows tests start (included once tov_tests exists).
# The stand-in game of the process tests (a program, not a test).
add_executable(tov_wait_stdin ${CMAKE_CURRENT_SOURCE_DIR}/windows/wait_stdin.cc)
target_compile_definitions(tov_tests PRIVATE TOV_WAIT_STDIN="$<TARGET_FILE:tov_wait_stdin>")
add_dependencies(tov_tests tov_wait_stdin)
