#include "imaging/PictureMemory.h"

#include "decode/DecodeProtocol.h"
#include "imaging/PictureBuffers.h"
#include "imaging/PictureCodecs.h"

#include <sys/mman.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace moravel {

namespace {

// A fresh buffer costs a page fault per 4 KB page on first touch; for a
// 24-megapixel picture that is 23,000 faults, which on some virtual machines
// take longer than the decoding itself. Pictures of several MB take their
// buffers from PictureBuffers: aligned to 2 MB and marked for transparent
// huge pages, which cuts the faults 512-fold where the kernel allows it, and
// reused from picture to picture, which leaves none at all.

struct TFreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using SmallBuffer = std::unique_ptr<char, TFreeDeleter>;

// Huge pages can make a decode wait while the kernel compacts memory to
// find them (one start-up in three here, by 200 ms and more). Where a
// decode is waited for and nothing else runs beside it, a large buffer the
// pool cannot give is mapped with all its pages at once instead: a little
// slower than huge pages at their best, never that slow.
thread_local int tPopulatedScopes = 0;

void ReleasePooled(void* info)
{
    const std::unique_ptr<TPictureBuffer> buffer(static_cast<TPictureBuffer*>(info));
    ReleasePictureBuffer(*buffer);
}

QImage PooledPicture(int width, int height, qsizetype bytesPerLine, QImage::Format format,
                     bool populate)
{
    const std::size_t bytes = std::size_t(bytesPerLine) * std::size_t(height);
    auto buffer = std::make_unique<TPictureBuffer>();
    *buffer = AcquirePictureBuffer(bytes, populate);
    QImage image;
    try {
        image = QImage(static_cast<uchar*>(buffer->address),
                       width,
                       height,
                       bytesPerLine,
                       format,
                       ReleasePooled,
                       buffer.get());
    } catch (...) {
        ReleasePictureBuffer(*buffer);
        throw;
    }
    if (image.isNull()) {
        ReleasePictureBuffer(*buffer);
        throw std::bad_alloc();
    }
    buffer.release();  // the image gives it back with its last copy
    return image;
}

struct TMapping {
    void* address;
    std::size_t size;
};

void Unmap(void* info)
{
    const std::unique_ptr<TMapping> mapping(static_cast<TMapping*>(info));
    ::munmap(mapping->address, mapping->size);
}

}  // namespace

QImage PictureOverMapping(void* address, std::size_t bytes, int width, int height,
                          qsizetype bytesPerLine, QImage::Format format)
{
    std::unique_ptr<TMapping> mapping;
    try {
        mapping = std::make_unique<TMapping>(TMapping{address, bytes});
    } catch (...) {
        ::munmap(address, bytes);
        throw;
    }
    QImage image(
        static_cast<uchar*>(address), width, height, bytesPerLine, format, Unmap, mapping.get());
    if (image.isNull()) {
        ::munmap(address, bytes);
        throw std::bad_alloc();
    }
    mapping.release();  // the image unmaps it with its last copy
    return image;
}

QImage AllocatePicture(int width, int height, QImage::Format format)
{
    const int bits = QImage::toPixelFormat(format).bitsPerPixel();
    if (width <= 0 || height <= 0 || bits <= 0 || AboveLimit(width, height))
        return QImage(width, height, format);
    const qsizetype bytesPerLine = (qsizetype(width) * bits + 31) / 32 * 4;
    const std::size_t bytes = std::size_t(bytesPerLine) * std::size_t(height);
    QImage image;
    if (bytes >= kLargePictureBytes) {
        image =
            PooledPicture(width, height, bytesPerLine, format, tPopulatedScopes > 0 && bits > 1);
    } else {
        SmallBuffer buffer(static_cast<char*>(std::malloc(bytes)));
        if (!buffer)
            throw std::bad_alloc();
        image = QImage(
            reinterpret_cast<uchar*>(buffer.get()),
            width,
            height,
            bytesPerLine,
            format,
            [](void* p) { std::free(p); },
            buffer.get());
        if (image.isNull())
            throw std::bad_alloc();
        buffer.release();  // the image frees it with its last copy
    }
    if (bits == 1)  // the black and white table QImage gives new one-bit images
        image.setColorTable(QImage(1, 1, format).colorTable());
    return image;
}

TPopulatedPictures::TPopulatedPictures()
{
    ++tPopulatedScopes;
}

TPopulatedPictures::~TPopulatedPictures()
{
    --tPopulatedScopes;
}

}  // namespace moravel
