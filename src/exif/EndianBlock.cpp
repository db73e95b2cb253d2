#include "exif/EndianBlock.h"

namespace moravel {

std::uint8_t TEndianBlock::ByteAt(std::int64_t p) const noexcept
{
    const auto size = static_cast<std::int64_t>(fData.size());
    if (p < 1 || p > size) {
        if (p > size && p <= fMissingEnd)
            fMissed = true;
        return 0;
    }
    return static_cast<std::uint8_t>(fData[static_cast<std::size_t>(p - 1)]);
}

std::uint16_t TEndianBlock::Word16At(std::int64_t p) const noexcept
{
    const std::uint32_t a = ByteAt(p), b = ByteAt(p + 1);
    return static_cast<std::uint16_t>(Motorola ? (a << 8 | b) : (b << 8 | a));
}

std::int32_t TEndianBlock::Long32At(std::int64_t p) const noexcept
{
    const std::uint32_t a = ByteAt(p), b = ByteAt(p + 1), c = ByteAt(p + 2), d = ByteAt(p + 3);
    const std::uint32_t v =
        Motorola ? (a << 24 | b << 16 | c << 8 | d) : (d << 24 | c << 16 | b << 8 | a);
    return static_cast<std::int32_t>(v);
}

std::string_view CopyBytes(std::string_view s, std::int64_t p, std::int64_t n) noexcept
{
    const auto size = static_cast<std::int64_t>(s.size());
    if (p < 1)
        p = 1;
    if (n <= 0 || p > size)
        return {};
    // Written as subtraction so a huge count cannot overflow.
    const std::int64_t avail = size - (p - 1);
    return s.substr(static_cast<std::size_t>(p - 1),
                    static_cast<std::size_t>(n < avail ? n : avail));
}

}  // namespace moravel
