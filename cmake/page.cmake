# Builds the page (web/) into one self-contained HTML file in the build
# folder with node and esbuild. Sets TOV_PAGE_HTML to that file.
find_program(TOV_NODE node REQUIRED)
find_program(TOV_NPM npm)
set(TOV_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
# A fresh clone has no node_modules: install the pinned packages once
# (scripts/setup.sh does the same).
if(NOT EXISTS ${TOV_WEB_DIR}/node_modules/esbuild/package.json)
  if(NOT TOV_NPM)
    message(FATAL_ERROR "web/node_modules is missing and npm was not found: run scripts/setup.sh")
  endif()
  message(STATUS "Installing the page's packages (npm ci in web/)")
  execute_process(COMMAND ${TOV_NPM} ci --no-audit --no-fund --ignore-scripts
                  WORKING_DIRECTORY ${TOV_WEB_DIR} RESULT_VARIABLE npm_result)
  if(NOT npm_result EQUAL 0)
    message(FATAL_ERROR "npm ci in web/ failed: run scripts/setup.sh")
  endif()
endif()

file(GLOB_RECURSE TOV_PAGE_SOURCES CONFIGURE_DEPENDS ${TOV_WEB_DIR}/src/*)
set(TOV_PAGE_HTML ${CMAKE_BINARY_DIR}/web/index.html)
add_custom_command(
  OUTPUT ${TOV_PAGE_HTML}
  COMMAND ${TOV_NODE} ${TOV_WEB_DIR}/build.mjs --out ${TOV_PAGE_HTML}
  DEPENDS ${TOV_PAGE_SOURCES} ${TOV_WEB_DIR}/build.mjs ${TOV_WEB_DIR}/index.html
          ${TOV_WEB_DIR}/package-lock.json
  WORKING_DIRECTORY ${TOV_WEB_DIR}
  COMMENT "Bundling the page"
  VERBATIM)
