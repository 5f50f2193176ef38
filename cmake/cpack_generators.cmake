# Read by cpack once for each generator. The RPM package holds the licence's
# own file as well, the Debian package its changelog; the others hold the
# default component only.
list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 tovel_build_dir)
if(CPACK_GENERATOR STREQUAL "RPM")
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${tovel_build_dir}" tovel licence /)
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${tovel_build_dir}" tovel changelog /)
    # Depends, from the libraries that the program and its module link, as
    # CPack would compute it (dpkg-shlibdeps wants a debian/control in the
    # folder it runs in).
    set(shlibdeps_dir "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps")
    file(MAKE_DIRECTORY "${shlibdeps_dir}/debian")
    file(WRITE "${shlibdeps_dir}/debian/control" "")
    execute_process(COMMAND dpkg-shlibdeps -O ${CPACK_TOVEL_LINKED_FILES}
        WORKING_DIRECTORY "${shlibdeps_dir}"
        OUTPUT_VARIABLE shlibdeps_output
        ERROR_VARIABLE shlibdeps_error
        RESULT_VARIABLE shlibdeps_result
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REMOVE_RECURSE "${shlibdeps_dir}")
    if(NOT shlibdeps_result EQUAL 0 OR NOT shlibdeps_output MATCHES "^shlibs:Depends=(.+)$")
        message(FATAL_ERROR "dpkg-shlibdeps failed (${shlibdeps_result}): ${shlibdeps_error}")
    endif()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
