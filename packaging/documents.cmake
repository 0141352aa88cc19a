# SPDX-License-Identifier: Apache-2.0
# The documents installed with the filters: manual pages, copyright, changelog, the README and the
# example command files. The version comes from the project alone; the date, so that one commit
# builds the same bytes anywhere, from the first of: SOURCE_DATE_EPOCH; the commit time that
# git archive wrote into packaging/release-time (a release tarball); the commit of this checkout
# (its own, never that of a repository the tree was unpacked into); the clock, with a warning.

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/release-time" release_time LIMIT_COUNT 1)
  if(release_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${release_time}")
  endif()
endif()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" rev-parse --show-toplevel
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_path)
    if(NOT top STREQUAL "")
      file(REAL_PATH "${top}" top)
    endif()
    if(top STREQUAL source_path)
      execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
                      OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(commit_time MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
      endif()
    endif()
  endif()
endif()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(WARNING "No SOURCE_DATE_EPOCH, no release time in packaging/release-time and no git "
                  "checkout of this project: the manual pages and changelog take today's date")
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
# What an administrator reads first, and command files to start from.
configure_file(README.md "${PROJECT_BINARY_DIR}/doc/README.md" COPYONLY)
install_compressed("${PROJECT_BINARY_DIR}/doc/README.md" "${CMAKE_INSTALL_DOCDIR}")
install(DIRECTORY examples/ DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")
