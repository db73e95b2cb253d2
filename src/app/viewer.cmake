# The viewer: main window, About and File Associations windows, entry.
add_library(moravel_viewer STATIC
  SlideMain.cpp SlideMain.h
  Commands.cpp
  FullDisplay.cpp
  OptionsTarget.cpp
  OpenDialog.cpp
  ExifOverlay.cpp
  uAbout.cpp uAbout.h
  uAssociate.h
  moravel.qrc)
target_include_directories(moravel_viewer PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(moravel_viewer PUBLIC moravel_options moravel_exif moravel_widgets moravel_help moravel_core moravel_common Qt6::Widgets)

add_executable(moravel main.cpp)
target_link_libraries(moravel PRIVATE moravel_viewer)
target_link_libraries(moravel PRIVATE moravel_shell_dbus moravel_screensaver)
# The one version string: the project's, shown in the About window.
target_compile_definitions(moravel_viewer PRIVATE MORAVEL_VERSION="${PROJECT_VERSION}")
