# The Debian package of Tavro Manager (CPack, DEB generator) and the desktop integration it
# carries: the launcher on the PATH, the menu entry, the icons, the manual page and the package
# documents. Off by default, so that `cmake --install` of a plain build yields only the
# installation layout; scripts/package turns it on.

option(TAVRO_SYSTEM_INTEGRATION
       "Install the desktop integration under /usr and set up the .deb (cpack -G DEB)" OFF)
if(NOT TAVRO_SYSTEM_INTEGRATION)
  return()
endif()

# Its install rules write under /usr: the test install.layout, which installs into a scratch prefix,
# must not run them.
if(TAVRO_BUILD_TESTS)
  message(FATAL_ERROR "packaging: TAVRO_SYSTEM_INTEGRATION is for package builds; configure with -DTAVRO_BUILD_TESTS=OFF")
endif()

# The launcher symlink, the menu entry and the manual page name this folder.
set(TAVRO_INSTALL_DIR /opt/quorvel/tavro)
if(NOT CMAKE_INSTALL_PREFIX STREQUAL TAVRO_INSTALL_DIR)
  message(FATAL_ERROR "packaging: TAVRO_SYSTEM_INTEGRATION needs CMAKE_INSTALL_PREFIX=${TAVRO_INSTALL_DIR}")
endif()

set(TAVRO_PACKAGE_NAME tavro-manager)
set(TAVRO_DEB_RELEASE 1)
set(TAVRO_DEB_VERSION ${PROJECT_VERSION}-${TAVRO_DEB_RELEASE})
set(TAVRO_MAINTAINER "Quorvel Tavro team <tavro@quorvel.example>")

set(PKG_SRC ${CMAKE_CURRENT_LIST_DIR})
set(PKG_OUT ${CMAKE_BINARY_DIR}/packaging)
set(TAVRO_SYSTEM_SHARE /usr/share)
set(TAVRO_DOC_DIR ${TAVRO_SYSTEM_SHARE}/doc/${TAVRO_PACKAGE_NAME})
file(MAKE_DIRECTORY ${PKG_OUT})

find_program(TAVRO_GZIP NAMES gzip REQUIRED)
find_program(TAVRO_DESKTOP_FILE_VALIDATE NAMES desktop-file-validate REQUIRED
             DOC "menu entry checker (Debian package desktop-file-utils)")

# --- the changelog's latest entry must be this version ----------------------------------

file(STRINGS ${PKG_SRC}/changelog _tavro_changelog_head LIMIT_COUNT 1)
if(NOT _tavro_changelog_head MATCHES "^${TAVRO_PACKAGE_NAME} \\(${TAVRO_DEB_VERSION}\\) ")
  message(FATAL_ERROR "packaging: the latest entry of packaging/changelog is not ${TAVRO_DEB_VERSION}: ${_tavro_changelog_head}")
endif()

# --- generated files --------------------------------------------------------------------

set(INTEGRATION_FILES "")

# gzip -9n: best compression, no name or time stamp in the header (reproducible; lintian).
function(tavro_gzip source output)
  get_filename_component(_name ${output} NAME_WLE)
  set(_plain ${PKG_OUT}/gz/${_name})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PKG_OUT}/gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${_plain}
    COMMAND ${TAVRO_GZIP} -9nf ${_plain}
    COMMAND ${CMAKE_COMMAND} -E rename ${_plain}.gz ${output}
    DEPENDS ${source} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Compressing ${_name}"
    VERBATIM)
endfunction()

# Manual page, with the version filled in.
configure_file(${PKG_SRC}/tavro-manager.1.in ${PKG_OUT}/tavro-manager.1 @ONLY)
tavro_gzip(${PKG_OUT}/tavro-manager.1 ${PKG_OUT}/tavro-manager.1.gz)
list(APPEND INTEGRATION_FILES ${PKG_OUT}/tavro-manager.1.gz)

tavro_gzip(${PKG_SRC}/changelog ${PKG_OUT}/changelog.Debian.gz)
list(APPEND INTEGRATION_FILES ${PKG_OUT}/changelog.Debian.gz)

