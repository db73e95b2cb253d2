#pragma once
// The byte block under every EXIF structure: positions count from 1, reads
// that fall outside the block give zero bytes, never a read past the end.
#include <cstdint>
#include <string>
#include <string_view>

#include "exif/ByteView.h"
#include "exif/TiffEntry.h"

namespace moravel {

class TEndianBlock {
public:
    virtual ~TEndianBlock() = default;

    // false: Intel order ("II", least significant byte first);
    // true: Motorola order ("MM", most significant byte first).
    bool Motorola = false;

    // The unsigned 16-bit value in bytes p and p+1, in the block's order.
    std::uint16_t Word16At(std::int64_t p) const noexcept
    {
        if (p >= 1) {
            NoteMiss(p, 2);
            return View().Word16Or0(static_cast<std::size_t>(p - 1));
        }
        return Combine16(ByteAt(p), ByteAt(p + 1));
    }
    // The unsigned 32-bit value in bytes p to p+3, in the block's order: TIFF
    // counts and offsets are unsigned on the page.
    std::uint32_t Long32At(std::int64_t p) const noexcept
    {
        if (p >= 1) {
            NoteMiss(p, 4);
            return View().Long32Or0(static_cast<std::size_t>(p - 1));
        }
        // Only p of -2 and above reach into the block; further out all is 0.
        if (p < -2)
            return 0;
        const std::int64_t q = p;
        std::uint32_t b[4];
        for (int i = 0; i < 4; ++i)
            b[i] = ByteAt(q + i);
        return Motorola ? (b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3])
                        : (b[3] << 24 | b[2] << 16 | b[1] << 8 | b[0]);
    }
    // Byte p (1-based), 0 outside the block.
    std::uint8_t ByteAt(std::int64_t p) const noexcept
    {
        if (p < 1)
            return 0;
        NoteMiss(p, 1);
        return View().ByteOr0(static_cast<std::size_t>(p - 1));
    }
    // The entries of the directory whose count is at position p, up to the
    // first entry that starts past position end (a directory before position 1
    // has none). The count's read is noted as Word16At notes it; a walk takes
    // each entry's position from EntryPosition, which notes that entry's read.
    TIfdEntries EntriesAt(std::int64_t p, std::int64_t end) const noexcept
    {
        if (p < 1)
            return TIfdEntries(TByteView(), 0, 0);
        NoteMiss(p, static_cast<std::int64_t>(kIfdCountSize));
        return TIfdEntries(
            View(), static_cast<std::size_t>(p - 1), static_cast<std::size_t>(end > 0 ? end : 0));
    }
    std::int64_t EntryPosition(const TIfdSlot& slot) const noexcept
    {
        const auto p = static_cast<std::int64_t>(slot.Offset) + 1;
        NoteMiss(p, static_cast<std::int64_t>(kIfdEntrySize));
        return p;
    }

    // The block is a view: its bytes are owned by whoever set it (a segment
    // payload, the TIFF file's bytes, a maker note) and must outlive its use.
    std::string_view Data() const noexcept { return fData; }
    void SetData(std::string_view data) noexcept { fData = data; }
    TByteView View() const noexcept { return TByteView(fData, Motorola); }

    // A block may hold only the start of a longer file: reads between the end
    // of the bytes held and missingEnd are noted, so the owner can load the
    // rest and read again. 0 (the default) when the block is complete.
    void SetMissingEnd(std::int64_t missingEnd) noexcept { fMissingEnd = missingEnd; }
    void StartMissCheck(std::int64_t missingEnd) noexcept
    {
        fMissingEnd = missingEnd;
        fMissed = false;
    }
    std::int64_t MissingEnd() const noexcept { return fMissingEnd; }
    bool MissedBytes() const noexcept { return fMissed; }
    void NoteMiss(std::int64_t p, std::int64_t n) const noexcept
    {
        if (p <= fMissingEnd && n > 0 && p - 1 > static_cast<std::int64_t>(fData.size()) - n)
            fMissed = true;
    }

private:
    std::uint16_t Combine16(std::uint32_t a, std::uint32_t b) const noexcept
    {
        return static_cast<std::uint16_t>(Motorola ? (a << 8 | b) : (b << 8 | a));
    }

    std::string_view fData;
    std::int64_t fMissingEnd = 0;
    mutable bool fMissed = false;
};

// The copy rule shared by the whole reader: n bytes at 1-based position p; a
// position below 1 counts as 1, the copy stops at the end, a position past
// the end (or a negative count) gives nothing.
std::string_view CopyBytes(std::string_view s, std::int64_t p, std::int64_t n) noexcept;

}  // namespace moravel
