# Read by cpack once for each generator. The RPM package holds the licence's
# own file as well; the others hold the default component only.
if(CPACK_GENERATOR STREQUAL "RPM")
    list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 tovel_build_dir)
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${tovel_build_dir}" tovel licence /)
endif()
