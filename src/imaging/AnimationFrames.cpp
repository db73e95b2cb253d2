/*
 * Turns an animated picture file into a sequence of whole-canvas images with their delays.
 * OpenFrameSource picks a source by extension and by what SniffAnimation finds in the mapped
 * bytes, and gives null wherever the still picture should show instead. The GIF source leaves
 * composing to Qt; the APNG source wraps each frame's data as a small PNG, decodes it and blends
 * it on a canvas that carries over from frame to frame. Frames therefore have to be taken in
 * order, and Rewind resets that state before another pass.
 */
#include "imaging/AnimationFrames.h"

#include "imaging/ApngWalk.h"
#include "imaging/ColorManagement.h"
#include "imaging/IsolatedFrames.h"
#include "imaging/PictureCodecs.h"
#include "imaging/QtFormatFixes.h"
#include "sys/Errors.h"
#include "sys/FileNames.h"
#include "sys/MappedFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace moravel {

namespace {

// Qt's readers check their own allocations against this many MB: a canvas
// at the pixel limit, 4 bytes a pixel.
constexpr int kFrameAllocationLimitMB = int(kMaxPicturePixels * 4 / (1024 * 1024)) + 1;

// fromRawData copies nothing: the array points into the mapping, so the mapped file must outlive
// it and whatever reads from it.
QByteArray BytesOf(const TMappedFile& file)
{
    return QByteArray::fromRawData(file.Data(), qsizetype(file.Size()));
}

TByteView ViewOf(const TMappedFile& file)
{
    return TByteView(reinterpret_cast<const unsigned char*>(file.Data()), file.Size());
}

// ---------------------------------------------------------------------------
// GIF: Qt's reader composes each frame on the canvas as the file's disposal
// says, and gives the delay and the loop count.

class TGifFrames final : public IFrameSource {
public:
    // Rewind does all the setup, so a limit check that throws there makes the construction fail,
    // and OpenFrameSource turns that into null.
    explicit TGifFrames(std::unique_ptr<TMappedFile> file) : fFile(std::move(file)) { Rewind(); }

    int Plays() const override { return fPlays; }

    std::optional<TAnimationFrame> Next() override
    {
        // False once the reader has no further picture, which is the normal end of a pass.
        if (!fReader->canRead())
            return std::nullopt;
        TAnimationFrame frame;
        if (!fReader->read(&frame.image) || frame.image.isNull()) {
            // Damage after the first frames ends the pass there.
            if (fIndex == 0)
                throw EInvalidGraphic("the gif data does not decode (" +
                                      fReader->errorString().toStdString() + ")");
            return std::nullopt;
        }
        ++fIndex;
        // Asked after the read, when Qt's value belongs to the frame just read.
        frame.delayMs = fReader->nextImageDelay();
        TColorManager::Instance().Convert(frame.image, {});
        return frame;
    }

