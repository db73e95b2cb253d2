# Where `cmake --install` puts the program and its desktop files, and the
# Debian package CPack builds from the same rules.
include(GNUInstallDirs)

set(MORAVEL_APP_ID org.tarnwick.Moravel)

# The viewer looks for moravel-decode in its own folder, so the helper goes
# beside it.
foreach(target moravel moravel-decode moravel-exif moravel-frames)
  if(TARGET ${target})
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The manual, where the help launcher looks when there is none beside the
# program. Not under share/doc: minimal Debian systems leave that folder out
# of every package they install.
install(FILES ${PROJECT_SOURCE_DIR}/assets/help/Moravel.html ${PROJECT_SOURCE_DIR}/assets/help/manual.css
        DESTINATION ${CMAKE_INSTALL_DATADIR}/moravel)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/help/images
        DESTINATION ${CMAKE_INSTALL_DATADIR}/moravel FILES_MATCHING PATTERN "*.png")

install(FILES ${PROJECT_SOURCE_DIR}/assets/desktop/${MORAVEL_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/assets/desktop/${MORAVEL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 22 24 32 48 64 96)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/hicolor/${size}x${size}/moravel.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
# Man pages and the changelog go in compressed, as Debian wants them: gzip
# at its best, without the name and time in the header, so a rebuild gives
# the same bytes.
find_program(MORAVEL_GZIP gzip REQUIRED)
set(MORAVEL_COMPRESSED_DIR ${PROJECT_BINARY_DIR}/compressed)
set(MORAVEL_MAN_PAGES moravel moravel-decode moravel-exif moravel-frames)
set(MORAVEL_COMPRESSED_FILES "")
function(moravel_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "\"$1\" -9n -c \"$2\" >\"$3\"" sh ${MORAVEL_GZIP} ${source} ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
  set(MORAVEL_COMPRESSED_FILES ${MORAVEL_COMPRESSED_FILES} ${output} PARENT_SCOPE)
endfunction()
foreach(page ${MORAVEL_MAN_PAGES})
  moravel_gzip(${PROJECT_SOURCE_DIR}/assets/man/${page}.1 ${MORAVEL_COMPRESSED_DIR}/${page}.1.gz)
  install(FILES ${MORAVEL_COMPRESSED_DIR}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
moravel_gzip(${PROJECT_SOURCE_DIR}/assets/debian/changelog ${MORAVEL_COMPRESSED_DIR}/changelog.gz)
add_custom_target(moravel-compressed ALL DEPENDS ${MORAVEL_COMPRESSED_FILES})

# The package's copyright and changelog where Debian keeps them, and the
# lintian overrides, each with the reason for it, where lintian reads them.
set(MORAVEL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/moravel)
install(FILES ${PROJECT_SOURCE_DIR}/assets/debian/copyright
              ${MORAVEL_COMPRESSED_DIR}/changelog.gz
        DESTINATION ${MORAVEL_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/assets/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME moravel)

# The changelog's newest entry and the man pages name the version being
# built; a new version without them would ship pages and a changelog that
# say otherwise.
file(STRINGS ${PROJECT_SOURCE_DIR}/assets/debian/changelog MORAVEL_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT MORAVEL_CHANGELOG_TOP MATCHES "^moravel \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "assets/debian/changelog starts with '${MORAVEL_CHANGELOG_TOP}', "
                      "not an entry for moravel ${PROJECT_VERSION}")
endif()
foreach(page ${MORAVEL_MAN_PAGES})
  file(STRINGS ${PROJECT_SOURCE_DIR}/assets/man/${page}.1 MORAVEL_PAGE_TH REGEX "^\\.TH ")
  if(NOT MORAVEL_PAGE_TH MATCHES "\"Moravel ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "assets/man/${page}.1 has '${MORAVEL_PAGE_TH}', not Moravel ${PROJECT_VERSION}")
  endif()
endforeach()

set(CPACK_PACKAGE_NAME moravel)
set(CPACK_PACKAGE_VENDOR "Tarnwick Software")
set(CPACK_PACKAGE_CONTACT "Tarnwick Software <moravel@tarnwick.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "picture viewer and slide show with transitions")
set(CPACK_PACKAGE_DESCRIPTION
    "Moravel shows a picture fitted to a black window and steps through the\n"
    "pictures of its folder with the keys or the popup menu, or as a slide\n"
    "show with transitions. It turns pictures, saves them in another type,\n"
    "shows them on the whole screen and lays the camera's EXIF data over them.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
# CPack's strip keeps the compiler's .comment notes; dh_strip takes them out.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/StripComments.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.tarnwick.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Plugins loaded at run time, which shlibdeps cannot see: Qt's TIFF and WBMP
# readers, and ImageMagick's WMF reader used by the helper; and xdg-open,
# which hands the manual to the user's browser. The helper's other decoders
# (libheif with its HEVC and AV1 decoders built in, libavif with dav1d,
# libjxl, libwebp, LibRaw, TurboJPEG) are linked, so shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins, libmagickcore-6.q16-6-extra, xdg-utils")
# Qt's Wayland platform plugin: without it Qt falls back to X11 through
# XWayland, where transitions are paced by a timer instead of the
# compositor's frames.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
include(CPack)
