# SPDX-License-Identifier: Apache-2.0
# The Debian package (cpack -G DEB in the build folder): the filters, their manual pages and PPD
# lines, the copyright and the changelog, with dependencies computed from the binaries.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR ${PROJECT_NAME})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "print spooler filters for printer maintenance command files")
set(CPACK_PACKAGE_DESCRIPTION
    "maintremotejet turns a maintenance command file (Clean, PrintAlignmentPage,\n\
PrintSelfTestPage, ReportLevels, SetAlignment) into ESC/P2 remote-mode packets;\n\
maintbjlscript turns it into BJL text commands.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "maintfilters maintainers <maintainers@users.noreply.c-seed-32a0f1cc.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's files carry SOURCE_DATE_EPOCH as their date; when it is not set at packaging
# time, the date the manual pages carry, so that the same commit packs the same bytes.
file(WRITE "${PROJECT_BINARY_DIR}/CPackDate.cmake"
     "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT \"${MAINT_SOURCE_DATE_EPOCH}\" STREQUAL \"\")\n"
     "  set(ENV{SOURCE_DATE_EPOCH} \"${MAINT_SOURCE_DATE_EPOCH}\")\n"
     "endif()\n")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/CPackDate.cmake")
include(CPack)