    void Rewind() override
    {
        // The reader holds a plain pointer to the buffer, so it goes before the buffer is
        // replaced. The members are declared file, buffer, reader for the same reason: they are
        // destroyed in reverse.
        fReader.reset();
        fBuffer = std::make_unique<QBuffer>();
        fBuffer->setData(BytesOf(*fFile));
        fBuffer->open(QIODevice::ReadOnly);
        fReader = std::make_unique<QImageReader>(fBuffer.get(), "gif");
        // Keeps Qt on the named gif handler; otherwise it could choose another one from the
        // content.
        fReader->setAutoDetectImageFormat(false);
        fReader->setAllocationLimit(kFrameAllocationLimitMB);
        // The claimed size is checked before any frame is decoded. A reader that cannot tell the
        // size skips both checks and leaves the allocation limit as the bound.
        const QSize size = fReader->size();
        if (size.isValid()) {
            CheckPixelLimit(size.width(), size.height());
            CheckClaimAgainstFile("gif", size.width(), size.height(), BytesOf(*fFile));
        }
        // Qt: -1 for ever, 0 without a loop extension (played once), n for
        // n loops after the first play, as browsers count them.
        const int loops = fReader->loopCount();
        // Shifts Qt's count to that of Plays: -1 gives 0 (for ever), 0 gives 1, and 3 gives 4.
        fPlays = loops < 0 ? 0 : loops + 1;
        fIndex = 0;
    }

private:
    std::unique_ptr<TMappedFile> fFile;
    std::unique_ptr<QBuffer> fBuffer;
    std::unique_ptr<QImageReader> fReader;
    int fPlays = 1;
    int fIndex = 0;
};

// ---------------------------------------------------------------------------
// APNG: each frame's data decoded by Qt's PNG reader as a PNG of its own
// (the file's header chunks, the frame's size, its data as one IDAT), then
// composed on the canvas as its blend and dispose operations say.

std::uint32_t Crc32(const unsigned char* data, std::size_t size, std::uint32_t crc = 0)
{
    // Built on the first call, once per process; C++ makes this initialisation thread-safe.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            // Entry n is the effect of the byte n on the CRC, worked out bit by bit with the
            // reflected polynomial, so the loop below can take a whole byte per step.
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // The value is inverted on the way in and on the way out, so an earlier result passed as `crc`
    // continues that sum over more data.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// PNG numbers are big-endian: 13 is written as the bytes 0, 0, 0, 13.
void PutU32(QByteArray& out, std::uint32_t v)
{
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(bytes, 4);
}

// Appends a chunk: its length, type, the data `parts` and its CRC.
void PutChunk(QByteArray& out, const char* type, const std::vector<TByteView>& parts)
{
    std::size_t length = 0;
    for (const TByteView& part : parts)
        length += part.Size();
    PutU32(out, std::uint32_t(length));
    // The CRC covers the type and the data but not the length, so its start is noted here. It is
    // kept as an offset because the appends may move the array's memory.
    const qsizetype typeAt = out.size();
    out.append(type, 4);
    for (const TByteView& part : parts)
        out.append(part.Chars().data(), qsizetype(part.Size()));
    const auto* crcFrom = reinterpret_cast<const unsigned char*>(out.constData() + typeAt);
    PutU32(out, Crc32(crcFrom, std::size_t(out.size() - typeAt)));
}

// The canvas stays in the file's own colours and in straight-alpha ARGB32; only the copies handed
// out are colour-converted. The layout holds offsets into the mapped file, which is why the source
// keeps the file. WalkApng has already made sure that each frame's area lies within the canvas,
// and the row arithmetic in Dispose and Blend relies on that.
class TApngFrames final : public IFrameSource {
public:
    TApngFrames(std::unique_ptr<TMappedFile> file, TApngLayout layout)
        : fFile(std::move(file)), fLayout(std::move(layout))
    {
        // Comes before Rewind, which allocates the canvas at this size.
        CheckPixelLimit(fLayout.width, fLayout.height);
        fProfileWanted =
            PngHasIccProfile(reinterpret_cast<const unsigned char*>(fFile->Data()), fFile->Size());
        Rewind();
    }

    // The file's count is an unsigned 32-bit number; the cap keeps it from turning negative as an
    // int. 0 passes through and means for ever.
    int Plays() const override { return int(std::min<std::uint32_t>(fLayout.plays, 1u << 30)); }
    bool FirstFrameIsStill() const override { return fLayout.defaultIsFrame; }

    std::optional<TAnimationFrame> Next() override
    {
        if (fIndex >= fLayout.frames.size())
            return std::nullopt;
        const TApngFrame& frame = fLayout.frames[fIndex];
        // Decoded before the canvas is touched: if this throws, the canvas and fIndex are as they
        // were.
        const QImage pixels = DecodeFrame(frame);
        // The frame before leaves its area as its dispose operation says.
        if (fIndex > 0)
            Dispose(fLayout.frames[fIndex - 1]);
        // The order matters here: the area is saved after the last frame's disposal and before
        // this frame is drawn, so it holds what this frame's own disposal must bring back.
        if (frame.dispose == EApngDispose::Previous)
            fSaved = fCanvas.copy(int(frame.x), int(frame.y), int(frame.width), int(frame.height));
        Blend(frame, pixels);
        ++fIndex;
        TAnimationFrame out;
        // A deep copy, so the colour conversion below does not reach the canvas that later frames
        // blend onto.
        out.image = fCanvas.copy();
        out.delayMs = frame.DelayMs();
        if (!fProfile.isEmpty())
            TColorManager::Instance().Convert(out.image, fProfile);
        else
            TColorManager::Instance().Convert(out.image, {});
        return out;
    }

    void Rewind() override
    {
        // fProfile is left alone: the profile found in one pass serves the next ones too.
        fCanvas = QImage(int(fLayout.width), int(fLayout.height), QImage::Format_ARGB32);
        if (fCanvas.isNull())
            throw std::bad_alloc();
        // A new QImage has undefined pixels, and an APNG canvas starts out fully transparent.
        fCanvas.fill(Qt::transparent);
        fSaved = QImage();
        fIndex = 0;
    }

private:
    // The frame's own picture, straight alpha.
    QImage DecodeFrame(const TApngFrame& frame)
    {
        const TByteView file = ViewOf(*fFile);
        QByteArray png("\x89PNG\r\n\x1A\n", 8);
        unsigned char header[13];
        // The file's own header is the base, so bit depth, colour type and interlacing carry over;
        // only the size in its first eight bytes is replaced.
        std::memcpy(header, file.Slice(fLayout.ihdr.offset, 13).Chars().data(), 13);
        for (int i = 0; i < 4; ++i) {
            // Big-endian bytes: a width of 300 becomes 0, 0, 1, 44.
            header[i] = static_cast<unsigned char>(frame.width >> (24 - 8 * i));
            header[4 + i] = static_cast<unsigned char>(frame.height >> (24 - 8 * i));
        }
        PutChunk(png, "IHDR", {TByteView(header, 13)});
        // These spans cover whole chunks with length, type and CRC, so they are copied as they
        // stand.
        for (const TApngSpan& chunk : fLayout.shared) {
            const TByteView whole = file.Slice(chunk.offset, chunk.size);
            png.append(whole.Chars().data(), qsizetype(whole.Size()));
        }
        // The pieces are parts of one compressed stream, so they are joined in file order into a
        // single IDAT.
        std::vector<TByteView> parts;
        for (const TApngSpan& piece : frame.data)
            parts.push_back(file.Slice(piece.offset, piece.size));
        PutChunk(png, "IDAT", parts);
        PutChunk(png, "IEND", {});
        QBuffer buffer(&png);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        reader.setAutoDetectImageFormat(false);
        reader.setAllocationLimit(kFrameAllocationLimitMB);
        QImage image;
        // Blend reads frame.width pixels from each of frame.height rows, so a picture of another
        // size must not get through.
        if (!reader.read(&image) || image.size() != QSize(int(frame.width), int(frame.height)))
            throw EInvalidGraphic("the png frame " + std::to_string(fIndex) + " does not decode");
        // Taken from the first decoded frame that yields a profile, then kept for all later ones.
        if (fProfileWanted && fProfile.isEmpty())
            fProfile = image.colorSpace().iccProfile();
        // Blend and Dispose treat rows as 32-bit pixels with alpha on top, whatever format the
        // reader gave. A failed conversion leaves a null image.
        image.convertTo(QImage::Format_ARGB32);
        if (image.isNull())
            throw std::bad_alloc();
        return image;
    }

    // Runs just before the next frame is drawn, not right after its own, so the frame shows until
    // then. A frame whose operation is neither of the two handled here leaves its pixels standing.
    void Dispose(const TApngFrame& frame)
    {
        const int x = int(frame.x);
        const int y = int(frame.y);
        if (frame.dispose == EApngDispose::Background) {
            for (std::uint32_t r = 0; r < frame.height; ++r) {
                auto* row = reinterpret_cast<std::uint32_t*>(fCanvas.scanLine(y + int(r))) + x;
                std::fill(row, row + frame.width, 0u);
            }
        } else if (frame.dispose == EApngDispose::Previous && !fSaved.isNull()) {
            // fSaved holds just the frame's area, so its rows count from 0 while the canvas rows
            // start at y.
            for (std::uint32_t r = 0; r < frame.height; ++r)
                std::memcpy(reinterpret_cast<std::uint32_t*>(fCanvas.scanLine(y + int(r))) + x,
                            fSaved.constScanLine(int(r)),
                            std::size_t(frame.width) * 4);
        }
    }

    // Source replaces the area; Over puts the frame over what is there
    // (straight alpha, rounded to the nearest level).
    void Blend(const TApngFrame& frame, const QImage& pixels)
    {
        const int x = int(frame.x);
        const int y = int(frame.y);
        for (std::uint32_t r = 0; r < frame.height; ++r) {
            const auto* src = reinterpret_cast<const std::uint32_t*>(pixels.constScanLine(int(r)));
            auto* dst = reinterpret_cast<std::uint32_t*>(fCanvas.scanLine(y + int(r))) + x;
            if (frame.blend == EApngBlend::Source) {
                // Alpha is copied too: transparent pixels of the frame make holes in the canvas.
                std::memcpy(dst, src, std::size_t(frame.width) * 4);
                continue;
            }
            for (std::uint32_t i = 0; i < frame.width; ++i)
                dst[i] = Over(src[i], dst[i]);
        }
    }

    // The two early returns give the exact pixel without rounding. Past them sa is at least 1, so
    // outA is at least 255 and the division below never meets zero.
    static std::uint32_t Over(std::uint32_t s, std::uint32_t d)
    {
        const std::uint32_t sa = s >> 24;
        if (sa == 255)
            return s;
        if (sa == 0)
            return d;
        const std::uint32_t da = d >> 24;
        // In 255ths squared: out alpha, and each channel weighted by it.
        const std::uint32_t outA = sa * 255 + da * (255 - sa);
        // Half the divisor is added to round to nearest. With sa 128 over an opaque pixel, outA is
        // 128 * 255 + 255 * 127 = 65025 and the alpha comes to 255.
        std::uint32_t out = ((outA + 127) / 255) << 24;
        for (int shift = 0; shift < 24; shift += 8) {
            const std::uint32_t sc = (s >> shift) & 0xFF;
            const std::uint32_t dc = (d >> shift) & 0xFF;
            // For sc 200 over dc 100 in that case: (6528000 + 3238500 + 32512) / 65025 gives 150.
            // The two products together stay within 255 cubed, so 32 bits are enough.
            const std::uint32_t c = (sc * sa * 255 + dc * da * (255 - sa) + outA / 2) / outA;
            out |= std::min<std::uint32_t>(c, 255) << shift;
        }
        return out;
    }

    std::unique_ptr<TMappedFile> fFile;
    TApngLayout fLayout;
    bool fProfileWanted = false;
    QByteArray fProfile;
    QImage fCanvas;
    QImage fSaved;
    std::size_t fIndex = 0;
};

}  // namespace

bool GifHasSecondPicture(TByteView data)
{
    const auto* d = reinterpret_cast<const unsigned char*>(data.Chars().data());
    const std::size_t n = data.Size();
    std::size_t pos = GifFirstPictureEnd(d, n);
    // Extensions may stand between the pictures (the next one's delay).
    while (pos < n) {
        const unsigned block = d[pos++];
        // 0x2C starts a picture and 0x21 an extension. Anything else, such as the trailer, means
        // there is no second picture.
        if (block == 0x2C)
            return true;
        if (block != 0x21 || pos >= n)
            return false;
        ++pos;  // the label
        for (;;) {
            if (pos >= n)
                return false;
            // An extension's data is a chain of sub-blocks, each headed by its length, and a zero
            // length ends it. In 21 F9 04, four data bytes, 00, 2C the loop skips the four bytes,
            // stops at 00, and 2C then gives true.
            const std::size_t length = d[pos++];
            if (length == 0)
                break;
            // Compared by subtraction, as pos never exceeds n here.
            if (length > n - pos)
                return false;
            pos += length;
        }
    }
    return false;
}

EAnimationType SniffAnimation(const QString& extension, TByteView data)
{
    if (extension == QLatin1String("gif"))
        return GifHasSecondPicture(data) ? EAnimationType::Gif : EAnimationType::None;
    if (extension == QLatin1String("png"))
        return PngHasAnimationControl(data) ? EAnimationType::Apng : EAnimationType::None;
    if (extension == QLatin1String("webp")) {
        // "RIFF" size "WEBP" "VP8X" size, then the flags: animation is bit 1.
        unsigned flags = 0;
        // A file without the VP8X chunk right after "WEBP" has no such flags and counts as still.
        return data.Matches(0, "RIFF", 4) && data.Matches(8, "WEBPVP8X", 8) && data.U8(20, flags) &&
                       (flags & 0x02)
                   ? EAnimationType::Webp
                   : EAnimationType::None;
    }
    if (extension == QLatin1String("avif")) {
        // An image sequence names the brand "avis" in its file type box.
        std::uint32_t boxSize = 0;
        if (!data.U32(0, boxSize) || !data.Matches(4, "ftyp", 4) || boxSize < 16 || boxSize > 4096)
            return EAnimationType::None;
        // Brands are four bytes each: the major one at 8, the compatible ones from 16. A box of 24
        // bytes is checked at 8, 16 and 20.
        for (std::size_t at = 8; at + 4 <= boxSize; at += 4) {
            if (at == 12)
                continue;  // the minor version
            if (data.Matches(at, "avis", 4))
                return EAnimationType::Avif;
        }
        return EAnimationType::None;
    }
    if (extension == QLatin1String("jxl"))
        return data.Size() > 0 ? EAnimationType::Jxl : EAnimationType::None;
    return EAnimationType::None;
}

std::unique_ptr<IFrameSource> OpenFrameSource(const QString& path)
{
    const QString extension = ExtensionOf(path);
    // Other types are turned away before the file is opened.
    if (extension != QLatin1String("gif") && extension != QLatin1String("png") &&
        extension != QLatin1String("webp") && extension != QLatin1String("avif") &&
        extension != QLatin1String("jxl"))
        return nullptr;
    // Covers the sources' constructors as well, so their limit checks end in null. Errors from a
    // later Next still reach the caller.
    try {
        auto file = std::make_unique<TMappedFile>(path);
        // Checked before Map, so an oversized file is never mapped.
        if (file->FileSize() > kMaxPictureFileBytes)
            return nullptr;
        file->Map();
        switch (SniffAnimation(extension, ViewOf(*file))) {
        case EAnimationType::Gif:
            return std::make_unique<TGifFrames>(std::move(file));
        case EAnimationType::Apng: {
            // The sniff only found an acTL chunk; the walk decides whether there are enough usable
            // frames.
            std::optional<TApngLayout> layout = WalkApng(ViewOf(*file));
            if (!layout)
                return nullptr;
            return std::make_unique<TApngFrames>(std::move(file), std::move(*layout));
        }
        case EAnimationType::Webp:
        case EAnimationType::Avif:
        case EAnimationType::Jxl:
            return OpenIsolatedFrames(std::move(file), extension.toStdString());
        case EAnimationType::None:
            break;
        }
    } catch (...) {
        // What cannot be read or holds too much shows as the still picture.
    }
    return nullptr;
}

}  // namespace moravel
