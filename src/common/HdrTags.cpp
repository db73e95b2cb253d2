/*
 * Reads just enough of a PNG or an ICC profile to find its four coding code points, and turns them
 * into a signal through SignalOfCicp. Both readers go through the bounds-checked TBytes view and
 * return a default signal when the tag is missing or malformed. The PNG reader also collects light
 * levels on its way, and applies them only once the whole walk is done.
 */
#include "common/HdrTags.h"

#include <cstdint>
#include <cstring>

namespace moravel::hdr {

namespace {

class TBytes {
public:
    TBytes(const unsigned char* data, std::size_t size) : fData(data), fSize(data ? size : 0) {}
    std::size_t Size() const { return fSize; }
    bool Has(std::size_t offset, std::size_t count) const
    {
        // Compared by subtraction, since offset + count could wrap around for a length taken from
        // the file.
        return offset <= fSize && count <= fSize - offset;
    }
    bool Matches(std::size_t offset, const char* text, std::size_t count) const
    {
        return Has(offset, count) && std::memcmp(fData + offset, text, count) == 0;
    }
    // The readers from here on check nothing themselves: Has or Matches must have covered the
    // bytes first.
    unsigned Byte(std::size_t o) const { return fData[o]; }
    unsigned Be16(std::size_t o) const { return unsigned(fData[o]) << 8 | fData[o + 1]; }
    std::uint32_t Be32(std::size_t o) const
    {
        return std::uint32_t(fData[o]) << 24 | std::uint32_t(fData[o + 1]) << 16 |
               std::uint32_t(fData[o + 2]) << 8 | std::uint32_t(fData[o + 3]);
    }

private:
    const unsigned char* fData;
    std::size_t fSize;
};

}  // namespace

THdrSignal SignalOfCicp(const TCicp& cicp)
{
    THdrSignal signal;
    signal.transfer = TransferOfCode(cicp.transfer);
    signal.primaries = PrimariesOfCode(cicp.primaries);
    signal.fullRange = cicp.fullRange;
    return signal;
}

THdrSignal PngHdrSignal(const unsigned char* data, std::size_t size)
{
    const TBytes d(data, size);
    if (!d.Matches(0, "\x89PNG\r\n\x1a\n", 8))
        return {};
    bool haveCicp = false;
    TCicp cicp;
    double maxContent = 0, masteringPeak = 0;
    // Length, type, data, CRC.
    for (std::size_t pos = 8; d.Has(pos, 8);) {
        const std::size_t length = d.Be32(pos);
        const std::size_t body = pos + 8;
        if (d.Matches(pos + 4, "IDAT", 4) || d.Matches(pos + 4, "IEND", 4) || !d.Has(body, length))
            break;
        // The first cICP of the right length wins; a repeated one matches no branch and is
        // skipped.
        if (d.Matches(pos + 4, "cICP", 4) && length == 4 && !haveCicp) {
            haveCicp = true;
            cicp = {int(d.Byte(body)),
                    int(d.Byte(body + 1)),
                    int(d.Byte(body + 2)),
                    d.Byte(body + 3) != 0};
        } else if (d.Matches(pos + 4, "cLLi", 4) && length == 8) {
            maxContent = d.Be32(body) * 0.0001;
        } else if (d.Matches(pos + 4, "mDCv", 4) && length == 24) {
            // Sixteen bytes of chromaticities, eight 16-bit values, come before the peak. A stored
            // 10000000 gives 1000 cd/m².
            masteringPeak = d.Be32(body + 16) * 0.0001;
        }
        if (!d.Has(body + length, 4))
            break;
        // Steps over the CRC without verifying it: a 13-byte chunk at 8 has its body at 16, and
        // the next chunk starts at 33.
        pos = body + length + 4;
    }
    // Light levels without a usable cICP are dropped here, since they alone do not make a picture
    // HDR.
    if (!haveCicp || cicp.matrix != 0)
        return {};
    THdrSignal signal = SignalOfCicp(cicp);
    signal.maxContentNits = maxContent;
    signal.masteringPeakNits = masteringPeak;
    return signal;
}

THdrSignal IccHdrSignal(const unsigned char* data, std::size_t size)
{
    constexpr std::size_t kHeader = 128;
    constexpr std::size_t kEntry = 12;
    const TBytes d(data, size);
    if (!d.Has(kHeader, 4) || !d.Matches(36, "acsp", 4))
        return {};
    const std::size_t count = d.Be32(kHeader);
    // The count comes from the file, so the walk also stops at the first entry that does not fit
    // in the data.
    for (std::size_t i = 0; i < count && d.Has(kHeader + 4 + i * kEntry, kEntry); ++i) {
        const std::size_t entry = kHeader + 4 + i * kEntry;
        if (!d.Matches(entry, "cicp", 4))
            continue;
        const std::size_t offset = d.Be32(entry + 4);
        const std::size_t length = d.Be32(entry + 8);
        // Twelve bytes are type, reserved and code points. A broken first cicp entry ends the
        // search.
        if (length < 12 || !d.Has(offset, 12) || !d.Matches(offset, "cicp", 4))
            return {};
        const TCicp cicp{int(d.Byte(offset + 8)),
                         int(d.Byte(offset + 9)),
                         int(d.Byte(offset + 10)),
                         d.Byte(offset + 11) != 0};
        return SignalOfCicp(cicp);
    }
    return {};
}

}  // namespace moravel::hdr
