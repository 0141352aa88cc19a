# SPDX-License-Identifier: Apache-2.0
# The documents installed with the filters: manual pages, copyright and changelog. The version
# comes from the project alone; the date from SOURCE_DATE_EPOCH, else the commit, so that one
# commit builds the same bytes (outside a git checkout and without it, the configure time).

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
    endif()
  endif()
endif()
set(MAINT_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
# string(TIMESTAMP) reads SOURCE_DATE_EPOCH.
string(TIMESTAMP MAINT_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP MAINT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

find_program(GZIP gzip)

# Installs DOCUMENT (a file of the build folder) into DESTINATION, compressed as Debian wants
# manual pages and changelogs: gzip -9n, with no name or time stored.
function(install_compressed document destination)
  get_filename_component(name "${document}" NAME)
  if(NOT GZIP)
    install(FILES "${document}" DESTINATION "${destination}")
    return()
  endif()
  add_custom_command(OUTPUT "${document}.gz"
                     COMMAND "${GZIP}" -9n -c "${document}" > "${document}.gz"
                     DEPENDS "${document}" VERBATIM)
  add_custom_target("compress-${name}" ALL DEPENDS "${document}.gz")
  install(FILES "${document}.gz" DESTINATION "${destination}")
endfunction()

# Makes a manual page from its template (NAME.SECTION.in, with the version and the date filled
# in) and installs it.
function(add_manual_page template)
  get_filename_component(page "${template}" NAME_WLE)
  string(REGEX MATCH "[0-9]$" section "${page}")
  configure_file("${template}" "${PROJECT_BINARY_DIR}/man/${page}" @ONLY)
  install_compressed("${PROJECT_BINARY_DIR}/man/${page}" "${CMAKE_INSTALL_MANDIR}/man${section}")
endfunction()

configure_file(packaging/changelog.in "${PROJECT_BINARY_DIR}/doc/changelog" @ONLY)
install_compressed("${PROJECT_BINARY_DIR}/doc/changelog" "${CMAKE_INSTALL_DOCDIR}")
install(FILES packaging/copyright DESTINATION "${CMAKE_INSTALL_DOCDIR}")
