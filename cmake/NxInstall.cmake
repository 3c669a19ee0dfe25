# Install rules: the three libraries with their sonames, the public headers
# (in <includedir>/norvex), the tools with their manual pages, a pkg-config
# file per library and a CMake package:
#
#   find_package(Norvex 1 REQUIRED)
#   target_link_libraries(app PRIVATE Norvex::nxsql)   # brings Norvex::nxcore
#
# Every installed path is relative to the prefix, so `cmake --install
# --prefix <dir>` and the Debian package's /usr both work from one build.
include(CMakePackageConfigHelpers)

set(NX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/norvex)
set(NX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Norvex)
set(NX_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# name;public header;pkg-config Requires;summary
set(nx_installed_libs
  "nxcore|engine/include/nxcore.h||the Norvex storage and query engine"
  "nxsql|sql/include/nxsql.h|nxcore|the Norvex SQL library"
  "nxclient|client/include/nxclient.h||the Norvex client of a remote SQL server")

# pkg-config finds the prefix from where the .pc file lies.
file(RELATIVE_PATH nx_pc_to_prefix /nxroot/${NX_INSTALL_PKGCONFIGDIR} /nxroot)
string(REGEX REPLACE "/$" "" nx_pc_to_prefix "${nx_pc_to_prefix}")

set(nx_lib_targets "")
foreach(entry ${nx_installed_libs})
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 lib)
  list(GET entry 1 header)
  list(GET entry 2 requires)
  list(GET entry 3 summary)
  if(NOT TARGET ${lib})
    continue()
  endif()
  list(APPEND nx_lib_targets ${lib})
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${NX_INSTALL_INCLUDEDIR}>)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${NX_INSTALL_INCLUDEDIR}
          COMPONENT Development)
  set(NX_PC_NAME ${lib})
  set(NX_PC_SUMMARY "${summary}")
  set(NX_PC_REQUIRES "${requires}")
  set(NX_PC_PREFIX "\${pcfiledir}/${nx_pc_to_prefix}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/norvex.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc
                 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc DESTINATION ${NX_INSTALL_PKGCONFIGDIR}
          COMPONENT Development)
endforeach()

# nxsql.h includes nxcore.h and programs of the SQL library call the engine
# too, so Norvex::nxsql brings Norvex::nxcore.
if(TARGET nxsql)
  target_link_libraries(nxsql INTERFACE nxcore)
endif()

install(TARGETS ${nx_lib_targets} EXPORT NorvexTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
                NAMELINK_COMPONENT Development)
install(EXPORT NorvexTargets NAMESPACE Norvex:: DESTINATION ${NX_INSTALL_CMAKEDIR}
        COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/NorvexConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/NorvexConfig.cmake
                              INSTALL_DESTINATION ${NX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/NorvexConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/NorvexConfig.cmake ${PROJECT_BINARY_DIR}/NorvexConfigVersion.cmake
        DESTINATION ${NX_INSTALL_CMAKEDIR} COMPONENT Development)

# Tools find the libraries beside them in an installed tree as well as in /usr.
foreach(tool nxinfo nxsh)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/${tool}/${tool}.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tools)
  endif()
endforeach()

# The desk program and its menu entry, once it is built.
if(TARGET garagedesk AND EXISTS ${PROJECT_SOURCE_DIR}/desk/garagedesk.desktop)
  set_target_properties(garagedesk PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS garagedesk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Desk)
  install(FILES ${PROJECT_SOURCE_DIR}/desk/garagedesk.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT Desk)
endif()
