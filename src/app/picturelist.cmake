# The picture list: reads a folder with opendir/readdir and orders it by the
# user's collation with ICU sort keys (ICU is what Qt's own collator uses here).
find_package(ICU REQUIRED COMPONENTS i18n uc)
add_library(moravel_picturelist STATIC ${CMAKE_CURRENT_SOURCE_DIR}/PictureList.cpp)
target_include_directories(moravel_picturelist PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(moravel_picturelist PUBLIC Qt6::Core moravel_errors moravel_filenames PRIVATE ICU::i18n ICU::uc)
