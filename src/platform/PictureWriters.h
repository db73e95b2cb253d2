#pragma once
// Picture writers on QImage, without widgets.
//
// The writer of a file is chosen by its extension alone (compared
// case-insensitively) through one table in PictureWriters.cpp; adding an
// extension is one line there.
#include <QImage>
#include <QString>

namespace moravel {

// True when the extension of `path` has a writer.
bool HasWriterFor(const QString& path);

// Writes `image` to `path` with the writer its extension names. Returns false,
// writing nothing, when the extension has no writer. Throws EOSError
// ("Cannot create file <path>") when the file cannot be created or written
// and std::runtime_error when the writer fails.
bool WritePictureFile(const QString& path, const QImage& image);

}  // namespace moravel
