// The EXIF overlay's text for a picture.
#include "SlideMain.h"

#include "exif/ExifReader.h"
#include "sys/FileNames.h"

namespace moravel {

namespace {

const QString kNoExifData = QStringLiteral("No EXIF data");

}  // namespace

QString ExifOverlayText(const QString& path)
{
    // A fresh container for every picture, freed on every way out.
    TMetadataFile file(255);
    if (file.ReadMetadata(FileNameBytes(path).toStdString()) && file.ExifFound() &&
        file.ExifReader())
        return QString::fromUtf8(file.ExifReader()->OverlaySummary());
    return kNoExifData;
}

}  // namespace moravel
