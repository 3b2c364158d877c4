# What an installation holds, and the Debian package made from it (cpack -G DEB,
# or scripts/package.sh). Everything lands under CMAKE_INSTALL_PREFIX (/usr):
#   bin/quenvale, bin/quenvale-gui          the programs, side by side
#   share/quenvale/                         the window icon, the example report and template
#   share/applications, share/metainfo, share/icons/hicolor
#                                           the desktop entry, its AppStream data, the icon
#   share/man/man1                          quenvale(1), and quenvale-gui(1) pointing to it
#   share/bash-completion/completions       completion of the options
#   share/doc/quenvale                      copyright and changelog

set(QV_APP_ID "org.quenvale.Quenvale")
set(QV_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(QV_PACKAGE_BUILD_DIR ${PROJECT_BINARY_DIR}/packaging)

install(TARGETS quenvale RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET quenvale-gui)
  install(TARGETS quenvale-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The data folder: what the build keeps in resources/ beside the program.
set(QV_DATA_DEST ${CMAKE_INSTALL_DATADIR}/quenvale)
install(FILES ${PROJECT_SOURCE_DIR}/resources/QV_Icon.ico DESTINATION ${QV_DATA_DEST})
install(FILES ${PROJECT_SOURCE_DIR}/examples/demo.OUT ${PROJECT_SOURCE_DIR}/examples/demo-template.vsdx
        DESTINATION ${QV_DATA_DEST}/examples)

# Desktop entry (opens the start screen), AppStream metadata and the icon in each size.
install(FILES ${QV_PACKAGING_DIR}/${QV_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${QV_PACKAGING_DIR}/${QV_APP_ID}.metainfo.xml.in ${QV_PACKAGE_BUILD_DIR}/${QV_APP_ID}.metainfo.xml @ONLY)
install(FILES ${QV_PACKAGE_BUILD_DIR}/${QV_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 256)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/hicolor/${size}x${size}/quenvale.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

install(FILES ${QV_PACKAGING_DIR}/quenvale.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quenvale)

set(CPACK_PACKAGE_CONTACT "Quenvale maintainers <maintainers@users.noreply.c-seed-6fa4d2c2.example>")
execute_process(COMMAND date -u -R -d "${QV_RELEASE_DATE} 12:00" OUTPUT_VARIABLE QV_RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${QV_PACKAGING_DIR}/changelog.in ${QV_PACKAGE_BUILD_DIR}/changelog @ONLY)

# Manual pages and the changelog go compressed, without a time stamp in the gzip header.
find_program(QV_GZIP gzip REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/docs/quenvale.1.in ${QV_PACKAGE_BUILD_DIR}/quenvale.1 @ONLY)
file(CONFIGURE OUTPUT ${QV_PACKAGE_BUILD_DIR}/quenvale-gui.1 CONTENT ".so man1/quenvale.1\n")
set(QV_MANUAL_PAGES ${QV_PACKAGE_BUILD_DIR}/quenvale.1.gz ${QV_PACKAGE_BUILD_DIR}/quenvale-gui.1.gz)
foreach(name quenvale.1 quenvale-gui.1 changelog)
  add_custom_command(OUTPUT ${QV_PACKAGE_BUILD_DIR}/${name}.gz
    COMMAND ${QV_GZIP} -9 -n -f -k ${QV_PACKAGE_BUILD_DIR}/${name}
    DEPENDS ${QV_PACKAGE_BUILD_DIR}/${name} VERBATIM)
endforeach()
add_custom_target(qv_package_files ALL
  DEPENDS ${QV_MANUAL_PAGES} ${QV_PACKAGE_BUILD_DIR}/changelog.gz)
install(FILES ${QV_MANUAL_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QV_PACKAGING_DIR}/copyright ${QV_PACKAGE_BUILD_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quenvale")
set(CPACK_PACKAGE_VENDOR "Quenvale maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "post-processor for Subway Environment Simulation (SES) reports")
set(CPACK_PACKAGE_DESCRIPTION
  "Quenvale reads the text reports of SES (Subway Environment Simulation) runs
into result tables and writes a formatted Excel results workbook, an HDF5
result store, route and chart workbooks and a diagram of the tunnel network
filled with the results at one simulation time, optionally converting between
IP and SI units. Over several runs it builds a summary, a comparison of two
runs and the mean, maximum and minimum of several runs. It can run SES on
input files first, one file in a window or many in a pool of worker
processes, or as Slurm job arrays on a cluster, and it writes SES input files
from an input workbook.
.
The desktop windows are in quenvale-gui; quenvale runs without any window
on servers and cluster nodes.")
set(CPACK_RESOURCE_FILE_LICENSE ${QV_PACKAGING_DIR}/copyright)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "science")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Dependencies from the shared libraries the programs actually link, and the
# workbook library, which they load with the first workbook.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(QV_XLSXWRITER_REAL_FILE)
  execute_process(COMMAND dpkg-query -S ${QV_XLSXWRITER_REAL_FILE} OUTPUT_VARIABLE QV_XLSXWRITER_OWNER
                  RESULT_VARIABLE QV_XLSXWRITER_OWNED ERROR_QUIET)
  string(REGEX MATCH "^[^:,]+" QV_XLSXWRITER_PACKAGE "${QV_XLSXWRITER_OWNER}")
  if(NOT QV_XLSXWRITER_OWNED EQUAL 0 OR NOT QV_XLSXWRITER_PACKAGE)
    message(FATAL_ERROR "No Debian package holds ${QV_XLSXWRITER_REAL_FILE}, the workbook library")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS ${QV_XLSXWRITER_PACKAGE})
endif()
# The exports only (diagrams and charts to PDF/PNG/SVG through LibreOffice, pages through
# poppler) and the benchmark mode's CPU profiler, loaded when a benchmark starts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libreoffice-draw-nogui | libreoffice-draw, libreoffice-calc-nogui | libreoffice-calc, poppler-utils, libgoogle-perftools4")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "slurm-client")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
