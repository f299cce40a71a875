#!/usr/bin/env python3
"""Prints the configure-check results of a CMakeCache.txt as a CMake initial
cache (cmake -C): the answers of check_include_file, check_symbol_exists,
check_type_size, check_c_source_compiles and the like, which a library's
configure then takes as given instead of compiling a test program each.

Only results are kept: entries CMake itself manages (CMAKE_*), paths and
options stay with the configure that uses the file."""
import re
import sys

# The help texts CMake's check modules give the entries they store.
CHECK_HELP = re.compile(r"^(Have (include|includes|symbol|function|library|variable|struct member|prototype|type|C|CXX)\b"
                        r"|Test |Result of TRY_COMPILE|Result of TRY_RUN|Result of try_compile|Result of try_run"
                        r"|CHECK_TYPE_SIZE:)")


def main(path):
    out = ["# Configure-check results for the MinGW-w64 cross toolchain, recorded",
           "# from a full configure by scripts/windows/record-checks.sh; do not edit."]
    help_text = ""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("//"):
                help_text = line[2:]
                continue
            m = re.match(r"^([A-Za-z0-9_]+):(INTERNAL|STATIC|BOOL|STRING)=(.*)$", line)
            if m and not m.group(1).startswith("CMAKE_") and CHECK_HELP.match(help_text):
                name, value = m.group(1), m.group(3)
                value = value.replace("\\", "\\\\").replace('"', '\\"')
                out.append(f'set({name} "{value}" CACHE INTERNAL "{help_text}")')
            help_text = ""
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
