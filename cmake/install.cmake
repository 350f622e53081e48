# cmake --install: what a program of one's own needs, under the prefix. Its libraries, the
# headers a body includes, the stabs writer built for this machine, the toolchain file of this
# platform and the package configuration that offers divisione_add_program:
#   lib/                          libdivrt.a, libdivisione_{platform,start,helpers}.a
#   include/divisione/            core/system.h, textio/textrec.h and what they include
#   bin/divisione-stabsgen
#   share/divisione/cmake/        divisioneConfig.cmake, toolchain.cmake, ...
#   share/divisione/tools/        wine-run.sh, the toolchain's emulator (Windows)
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)
set(DIVISIONE_CMAKE_DIR ${CMAKE_INSTALL_DATADIR}/divisione/cmake)

install(TARGETS divrt platform start helpers EXPORT divisioneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT divisioneTargets NAMESPACE divisione:: DESTINATION ${DIVISIONE_CMAKE_DIR})

# What a body includes, and what the module table of program/modules.cpp includes, so that a
# program may bring a table of its own.
foreach(header core/system.h textio/shortstring.h textio/textrec.h platform/platform.h
    diagnostics/lineinfo.h diagnostics/exeinfo.h diagnostics/binfile.h)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/divisione/${folder})
endforeach()

install(PROGRAMS ${STABSGEN} DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME divisione-stabsgen)
# The toolchain file finds its emulator at ../tools/wine-run.sh, as it does in this tree.
install(FILES ${CMAKE_TOOLCHAIN_FILE} DESTINATION ${DIVISIONE_CMAKE_DIR} RENAME toolchain.cmake)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  install(PROGRAMS ${CMAKE_CROSSCOMPILING_EMULATOR}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/divisione/tools)
endif()

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/divisioneConfig.cmake.in
  ${CMAKE_BINARY_DIR}/divisioneConfig.cmake
  INSTALL_DESTINATION ${DIVISIONE_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_BINDIR)
# The configuration checks the platform itself, with a message that names the toolchain file.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/divisioneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/divisioneConfig.cmake
  ${CMAKE_BINARY_DIR}/divisioneConfigVersion.cmake ${CMAKE_SOURCE_DIR}/cmake/divisione_program.cmake
  DESTINATION ${DIVISIONE_CMAKE_DIR})

# Inside this tree find_package(divisione) finds the targets and the function already there.
file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/divisioneConfig.cmake
  "# divisione inside its own tree: the targets and divisione_add_program are defined.\n")
file(COPY ${CMAKE_BINARY_DIR}/divisioneConfigVersion.cmake
  DESTINATION ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR})
