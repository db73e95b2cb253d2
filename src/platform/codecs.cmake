# Decoders, writers and pixel processing on QImage (no widgets).
find_package(libjpeg-turbo REQUIRED)
find_package(PkgConfig REQUIRED)
# ImageMagick writes the formats Qt has no writer for (our own pixels only).
pkg_check_modules(MAGICKPP REQUIRED IMPORTED_TARGET Magick++-im6.q16)

add_library(moravel_codecs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PictureCodecs.cpp ${CMAKE_CURRENT_LIST_DIR}/PictureCodecs.h
  ${CMAKE_CURRENT_LIST_DIR}/PictureWriters.cpp ${CMAKE_CURRENT_LIST_DIR}/PictureWriters.h
  ${CMAKE_CURRENT_LIST_DIR}/MappedFile.cpp ${CMAKE_CURRENT_LIST_DIR}/MappedFile.h
  ${CMAKE_CURRENT_LIST_DIR}/PictureRotate.cpp ${CMAKE_CURRENT_LIST_DIR}/PictureRotate.h
  ${CMAKE_CURRENT_LIST_DIR}/IsolatedDecoder.cpp ${CMAKE_CURRENT_LIST_DIR}/IsolatedDecoder.h)
target_include_directories(moravel_codecs PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(moravel_codecs
  PUBLIC Qt6::Gui moravel_errors moravel_filenames moravel_common
  PRIVATE libjpeg-turbo::turbojpeg moravel_exif PkgConfig::MAGICKPP)
# The formats of libraries with a record of memory-safety faults decode in
# moravel-decode; the build tree's copy is the fallback when none sits beside
# the running program (the tests).
add_dependencies(moravel_codecs moravel-decode)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/IsolatedDecoder.cpp PROPERTIES
  COMPILE_DEFINITIONS "MORAVEL_DECODE_BUILD_PATH=\"$<TARGET_FILE:moravel-decode>\"")