# The menu entry is checked at build time.
set(DESKTOP_FILE ${PKG_SRC}/tavro-manager.desktop)
add_custom_command(
  OUTPUT ${PKG_OUT}/desktop-file.checked
  COMMAND ${TAVRO_DESKTOP_FILE_VALIDATE} ${DESKTOP_FILE}
  COMMAND ${CMAKE_COMMAND} -E touch ${PKG_OUT}/desktop-file.checked
  DEPENDS ${DESKTOP_FILE}
  COMMENT "Validating tavro-manager.desktop"
  VERBATIM)
list(APPEND INTEGRATION_FILES ${PKG_OUT}/desktop-file.checked)

# The software centre entry (AppStream), its release taken from the changelog's latest entry, and
# the screenshot it shows, made by `scripts/demo --screenshot`. It is checked at build time.
find_program(TAVRO_APPSTREAMCLI NAMES appstreamcli REQUIRED DOC "AppStream checker (Debian package appstream)")
set(TAVRO_METAINFO_ID com.quorvel.tavro_manager)
set(METAINFO_FILE ${PKG_OUT}/${TAVRO_METAINFO_ID}.metainfo.xml)
set(TAVRO_SCREENSHOT_NAME token.png)
set(SCREENSHOT_FILE ${PKG_SRC}/screenshots/${TAVRO_SCREENSHOT_NAME})
set(TAVRO_SCREENSHOT_DIR ${TAVRO_SYSTEM_SHARE}/${TAVRO_PACKAGE_NAME}/screenshots)
set(TAVRO_SCREENSHOT_PATH ${TAVRO_SCREENSHOT_DIR}/${TAVRO_SCREENSHOT_NAME})
# The PNG's size from its header.
file(READ ${SCREENSHOT_FILE} _tavro_png_size OFFSET 16 LIMIT 8 HEX)
string(SUBSTRING ${_tavro_png_size} 0 8 _tavro_png_width)
string(SUBSTRING ${_tavro_png_size} 8 8 _tavro_png_height)
math(EXPR TAVRO_SCREENSHOT_WIDTH "0x${_tavro_png_width}")
math(EXPR TAVRO_SCREENSHOT_HEIGHT "0x${_tavro_png_height}")
# The release: "pkg (1.0.0-1) ..." and the trailer " -- name <mail>  Mon, 14 Dec 2026 ...".
string(REGEX REPLACE "^[^(]*\\(([^-)]*).*" "\\1" TAVRO_RELEASE_VERSION "${_tavro_changelog_head}")
file(STRINGS ${PKG_SRC}/changelog _tavro_changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT _tavro_changelog_trailer MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging: no date in the changelog's latest entry: ${_tavro_changelog_trailer}")
endif()
set(_tavro_day ${CMAKE_MATCH_1})
set(_tavro_year ${CMAKE_MATCH_3})
set(_tavro_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND _tavro_months ${CMAKE_MATCH_2} _tavro_month)
math(EXPR _tavro_month "${_tavro_month} + 1" OUTPUT_FORMAT DECIMAL)
if(_tavro_month LESS 10)
  set(_tavro_month 0${_tavro_month})
endif()
if(_tavro_day LESS 10)
  set(_tavro_day 0${_tavro_day})
endif()
set(TAVRO_RELEASE_DATE ${_tavro_year}-${_tavro_month}-${_tavro_day})
configure_file(${PKG_SRC}/${TAVRO_METAINFO_ID}.metainfo.xml.in ${METAINFO_FILE} @ONLY)
add_custom_command(
  OUTPUT ${PKG_OUT}/metainfo.checked
  COMMAND ${TAVRO_APPSTREAMCLI} validate --no-net ${METAINFO_FILE}
  COMMAND ${CMAKE_COMMAND} -E touch ${PKG_OUT}/metainfo.checked
  DEPENDS ${METAINFO_FILE}
  COMMENT "Validating ${TAVRO_METAINFO_ID}.metainfo.xml"
  VERBATIM)
list(APPEND INTEGRATION_FILES ${PKG_OUT}/metainfo.checked)

# Theme icons from the window icon's art: 16 and 32 px have drawings of their own pixel grids,
# the larger sizes come from the main drawing, which is also the scalable icon.
set(ART_DIR ${PROJECT_SOURCE_DIR}/res/art)
set(ICON_SIZES 16 32 48 64 128 256)
foreach(size IN LISTS ICON_SIZES)
  if(EXISTS ${ART_DIR}/tavro_favico_${size}.svg)
    set(svg ${ART_DIR}/tavro_favico_${size}.svg)
  else()
    set(svg ${ART_DIR}/tavro_favico.svg)
  endif()
  set(png ${PKG_OUT}/icons/${size}x${size}/${TAVRO_PACKAGE_NAME}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PKG_OUT}/icons/${size}x${size}
    COMMAND ${TAVRO_RSVG_CONVERT} --width=${size} --height=${size} --format=png --output=${png} ${svg}
    DEPENDS ${svg} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Rasterising the ${size}x${size} theme icon"
    VERBATIM)
  list(APPEND INTEGRATION_FILES ${png})
  install(FILES ${png} DESTINATION ${TAVRO_SYSTEM_SHARE}/icons/hicolor/${size}x${size}/apps)
