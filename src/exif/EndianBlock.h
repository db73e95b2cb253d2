#pragma once
// The byte block under every EXIF structure: positions count from 1, reads
// that fall outside the block give zero bytes, never a read past the end.
#include <cstdint>
#include <string>
#include <string_view>

namespace moravel {

class TEndianBlock {
public:
    virtual ~TEndianBlock() = default;

    // false: Intel order ("II", least significant byte first);
    // true: Motorola order ("MM", most significant byte first).
    bool Motorola = false;

    // The unsigned 16-bit value in bytes p and p+1, in the block's order.
    std::uint16_t Word16At(std::int64_t p) const noexcept;
    // The 32-bit value in bytes p to p+3, in the block's order, signed.
    std::int32_t Long32At(std::int64_t p) const noexcept;
    // Byte p (1-based), 0 outside the block.
    std::uint8_t ByteAt(std::int64_t p) const noexcept;

    // The block is a view: its bytes are owned by whoever set it (a segment
    // payload, the TIFF file buffer, a maker note) and must outlive its use.
    std::string_view Data() const noexcept { return fData; }
    void SetData(std::string_view data) noexcept { fData = data; }

    // A block may hold only the start of a longer file: reads between the end
    // of the bytes held and missingEnd are noted, so the owner can load the
    // rest and read again. 0 (the default) when the block is complete.
    void SetMissingEnd(std::int64_t missingEnd) noexcept { fMissingEnd = missingEnd; }
    std::int64_t MissingEnd() const noexcept { return fMissingEnd; }
    bool MissedBytes() const noexcept { return fMissed; }
    void NoteMiss(std::int64_t p, std::int64_t n) const noexcept
    {
        if (n > 0 && p + n - 1 > static_cast<std::int64_t>(fData.size()) && p <= fMissingEnd)
            fMissed = true;
    }

private:
    std::string_view fData;
    std::int64_t fMissingEnd = 0;
    mutable bool fMissed = false;
};

// The copy rule shared by the whole reader: n bytes at 1-based position p; a
// position below 1 counts as 1, the copy stops at the end, a position past
// the end (or a negative count) gives nothing.
std::string_view CopyBytes(std::string_view s, std::int64_t p, std::int64_t n) noexcept;

}  // namespace moravel
