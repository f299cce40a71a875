# The test sources of the Windows build (included from tests/CMakeLists.txt
# when cross-building). Tests of the Linux platform layer test code that the
# Windows program does not have.
set(TOV_TESTS_LINUX_ONLY
  # The Linux platform layer (X11, /proc, xdg, GTK dialogs, key files).
  platform/desktop_entries_test.cc platform/dialogs_test.cc platform/open_external_test.cc
  platform/proc_scan_test.cc platform/program_file_test.cc platform/sealing_keys_test.cc
  platform/x11_windows_test.cc e2e/desktop_test.cc)
foreach(t ${TOV_TESTS_LINUX_ONLY})
  list(REMOVE_ITEM TOV_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${t})
endforeach()
# support/process.h and support/threads.h have their Windows implementations
# here.
list(FILTER TOV_FAKE_SOURCES EXCLUDE REGEX "/support/(process|threads)\\.cc$")
list(APPEND TOV_FAKE_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/windows/process.cc
     ${CMAKE_CURRENT_SOURCE_DIR}/windows/threads.cc)


# The tray and window layer belong to TovLoader.exe, not to a library; the
# tray test builds them in.
file(GLOB TOV_WIN32_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/ui/win32/*.cc)
list(APPEND TOV_TEST_SOURCES ${TOV_WIN32_SHELL_SOURCES})