endforeach()

add_custom_target(system_integration ALL DEPENDS ${INTEGRATION_FILES}
  SOURCES ${PKG_SRC}/tavro-manager.desktop ${PKG_SRC}/${TAVRO_METAINFO_ID}.metainfo.xml.in ${PKG_SRC}/tavro-manager.1.in ${PKG_SRC}/changelog
          ${PKG_SRC}/copyright ${PKG_SRC}/lintian-overrides)

# The launcher on the PATH: an absolute link (it crosses top-level folders); the launcher
# resolves its own real path to find the installation folder.
file(CREATE_LINK ${TAVRO_INSTALL_DIR}/bin/tavro-manager ${PKG_OUT}/tavro-manager SYMBOLIC)

# --- install rules (absolute: outside the installation folder) ----------------------------

install(FILES ${PKG_OUT}/tavro-manager DESTINATION /usr/bin)
install(FILES ${DESKTOP_FILE} DESTINATION ${TAVRO_SYSTEM_SHARE}/applications)
install(FILES ${METAINFO_FILE} DESTINATION ${TAVRO_SYSTEM_SHARE}/metainfo)
install(FILES ${SCREENSHOT_FILE} DESTINATION ${TAVRO_SCREENSHOT_DIR})
install(FILES ${ART_DIR}/tavro_favico.svg DESTINATION ${TAVRO_SYSTEM_SHARE}/icons/hicolor/scalable/apps
        RENAME ${TAVRO_PACKAGE_NAME}.svg)
install(FILES ${PKG_OUT}/tavro-manager.1.gz DESTINATION ${TAVRO_SYSTEM_SHARE}/man/man1)
install(FILES ${PKG_SRC}/copyright ${PKG_OUT}/changelog.Debian.gz DESTINATION ${TAVRO_DOC_DIR})
install(FILES ${PKG_SRC}/lintian-overrides DESTINATION ${TAVRO_SYSTEM_SHARE}/lintian/overrides
        RENAME ${TAVRO_PACKAGE_NAME})

# The installed program without symbols, as Debian ships binaries (what dh_strip does).
# This rule follows the installation layout's, so the program is in place.
if(NOT CMAKE_STRIP)
  message(FATAL_ERROR "packaging: no strip program found")
endif()
install(CODE "
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note --strip-unneeded
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/TavroManager\"
                  RESULT_VARIABLE _tavro_strip_rc)
  if(NOT _tavro_strip_rc EQUAL 0)
    message(FATAL_ERROR \"stripping TavroManager failed: \${_tavro_strip_rc}\")
  endif()
")

# --- the .deb ---------------------------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TAVRO_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR Quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TAVRO_MAINTAINER})
# The layout goes to the installation folder, the desktop integration to its absolute places:
# CPack installs into its staging folder through DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${TAVRO_INSTALL_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX ${TAVRO_INSTALL_DIR})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "manager for the holder of a Quorvel smart card")
set(CPACK_PACKAGE_DESCRIPTION
"Tavro Manager is a desktop tool with which the holder or administrator of a
smart card looks after the card through the card maker's PKCS#11 module:
readers and the token's identity, PIN change and unlock, token
re-initialisation, and the keys and certificates on the card.

The PKCS#11 module libtlxcryptoki.so is not part of this package: put it
in /opt/quorvel/tavro/DLLs. Readers are reached through the PC/SC service.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAVRO_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAVRO_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS pcscd)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
