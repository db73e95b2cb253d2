#include "exif/EndianBlock.h"

namespace moravel {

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
