#pragma once
// Picture writers on QImage, without widgets.
//
// The writer of a file is chosen by its extension alone (compared
// case-insensitively) through one table in PictureWriters.cpp, one line per
// extension. Qt writes JPEG, TIFF, PNG, BMP, the portable pixmaps, icons and
// wireless bitmaps; ImageMagick's Magick++ writes JPEG 2000, PCX, multi-page
// PCX, GIF, Targa and Photoshop documents (our own pixels only, never a file
// from outside); PDF goes through Qt's PDF writer, and PostScript and EPS
// through a small writer of our own (Debian's ImageMagick policy switches its
// PostScript and PDF coders off).
//
// A file is first written in full to a file without a name in the target's
// folder (a named temporary file where the file system has no unnamed ones)
// and flushed to the disk; only then is it put in the target's place, so a
// failed save leaves a file that was there untouched, and a save killed on
// the way leaves nothing behind.
#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <vector>

namespace moravel {

enum class TWriterFormat : unsigned char {
    Tiff,
    Jpeg,
    Jpeg2000File,
    Jpeg2000Stream,
    Png,
    Gif,
    Bmp,
    Pcx,
    Dcx,
    Targa,
    Pnm,
    Icon,
    Wbmp,
    PostScript,
    Pdf,
    Photoshop,
};

// The save options of the formats that have some. The image I/O keeps one
// set for the run; every value is a plain int so that one table describes
// them all (see WriterOptionTable).
struct TWriterOptions {
    int jpegQuality = 90;      // 1 to 100
    int jpegProgressive = 0;   // 0 no, 1 yes
    int tiffCompression = 1;   // 0 none, 1 LZW
    int pngCompression = 6;    // zlib level 0 to 9
    int targaCompression = 0;  // 0 none, 1 run-length
    bool operator==(const TWriterOptions&) const = default;
};

// One option of one format: a number from `minimum` to `maximum`, or, when
// `choices` is not empty, the index of one of the named choices.
struct TWriterOption {
    TWriterFormat format;
    const char* label;
    int TWriterOptions::*value;
    int minimum;
    int maximum;
    std::span<const char* const> choices;
};

std::span<const TWriterOption> WriterOptionTable();
// The options of `format`, in table order (empty for most formats).
std::vector<TWriterOption> WriterOptionsOf(TWriterFormat format);

// The format the extension of `path` names, if any.
std::optional<TWriterFormat> WriterFormatFor(const QString& path);
// The name the Save As dialog shows for `format` ("TIFF", "JPEG", ...).
QString WriterFormatName(TWriterFormat format);
// The extensions (lower case, without dot) that name `format`, the first
// being the one a name without extension is given.
QStringList WriterExtensions(TWriterFormat format);
// True when this build can write `format` (its Qt plugin or ImageMagick
// coder is there).
bool WriterAvailable(TWriterFormat format);
// The formats this build can write, TIFF first.
std::vector<TWriterFormat> AvailableWriterFormats();

// True when the extension of `path` has a writer.
bool HasWriterFor(const QString& path);

// Encodes `image` in `format`; `extension` (lower case, without dot) picks
// the variant a format has (.pbm, .pgm or .ppm; .eps or .ps). Throws
// std::runtime_error with the writer's text when the writer fails.
QByteArray EncodePicture(const QImage& image, TWriterFormat format, const QString& extension,
                         const TWriterOptions& options);

// Writes `image` to `path` with the writer its extension names. Returns false,
// writing nothing, when the extension has no writer. Throws EOSError
// ("Cannot create file <path>") when the file cannot be created or is there
// but the user may not write it, EOSError with the system's message when it
// cannot be written in full, and std::runtime_error with the writer's text
// when the writer fails; in each case a file that was at `path` is left as
// it was.
bool WritePictureFile(const QString& path, const QImage& image, const TWriterOptions& options = {});

// Puts `bytes` at `path` through an unnamed file in the same folder, put in
// its place once written and flushed (TAtomicFile). A file that was there
// keeps its permissions; a new one gets 0666 less the umask. When `path` is
// a symbolic link, the file it points to is written (in that file's folder)
// and the link stays. Throws as WritePictureFile.
void ReplaceFileContents(const QString& path, const QByteArray& bytes);

}  // namespace moravel
