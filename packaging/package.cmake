# SPDX-License-Identifier: Apache-2.0
# The Debian package (cpack -G DEB in the build folder): the filters, their manual pages and PPD
# lines, lpmaint where it is built, the copyright and the changelog, with dependencies computed
# from the binaries: the spooler's client library comes in for lpmaint alone.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR ${PROJECT_NAME})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "print spooler filters for printer maintenance command files")
set(CPACK_PACKAGE_DESCRIPTION
    "maintremotejet turns a maintenance command file (Clean, PrintAlignmentPage,\n\
PrintSelfTestPage, ReportLevels, SetAlignment) into ESC/P2 remote-mode packets;\n\
maintbjlscript turns it into BJL text commands. lpmaint gives a queue\n\
maintenance, takes it away again, and runs it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "maintfilters maintainers <maintainers@users.noreply.c-seed-32a0f1cc.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Removing the package gives back the queues lpmaint gave maintenance; purging it removes the
# links that enabled its systemd units (see the scripts).
if(MAINT_HAVE_LPMAINT)
  set(MAINT_SYSTEMD_UNITS "lpmaint-levels.service lpmaint-levels.timer lpmaint-keep-alive.service \
lpmaint-keep-alive.timer lpmaint-metrics.service lpmaint-metrics.timer")
else()
  set(MAINT_SYSTEMD_UNITS "")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "")
foreach(script prerm postinst postrm)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/${script}.in" "${PROJECT_BINARY_DIR}/packaging/${script}"
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/packaging/${script}")
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package's files carry SOURCE_DATE_EPOCH as their date; when it is not set at packaging
# time, the date the manual pages carry, so that the same commit packs the same bytes.
file(WRITE "${PROJECT_BINARY_DIR}/CPackDate.cmake"
     "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT \"${MAINT_SOURCE_DATE_EPOCH}\" STREQUAL \"\")\n"
     "  set(ENV{SOURCE_DATE_EPOCH} \"${MAINT_SOURCE_DATE_EPOCH}\")\n"
     "endif()\n")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/CPackDate.cmake")
include(CPack)

# The release tarball (cmake --build build --target dist): the committed tree, nothing untracked,
# under one top folder NAME-VERSION/, made by git archive, which dates every member by the commit,
# compresses without a name or time, and writes the commit time into packaging/release-time. It
# needs this project's own git checkout.
set(MAINT_DIST_TARBALL "${PROJECT_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  add_custom_target(dist
    COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" archive --format=tar.gz
            "--prefix=${PROJECT_NAME}-${PROJECT_VERSION}/" -o "${MAINT_DIST_TARBALL}" HEAD
    COMMENT "Making ${MAINT_DIST_TARBALL} from the last commit"
    VERBATIM)
else()
  add_custom_target(dist
    COMMAND "${CMAKE_COMMAND}" -E echo "dist makes the release tarball from a git checkout of the project"
    COMMAND "${CMAKE_COMMAND}" -E false
    VERBATIM)
endif()
