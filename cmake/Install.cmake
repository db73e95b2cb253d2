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
install(FILES ${PROJECT_SOURCE_DIR}/assets/man/moravel.1
              ${PROJECT_SOURCE_DIR}/assets/man/moravel-exif.1
              ${PROJECT_SOURCE_DIR}/assets/man/moravel-frames.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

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
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.tarnwick.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Plugins loaded at run time, which shlibdeps cannot see: Qt's TIFF and WBMP
# readers, and ImageMagick's WMF reader used by the helper; and xdg-open,
# which hands the manual to the user's browser. The helper's other decoders
# (libheif with its HEVC and AV1 decoders built in, libjxl, libwebp, LibRaw,
# TurboJPEG) are linked, so shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins, libmagickcore-6.q16-6-extra, xdg-utils")
# Qt's Wayland platform plugin: without it Qt falls back to X11 through
# XWayland, where transitions are paced by a timer instead of the
# compositor's frames.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
include(CPack)
