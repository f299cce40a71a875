# The Windows program's resources (manifest, version block, icon when one
# was made) compiled into tovloader.
set(TOV_VERSION_QUAD "${PROJECT_VERSION}.0")
string(REPLACE "." "," TOV_VERSION_COMMAS "${TOV_VERSION_QUAD}")
set(TOV_RES_DIR ${PROJECT_SOURCE_DIR}/src/platform/windows/res)
configure_file(${TOV_RES_DIR}/TovLoader.manifest ${CMAKE_CURRENT_BINARY_DIR}/TovLoader.manifest @ONLY)
set(TOV_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/TovLoader.manifest)
set(TOV_ICON_LINE "")
if(TOV_WINDOWS_ICON AND EXISTS ${TOV_WINDOWS_ICON})
  set(TOV_ICON_LINE "1 ICON \"${TOV_WINDOWS_ICON}\"")
endif()
configure_file(${TOV_RES_DIR}/TovLoader.rc.in ${CMAKE_CURRENT_BINARY_DIR}/TovLoader.rc @ONLY)
enable_language(RC)
target_sources(tovloader PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/TovLoader.rc)
