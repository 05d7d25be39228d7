# Installation, the Debian package and the manual page's consistency check.
include(GNUInstallDirs)

install(TARGETS quorvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/quorvex.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvex)
set(CPACK_PACKAGE_VENDOR "the Quorvex developers")
set(CPACK_PACKAGE_CONTACT "Quorvex developers <dev@quorvex.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "remove the records of deleted users from BBS transfer logs")
# Kept in lines of Debian's width; each becomes one line of the control file.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Quorvex is a maintenance tool for multi-node bulletin-board systems. For"
  "one node it reads the node configuration named by SYSTEM and the user"
  "names from users.dat, and removes from the transfer logs upload.dat and"
  "download.dat every record whose user no longer exists, with DOS-style"
  "exit statuses. A cleaned log replaces the old one in one step, so that it"
  "always holds either its original records or exactly the kept ones."
  "Distributed under the MIT licence.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The maintainer scripts of dist/debian: the package enables no unit, and its
# removal stops and disables the nodes' units that the sysop enabled.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/dist/debian/postinst
                                       ${PROJECT_SOURCE_DIR}/dist/debian/prerm
                                       ${PROJECT_SOURCE_DIR}/dist/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian keeps manual pages and the changelog compressed; `cmake --install`
# leaves the pages plain. The systemd units come with the package only.
set(CPACK_QUORVEX_SYSTEMD_DIR ${PROJECT_SOURCE_DIR}/dist/systemd)
set(CPACK_QUORVEX_CHANGELOG ${PROJECT_SOURCE_DIR}/dist/debian/changelog)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress_man_pages.cmake
                            ${CMAKE_CURRENT_LIST_DIR}/add_systemd_units.cmake)

include(CPack)

if(QUORVEX_TESTS)
  add_test(NAME man_page_matches_sources
           COMMAND ${CMAKE_COMMAND}
                   -DSOURCE=${PROJECT_SOURCE_DIR}/src/base/check_sites.cpp
                   -DMAN_PAGE=${PROJECT_SOURCE_DIR}/man/quorvex.1
                   -DVERSION=${PROJECT_VERSION}
                   -P ${CMAKE_CURRENT_LIST_DIR}/check_man_page.cmake)
  set_tests_properties(man_page_matches_sources PROPERTIES LABELS unit)
endif()
