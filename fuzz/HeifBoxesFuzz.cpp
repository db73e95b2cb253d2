// The helper's own reading of a HEIF-family file's boxes (which library
// decodes it) on arbitrary bytes.
#include "decode/HeifBoxes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto library = moravel::decode::ChooseHeifLibrary(data, size);
    // Only a file that opens with an ftyp box can name AVIF brands.
    const bool ftyp = size >= 8 && std::memcmp(data + 4, "ftyp", 4) == 0;
    if (library == moravel::decode::EHeifLibrary::kLibavif && !ftyp)
        __builtin_trap();
    return 0;
}
