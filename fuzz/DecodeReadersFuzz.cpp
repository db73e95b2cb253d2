// moravel-decode's own readers on arbitrary bytes: the one-bit PCX reader,
// as a PCX file and as a DCX file's first page, the grey-and-alpha Targa
// reader, the profile chunks of WebP and PSD files, and the size a request
// names on its command line (the input's start as text). The few header bytes
// that choose our reader over ImageMagick's are set in a copy of the input
// (ImageMagick is never started here; it is not ours to fuzz), the rest is
// the input as it stands. A decode is held to what the helper's sink
// expects: one Begin, then bands top to bottom that cover the picture.
#include "decode/ColorProfiles.h"
#include "decode/Decoders.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using moravel::decode::EPixelFormat;

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

class TCheckingSink final : public moravel::decode::IPixelSink {
public:
    bool Begin(std::uint32_t width, std::uint32_t height, EPixelFormat) override
    {
        Check(!fBegun && width > 0 && height > 0 &&
              std::uint64_t(width) * height <= moravel::decode::kMaxPixels);
        fBegun = true;
        fWidth = width;
        fHeight = height;
        return true;
    }
    std::uint32_t* Band(std::uint32_t firstRow, std::uint32_t rows) override
    {
        Check(fBegun && !fInBand && firstRow == fNextRow && rows > 0 && rows <= fHeight - firstRow);
        fInBand = true;
        fRows = rows;
        fBand.assign(std::size_t(fWidth) * rows, 0);
        return fBand.data();
    }
    bool EndBand() override
    {
        Check(fInBand);
        fInBand = false;
        fNextRow += fRows;
        return true;
    }
    void CheckOutcome(const moravel::decode::TDecodeOutcome& outcome) const
    {
        if (!outcome.ok)
            return;
        Check(fBegun && !fInBand && fNextRow == fHeight);
        Check(outcome.width == fWidth && outcome.height == fHeight);
    }

private:
    bool fBegun = false;
    bool fInBand = false;
    std::uint32_t fWidth = 0, fHeight = 0, fNextRow = 0, fRows = 0;
    std::vector<std::uint32_t> fBand;
};

// `kind` is how our reader names the format in its failures: a failure
// without it would be ImageMagick's, which the input was shaped to miss.
void Decode(std::string_view type, std::string_view kind, const std::vector<unsigned char>& bytes)
{
    TCheckingSink sink;
    const moravel::decode::TDecodeOutcome outcome =
        moravel::decode::DecodePicture(type, bytes.data(), bytes.size(), sink);
    sink.CheckOutcome(outcome);
    Check(outcome.ok || outcome.error.find(kind) != std::string::npos ||
          outcome.error == "no memory for the pixels");
}

// A copy of the input at least `header` bytes long (zeros after it).
std::vector<unsigned char> Padded(const std::uint8_t* data, std::size_t size, std::size_t header)
{
    std::vector<unsigned char> bytes(data, data + size);
    if (bytes.size() < header)
        bytes.resize(header, 0);
    return bytes;
}

// What makes a PCX header one our reader takes: the maker's mark, one bit a
// pixel, one plane.
void MarkOneBitPcx(unsigned char* header)
{
    header[0] = 0x0A;
    header[3] = 1;
    header[65] = 1;
}

constexpr std::size_t kPcxHeader = 128;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        // A size taken is within the limit, and its text only digits with
        // one x between them.
        const std::string_view text(reinterpret_cast<const char*>(data),
                                    std::min<std::size_t>(size, 16));
        if (const auto parsed = moravel::decode::ParseRequestSize(text)) {
            Check(moravel::decode::RequestSizeValid(parsed->width, parsed->height));
            Check(std::count(text.begin(), text.end(), 'x') == 1 &&
                  std::all_of(text.begin(), text.end(), [](char c) {
                      return c == 'x' || (c >= '0' && c <= '9');
                  }));
        }
    }
    {
        std::vector<unsigned char> pcx = Padded(data, size, kPcxHeader);
        MarkOneBitPcx(pcx.data());
        Decode("pcx", "PCX", pcx);
    }

    // A DCX file: a mark, then the offsets of its pages; the first page
    // moved to where a whole header fits.
    constexpr std::size_t kDcxTable = 8;
    if (size >= kDcxTable + kPcxHeader) {
        std::vector<unsigned char> dcx(data, data + size);
        std::uint32_t page = 0;
        for (int i = 3; i >= 0; --i)  // little-endian
            page = page << 8 | dcx[std::size_t(4 + i)];
        page = std::uint32_t(kDcxTable + page % (size - kDcxTable - kPcxHeader + 1));
        for (std::size_t i = 0; i < 4; ++i)
            dcx[4 + i] = static_cast<unsigned char>(page >> (8 * i));
        MarkOneBitPcx(dcx.data() + page);
        Decode("dcx", "PCX", dcx);
    }

    // A grey Targa of 16 bits a pixel, run-length or not as the input says.
    {
        constexpr std::size_t kTargaHeader = 18;
        std::vector<unsigned char> tga = Padded(data, size, kTargaHeader);
        tga[2] = (tga[2] & 8) ? 11 : 3;
        tga[16] = 16;
        Decode("tga", "Targa", tga);
    }

    for (const std::string_view type : {"webp", "psd"}) {
        const std::string icc = moravel::decode::EmbeddedIccProfile(type, data, size);
        Check(icc.size() <= moravel::decode::kMaxIccBytes && icc.size() <= size);
    }
    return 0;
}
