#pragma once
// Bounds-checked reads over bytes someone else owns: the single view under
// the EXIF reader and the picture decoders' header peeks. Every check is
// written as a subtraction, so no offset past the end is ever formed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace moravel {

class TByteView {
public:
    constexpr TByteView() = default;
    TByteView(const unsigned char* data, std::size_t size, bool bigEndian = true)
        : fData(data), fSize(data ? size : 0), fBigEndian(bigEndian)
    {
    }
    explicit TByteView(std::string_view bytes, bool bigEndian = true)
        : fData(reinterpret_cast<const unsigned char*>(bytes.data())),
          fSize(bytes.size()),
          fBigEndian(bigEndian)
    {
    }

    std::size_t Size() const noexcept { return fSize; }
    bool BigEndian() const noexcept { return fBigEndian; }
    std::string_view Chars() const noexcept
    {
        return {reinterpret_cast<const char*>(fData), fSize};
    }
    // True when n bytes from offset lie inside the view.
    bool Holds(std::size_t offset, std::size_t n) const noexcept
    {
        return fSize >= n && offset <= fSize - n;
    }

    // Checked reads: false (value untouched) when the bytes are not all there.
    bool U8(std::size_t offset, unsigned& value) const noexcept
    {
        if (offset >= fSize)
            return false;
        value = fData[offset];
        return true;
    }
    bool U16(std::size_t offset, unsigned& value) const noexcept
    {
        if (!Holds(offset, 2))
            return false;
        value = Order16(fData[offset], fData[offset + 1]);
        return true;
    }
    bool U32(std::size_t offset, std::uint32_t& value) const noexcept
    {
        if (!Holds(offset, 4))
            return false;
        value = Order32(fData[offset], fData[offset + 1], fData[offset + 2], fData[offset + 3]);
        return true;
    }

    // Zero-filled reads: each byte outside the view reads as 0, so a value
    // straddling the end keeps the bytes that are there.
    std::uint8_t ByteOr0(std::size_t offset) const noexcept
    {
        return offset < fSize ? fData[offset] : 0;
    }
    std::uint16_t Word16Or0(std::size_t offset) const noexcept
    {
        if (Holds(offset, 2))
            return Order16(fData[offset], fData[offset + 1]);
        return Order16(ByteOr0(offset), offset < SIZE_MAX ? ByteOr0(offset + 1) : 0);
    }
    std::uint32_t Long32Or0(std::size_t offset) const noexcept
    {
        if (Holds(offset, 4))
            return Order32(fData[offset], fData[offset + 1], fData[offset + 2], fData[offset + 3]);
        std::uint8_t b[4] = {0, 0, 0, 0};
        for (std::size_t i = 0; i < 4 && offset < fSize && i < fSize - offset; ++i)
            b[i] = fData[offset + i];
        return Order32(b[0], b[1], b[2], b[3]);
    }

    bool Matches(std::size_t offset, const char* text, std::size_t length) const noexcept
    {
        return Holds(offset, length) && std::memcmp(fData + offset, text, length) == 0;
    }
    TByteView Sub(std::size_t offset) const noexcept
    {
        return offset >= fSize ? TByteView(fData, 0, fBigEndian)
                               : TByteView(fData + offset, fSize - offset, fBigEndian);
    }
    TByteView WithByteOrder(bool bigEndian) const noexcept
    {
        return TByteView(fData, fSize, bigEndian);
    }
    TByteView Slice(std::size_t offset, std::size_t length) const noexcept
    {
        TByteView rest = Sub(offset);
        if (length < rest.fSize)
            rest.fSize = length;
        return rest;
    }

private:
    std::uint16_t Order16(std::uint32_t a, std::uint32_t b) const noexcept
    {
        return static_cast<std::uint16_t>(fBigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    std::uint32_t Order32(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                          std::uint32_t d) const noexcept
    {
        return fBigEndian ? (a << 24 | b << 16 | c << 8 | d) : (d << 24 | c << 16 | b << 8 | a);
    }

    const unsigned char* fData = nullptr;
    std::size_t fSize = 0;
    bool fBigEndian = true;
};

}  // namespace moravel
