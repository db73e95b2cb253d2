#pragma once
// The one decoder of a TIFF directory and its entries, shared by the EXIF
// directory walks and the decoders' orientation read.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "exif/ByteView.h"

namespace moravel {

// The field types a TIFF entry declares. A hostile file may declare any
// 16-bit code, so a TTiffType holds codes outside this list too.
enum class TTiffType : std::uint16_t {
    Byte = 1,
    Ascii = 2,
    Short = 3,
    Long = 4,
    Rational = 5,
    SByte = 6,
    Undefined = 7,
    SShort = 8,
    SLong = 9,
    SRational = 10,
    Float = 11,
    Double = 12,
};

// Bytes per value of a type; 0 for codes outside the list.
constexpr int TypeSize(TTiffType type) noexcept
{
    constexpr int sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    const auto code = static_cast<unsigned>(type);
    return code <= 12 ? sizes[code] : 0;
}

// A TIFF file starts with its byte-order mark, the number 42 and the offset
// of its first directory.
inline constexpr unsigned kTiffMagic = 42;
inline constexpr std::size_t kTiffMagicOffset = 2;
inline constexpr std::size_t kFirstIfdOffset = 4;
inline constexpr std::size_t kTiffHeaderSize = 8;

// A directory: a 2-byte entry count, then the 12-byte entries. An entry
// holds its tag, type and count, then at kEntryValueOffset the value itself
// when it fits in kInlineValueSize bytes, or else the value's offset.
inline constexpr std::size_t kIfdCountSize = 2;
inline constexpr std::size_t kIfdEntrySize = 12;
inline constexpr std::size_t kEntryValueOffset = 8;
inline constexpr std::size_t kInlineValueSize = 4;

// Counts and offsets are unsigned 32-bit values on the page.
struct TIfdEntry {
    std::uint16_t Tag = 0;
    TTiffType Type{};
    std::uint32_t Count = 0;
    std::uint32_t Field = 0;  // the value itself (up to 4 bytes) or its offset
};

// The 12-byte entry at offset, in the view's byte order; bytes past the
// view's end read as zero.
inline TIfdEntry DecodeIfdEntry(TByteView view, std::size_t offset) noexcept
{
    TIfdEntry e;
    e.Tag = view.Word16Or0(offset);
    e.Type = static_cast<TTiffType>(view.Word16Or0(offset + 2));
    e.Count = view.Long32Or0(offset + 4);
    e.Field = view.Long32Or0(offset + kEntryValueOffset);
    return e;
}

// One entry of a directory and the offset of its 12 bytes in the view.
struct TIfdSlot {
    std::size_t Offset = 0;
    TIfdEntry Entry;
};

// The entries of the directory whose count is at offset `directory`, in
// order. The walk ends at the count or at the first entry with fewer than
// `need` of its bytes before `end`, whichever comes first. `end` may lie past
// the view (a block can be longer than the bytes held): what lies beyond
// the view reads as zero, the count too, and no offset is formed past `end`.
class TIfdEntries {
public:
    TIfdEntries(TByteView view, std::size_t directory, std::size_t end,
                std::size_t need = 1) noexcept
        : fView(view),
          fDirectory(directory),
          fEnd(end),
          fNeed(need),
          fCount(view.Word16Or0(directory))
    {
    }

    // The count the directory declares, whether or not its entries are there.
    std::uint16_t Count() const noexcept { return fCount; }

    class TIterator {
    public:
        explicit TIterator(const TIfdEntries* entries) noexcept : fEntries(entries) {}
        TIfdSlot operator*() const noexcept
        {
            const std::size_t offset = fEntries->OffsetOf(fIndex);
            return {offset, DecodeIfdEntry(fEntries->fView, offset)};
        }
        TIterator& operator++() noexcept
        {
            ++fIndex;
            return *this;
        }
        friend bool operator==(const TIterator& it, std::default_sentinel_t) noexcept
        {
            return it.Done();
        }

    private:
        bool Done() const noexcept { return !fEntries->Holds(fIndex); }

        const TIfdEntries* fEntries;
        std::size_t fIndex = 0;
    };

    TIterator begin() const noexcept { return TIterator(this); }
    std::default_sentinel_t end() const noexcept { return {}; }

private:
    std::size_t OffsetOf(std::size_t index) const noexcept
    {
        return fDirectory + kIfdCountSize + kIfdEntrySize * index;
    }
    // Entry `index` is walked: within the count, and `need` bytes of it
    // before the end (checked by subtraction: directory may lie anywhere).
    bool Holds(std::size_t index) const noexcept
    {
        return index < fCount && fDirectory <= fEnd &&
               fEnd - fDirectory >= kIfdCountSize + kIfdEntrySize * index + fNeed;
    }

    TByteView fView;
    std::size_t fDirectory;
    std::size_t fEnd;
    std::size_t fNeed;
    std::uint16_t fCount;
};

// IFD0's Orientation (tag 274, the first SHORT value) of a TIFF structure
// such as the body of an APP1 "Exif" segment after its six-byte header;
// 1 when missing, damaged or outside the eight defined values.
int TiffOrientation(TByteView tiff) noexcept;

}  // namespace moravel
