# The picture view with its image I/O and processing, and the error report.
add_library(moravel_platform STATIC
  PictureView.cpp PictureView.h
  PictureIO.cpp PictureIO.h
  PictureCache.cpp PictureCache.h
  PictureProc.cpp PictureProc.h
  SavePictureDialog.cpp SavePictureDialog.h
  ErrorReport.cpp ErrorReport.h
  FileDrop.cpp FileDrop.h
  OverlayLabel.cpp OverlayLabel.h)
target_include_directories(moravel_platform PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(moravel_platform PUBLIC moravel_codecs moravel_transitions moravel_errors moravel_common Qt6::Widgets)

# The colour button (the Options dialog's background colour choice).
add_library(moravel_colorbutton STATIC ColorButton.cpp ColorButton.h)
target_include_directories(moravel_colorbutton PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(moravel_colorbutton PUBLIC moravel_common Qt6::Widgets)
