/*
 * Writes an image to disk in the format its file extension selects. The lowercased extension is
 * looked up in one constant table, whose entry gives the write function and the Qt format name to
 * pass it. That function encodes the whole image in memory, then hands the bytes to a POSIX open,
 * write and close sequence. A missing entry gives a false return, while encoding and file errors
 * are thrown.
 */
#include "platform/PictureWriters.h"

#include "platform/Errors.h"
#include "platform/FileNames.h"

#include <QBuffer>
#include <QImageWriter>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace moravel {
namespace {

// ---------------------------------------------------------------------------
// Table. One line per extension (lower case, without the dot).

void WriteWithQt(const QString& path, const QImage& image, const char* qtFormat);

struct TWriterEntry {
    const char* extension;
    void (*write)(const QString& path, const QImage& image, const char* qtFormat);
    const char* qtFormat;
};

// Extensions that share an encoder repeat its Qt name, and pxm is written as ppm. The table needs
// the declaration of WriteWithQt above because its body comes later.
constexpr TWriterEntry kWriters[] = {
    {"jpg", WriteWithQt, "jpeg"},
    {"jpeg", WriteWithQt, "jpeg"},
    {"jpe", WriteWithQt, "jpeg"},
    {"jif", WriteWithQt, "jpeg"},
    {"tif", WriteWithQt, "tiff"},
    {"tiff", WriteWithQt, "tiff"},
    {"png", WriteWithQt, "png"},
    {"bmp", WriteWithQt, "bmp"},
    {"dib", WriteWithQt, "bmp"},
    {"pxm", WriteWithQt, "ppm"},
    {"pbm", WriteWithQt, "pbm"},
    {"pgm", WriteWithQt, "pgm"},
    {"ppm", WriteWithQt, "ppm"},
    {"ico", WriteWithQt, "ico"},
    {"wbmp", WriteWithQt, "wbmp"},
};

// The text after the last "." of the file-name part, lower case; empty when
// the name has no dot.
QString ExtensionOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    // A dot before the last slash belongs to a folder: in "/a.b/c" the dot is at 2 and the slash
    // at 4, so there is no extension.
    if (dot < 0 || dot < slash)
        return {};
    return path.mid(dot + 1).toLower();
}

const TWriterEntry* FindWriter(const QString& path)
{
    const QString extension = ExtensionOf(path);
    if (extension.isEmpty())
        return nullptr;
    for (const TWriterEntry& entry : kWriters) {
        if (extension == QLatin1StringView(entry.extension))
            return &entry;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Writers.

class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd) : fFd(fd) {}
    ~TFileDescriptor()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int Get() const { return fFd; }
    int Release()
    {
        const int fd = fFd;
        fFd = -1;
        return fd;
    }

private:
    int fFd;
};

void WriteAll(const QString& path, const QByteArray& bytes)
{
    const std::string name = DisplayFileNameUtf8(path);
    // O_TRUNC empties an existing file at once, so the bytes must be complete before this call.
    TFileDescriptor fd(
        ::open(FileNameBytes(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.Get() < 0)
        throw EOSError("Cannot create file " + name, errno);
    qsizetype done = 0;
    while (done < bytes.size()) {
        // One write may take fewer bytes than offered, so the loop resumes after those taken; a
        // call interrupted by a signal is repeated.
        const ssize_t put =
            ::write(fd.Get(), bytes.constData() + done, std::size_t(bytes.size() - done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            throw MakeOSError(name, errno);
        }
        done += put;
    }
    // Release gives up ownership first, so the destructor cannot close the same descriptor number
    // again. The result is checked because a delayed write error may surface only here.
    if (::close(fd.Release()) != 0)
        throw MakeOSError(name, errno);
}

void WriteWithQt(const QString& path, const QImage& image, const char* qtFormat)
{
    // Encode in memory first so a failing writer leaves no half file.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, qtFormat);
    if (!writer.write(image))
        throw std::runtime_error("Cannot write " + DisplayFileNameUtf8(path) + " as " + qtFormat +
                                 ": " + writer.errorString().toStdString());
    buffer.close();
    WriteAll(path, bytes);
}

}  // namespace

bool HasWriterFor(const QString& path)
{
    // Looks at the name alone, so WritePictureFile can still throw after a true answer.
    return FindWriter(path) != nullptr;
}

bool WritePictureFile(const QString& path, const QImage& image)
{
    const TWriterEntry* entry = FindWriter(path);
    if (!entry)
        return false;
    entry->write(path, image, entry->qtFormat);
    return true;
}

}  // namespace moravel
