# Configure-check results for the MinGW-w64 cross toolchain, recorded
# from a full configure by scripts/windows/record-checks.sh; do not edit.
set(has_std_0x_flag "1" CACHE INTERNAL "Test has_std_0x_flag")
set(has_std_11_flag "1" CACHE INTERNAL "Test has_std_11_flag")
