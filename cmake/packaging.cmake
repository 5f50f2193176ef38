# Installing and packages: `cmake --install` of the program, its manual page
# and its README (on Windows its licence and a README of its own); `cpack`
# in the linux build gives a Debian package (with -G RPM an RPM package), in
# the windows build a zip archive. Included from
# the top-level CMakeLists.txt once the program's target exists; a build
# without the program (native) installs nothing.
if(NOT TARGET tovel)
    return()
endif()

set(CPACK_PACKAGE_NAME tovel)
set(CPACK_PACKAGE_VENDOR "Calvoda Fenwright")
set(CPACK_PACKAGE_CONTACT "Calvoda Fenwright <calvoda.fenwright@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy the files on the desktop clipboard into the current directory")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://example.org/tovel")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR})

# Folders made by the install are rwxr-xr-x whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
    # tovel.exe, its licence and a README for Windows users side by side in
    # tovel-1.0.0-win64/, both texts with the CRLF line ends that every
    # Windows editor shows as lines.
    set(windows_texts ${PROJECT_BINARY_DIR}/windows-texts)
    configure_file(${PROJECT_SOURCE_DIR}/doc/README-windows.txt ${windows_texts}/README.txt
        @ONLY NEWLINE_STYLE CRLF)
    configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${windows_texts}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
    install(TARGETS tovel RUNTIME DESTINATION .)
    install(FILES ${windows_texts}/README.txt ${windows_texts}/LICENSE.txt DESTINATION .)

    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
else()
    include(GNUInstallDirs)

    # The manual page, compressed in the build as Debian wants it: -n keeps
    # the name and time out of the header, so the same page gives the same
    # bytes.
    find_program(TOVEL_GZIP gzip REQUIRED)
    set(man_page_gz ${PROJECT_BINARY_DIR}/man/tovel.1.gz)
    add_custom_command(OUTPUT ${man_page_gz}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${TOVEL_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/doc/tovel.1 > ${man_page_gz}
        DEPENDS ${PROJECT_SOURCE_DIR}/doc/tovel.1
        COMMENT "Compressing the manual page"
        VERBATIM)
    add_custom_target(tovel_man_page ALL DEPENDS ${man_page_gz})
    # The Debian package's changelog, compressed in the same way.
    set(changelog_gz ${PROJECT_BINARY_DIR}/man/changelog.gz)
    add_custom_command(OUTPUT ${changelog_gz}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${TOVEL_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/doc/changelog > ${changelog_gz}
        DEPENDS ${PROJECT_SOURCE_DIR}/doc/changelog
        COMMENT "Compressing the changelog"
        VERBATIM)
    add_custom_target(tovel_changelog ALL DEPENDS ${changelog_gz})

    install(TARGETS tovel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # The Wayland reader, loaded by the program from ../lib/tovel beside its
    # folder; not executable, as a shared object installed in /usr/lib.
    install(TARGETS tovel_wayland LIBRARY DESTINATION ${TOVEL_MODULE_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    install(FILES ${man_page_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/doc/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

    # The licence's text for the RPM package alone, where it is marked as
    # the licence; the Debian package carries it in its copyright file, and
    # an install of its own would be a second copy there.
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/licenses/tovel
        COMPONENT licence EXCLUDE_FROM_ALL)
    # The changelog for the Debian package alone, which must carry one; an
    # RPM package keeps its history in its header.
    install(FILES ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT changelog EXCLUDE_FROM_ALL)
    # Per generator, at cpack time: which components each package holds.
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_generators.cmake)

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_DESCRIPTION
        "Select files in a file manager and choose Copy; then run tovel in a terminal
in the folder where the copies should go. Every file on the clipboard's file
list is copied there, under its own name when that name is free, otherwise
under the first free stem_N.ext. Nothing is ever overwritten and sources are
never changed.

It reads the file list that GNOME Files, Nemo, Thunar, Caja, PCManFM and
Dolphin leave on the clipboard, through the Wayland data-control protocol or
the X11 CLIPBOARD selection (Xwayland included).")
    # The package ships the program without its debugging information; the
    # build keeps it (RelWithDebInfo) for a debugger.
    set(CPACK_STRIP_FILES ON)

    # Debian: tovel_1.0.0_amd64.deb.
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # Depends is computed from the libraries the program and its module
    # link, by dpkg-shlibdeps in cmake/cpack_generators.cmake: CPack's own
    # computation would also add maintainer scripts that call ldconfig for
    # any shared object below /usr/lib, which a private module does not need.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    get_target_property(module_name tovel_wayland OUTPUT_NAME)
    set(CPACK_TOVEL_LINKED_FILES ${PROJECT_BINARY_DIR}/tovel
        ${PROJECT_BINARY_DIR}/${CMAKE_SHARED_MODULE_PREFIX}${module_name}${CMAKE_SHARED_MODULE_SUFFIX})
    # Control files with the modes Debian's policy asks for.
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

    # Fedora, openSUSE and the others: tovel-1.0.0-1.x86_64.rpm. Requires is
    # computed by rpmbuild from the libraries linked.
    set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
    set(CPACK_RPM_PACKAGE_RELEASE 1)
    set(CPACK_RPM_PACKAGE_LICENSE MIT)
    set(CPACK_RPM_PACKAGE_SUMMARY "Copy the files on the desktop clipboard into the current directory")
    set(CPACK_RPM_PACKAGE_GROUP "Applications/File")
    set(CPACK_RPM_PACKAGE_URL "${CPACK_PACKAGE_HOMEPAGE_URL}")
    set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
    # Installed where it was built for: /usr.
    set(CPACK_PACKAGE_RELOCATABLE OFF)
    set(CPACK_RPM_PACKAGE_AUTOREQPROV yes)
    # The folders the system's own packages (filesystem, man) own are not
    # claimed; tovel's own folders are.
    set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
        /usr/share/man /usr/share/man/man1 /usr/share/licenses)
    set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/tovel/LICENSE")
    # No /usr/lib/.build-id links, which would belong to every package built
    # from the same objects; the module provides no library to others.
    # The Packager tag, as rpmbuild takes it from the macro.
    set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none
%global __provides_exclude_from ^/usr/lib/tovel/
%define packager ${CPACK_PACKAGE_CONTACT}")
endif()

include(CPack)
