# Programs the Windows tests start (included once tov_tests exists).
# The stand-in game of the process tests (a program, not a test).
add_executable(tov_wait_stdin ${CMAKE_CURRENT_SOURCE_DIR}/windows/wait_stdin.cc)
target_compile_definitions(tov_tests PRIVATE TOV_WAIT_STDIN="$<TARGET_FILE:tov_wait_stdin>")
add_dependencies(tov_tests tov_wait_stdin)
# The interrupted-swap test's child (the Linux build makes it with the other
# helpers).
add_executable(tov_swap_step ${CMAKE_CURRENT_SOURCE_DIR}/helpers/swap_step.cc)
target_link_libraries(tov_swap_step PRIVATE tovcore)
add_dependencies(tov_tests tov_swap_step)
target_compile_definitions(tov_tests PRIVATE TOV_SWAP_STEP="$<TARGET_FILE:tov_swap_step>")
# The stand-in for Steam's steam:// handler in the start and watch tests.
add_executable(tov_record_url ${CMAKE_CURRENT_SOURCE_DIR}/windows/record_url.cc)
target_link_options(tov_record_url PRIVATE -municode)
add_dependencies(tov_tests tov_record_url)
target_compile_definitions(tov_tests PRIVATE TOV_RECORD_URL="$<TARGET_FILE:tov_record_url>")
