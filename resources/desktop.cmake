# The desktop side of Rillview: the icon rendered to its PNG sizes (the windows show the same
# pictures), the desktop entry, the AppStream metainfo, the MIME package, the manual page and the
# licence; their install rules through GNUInstallDirs; and the Debian package through CPack.
# Included from the top-level CMakeLists.txt once the rillview target exists.

# The release that the version block names: the metainfo, the manual page and the changelog.
set(RILLVIEW_RELEASE_DATE "2026-12-16")
set(RILLVIEW_MAINTAINER "ORBENTA <support@${RILLVIEW_SERVICE_HOST}>")
set(RILLVIEW_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(desktop_out ${CMAKE_BINARY_DIR}/desktop)
set(desktop_src ${CMAKE_CURRENT_LIST_DIR})

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(GZIP_PROGRAM gzip REQUIRED)

# --- The icon -------------------------------------------------------------------------------

set(icon_svg ${desktop_src}/${RILLVIEW_APPLICATION_ID}.svg)
set(icon_root ${CMAKE_BINARY_DIR}/icons)
set(icon_sizes 16 22 24 32 48 64 128 256)
set(icon_pngs "")
foreach(size ${icon_sizes})
  set(folder ${icon_root}/hicolor/${size}x${size}/apps)
  set(png ${folder}/${RILLVIEW_APPLICATION_ID}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --format=png --output=${png}
            ${icon_svg}
    DEPENDS ${icon_svg}
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  list(APPEND icon_pngs ${png})
endforeach()
# Built into the program, which is what renders them; the install rules below take them from
# there. Only this one target names them, so no two rules ever write the same file at once.
qt_add_resources(rillview_ui rillview_icons PREFIX /icons BASE ${icon_root} FILES ${icon_pngs})

# --- Texts made from templates --------------------------------------------------------------

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -R -d ${RILLVIEW_RELEASE_DATE}
  OUTPUT_VARIABLE RILLVIEW_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)

# The Debian copyright file carries the licence's own notice and text.
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE licence_lines)
set(RILLVIEW_COPYRIGHT "")
set(RILLVIEW_LICENSE_TEXT "")
set(licence_started OFF)
foreach(line IN LISTS licence_lines)
  if(line MATCHES "^Copyright \\(c\\) (.+)$")
    set(RILLVIEW_COPYRIGHT ${CMAKE_MATCH_1})
    set(licence_started ON)
  elseif(licence_started)
    if(line STREQUAL "")
      if(NOT RILLVIEW_LICENSE_TEXT STREQUAL "")
        string(APPEND RILLVIEW_LICENSE_TEXT " .\n")
      endif()
    else()
      string(APPEND RILLVIEW_LICENSE_TEXT " ${line}\n")
    endif()
  endif()
endforeach()
if(RILLVIEW_COPYRIGHT STREQUAL "")
  message(FATAL_ERROR "LICENSE has no \"Copyright (c) ...\" line for the package's copyright file")
endif()
string(STRIP "${RILLVIEW_LICENSE_TEXT}" RILLVIEW_LICENSE_TEXT)
set(RILLVIEW_LICENSE_TEXT " ${RILLVIEW_LICENSE_TEXT}")

configure_file(${desktop_src}/${RILLVIEW_APPLICATION_ID}.metainfo.xml.in
               ${desktop_out}/${RILLVIEW_APPLICATION_ID}.metainfo.xml @ONLY)
configure_file(${desktop_src}/copyright.in ${desktop_out}/copyright @ONLY)
configure_file(${desktop_src}/rillview.1.in ${desktop_out}/rillview.1 @ONLY)
configure_file(${desktop_src}/changelog.in ${desktop_out}/changelog @ONLY)

# Manual pages and changelogs are installed compressed, without a time stamp.
set(compressed "")
foreach(name rillview.1 changelog)
  add_custom_command(
    OUTPUT ${desktop_out}/${name}.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -f -k ${desktop_out}/${name}
    DEPENDS ${desktop_out}/${name}
    COMMENT "Compressing ${name}"
    VERBATIM)
  list(APPEND compressed ${desktop_out}/${name}.gz)
endforeach()
add_custom_target(desktop_files ALL DEPENDS ${compressed})

# --- Install rules --------------------------------------------------------------------------

install(TARGETS rillview RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${desktop_src}/${RILLVIEW_APPLICATION_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${desktop_out}/${RILLVIEW_APPLICATION_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
install(FILES ${desktop_src}/${RILLVIEW_APPLICATION_ID}.mime.xml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/mime/packages
        RENAME ${RILLVIEW_APPLICATION_ID}.xml)
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
foreach(size ${icon_sizes})
  install(FILES ${icon_root}/hicolor/${size}x${size}/apps/${RILLVIEW_APPLICATION_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${desktop_out}/rillview.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The About window looks for license.txt beside the program, then here.
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME license.txt)
install(FILES ${desktop_out}/copyright ${desktop_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# --- The Debian package (make package) ------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${RILLVIEW_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ORBENTA)
set(CPACK_PACKAGE_CONTACT ${RILLVIEW_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer and analyser for log files of any size")
set(CPACK_PACKAGE_DESCRIPTION
    "Rillview opens a log file of any size at once: it counts the lines in one pass,
shows them in a list and reads only the rows that are shown. It reads raw bytes
or ANSI, ASCII, UTF-7, UTF-8 and UTF-16 text, searches with or without case,
saves and copies the lines found, splits web server access logs and Windows
event logs (.evtx) into columns and counts the values of a column.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${RILLVIEW_SERVICE_HOST}/")
# Dependencies come from the libraries the program links. The Qt platform plugins are loaded at
# run time, so dpkg-shlibdeps cannot see them, and without one no window opens.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# lintian checks every package made; an error fails the packaging.
set(CPACK_POST_BUILD_SCRIPTS ${desktop_src}/lintian.cmake)
include(CPack)
