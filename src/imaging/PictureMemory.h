#pragma once
// The memory of decoded pictures: small ones from malloc, large ones from
// PictureBuffers' pool, and pictures over a mapping the helper filled.
#include <QImage>

#include <cstddef>

namespace moravel {

// A new picture of the given size and format with uninitialised pixels, like
// QImage(width, height, format), but a large one (kLargePictureBytes and
// above) takes its buffer from PictureBuffers: one a picture of about its
// size let go, with its pages still there, else a new one aligned and marked
// for transparent huge pages (the first touch of a fresh 96 MB buffer then
// costs a few hundred page faults instead of 23,000, which is most of the
// load time of a big picture on some machines); its last copy gives it back.
// Throws std::bad_alloc when the memory is not there. Sizes above
// kMaxPicturePixels and empty sizes get a plain QImage (null for the
// impossible ones).
QImage AllocatePicture(int width, int height, QImage::Format format);

// A picture whose pixels are the memory mapping [address, address + bytes),
// which is unmapped with the picture's last copy (or at once, with
// std::bad_alloc, when the picture cannot be made).
QImage PictureOverMapping(void* address, std::size_t bytes, int width, int height,
                          qsizetype bytesPerLine, QImage::Format format);

// While one is alive, AllocatePicture on this thread maps a large picture
// the pool cannot give with all its pages at once instead of marking it for
// huge pages: for a decode that is waited for with nothing beside it (the
// picture a start-up shows), where finding huge pages can make the kernel
// stall the decode.
class TPopulatedPictures {
public:
    TPopulatedPictures();
    ~TPopulatedPictures();
    TPopulatedPictures(const TPopulatedPictures&) = delete;
    TPopulatedPictures& operator=(const TPopulatedPictures&) = delete;
};

}  // namespace moravel
