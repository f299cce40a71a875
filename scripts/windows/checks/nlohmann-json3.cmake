# Configure-check results for the MinGW-w64 cross toolchain, recorded
# from a full configure by scripts/windows/record-checks.sh; do not edit.
