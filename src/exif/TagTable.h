#pragma once
// Tag rows and tag-list entries, and the two fixed tables of the standard
// EXIF/TIFF and GPS directories. The tables are compile-time data; the
// captions that are not written out are derived from the names once.
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "exif/TiffEntry.h"

namespace moravel {

class TExifReader;

// An error raised while a value is decoded (a converter that rejects its
// input, for example). The directory walks decide how far it reaches.
class EExifError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// State of one maker-note decoding, shared with the converters of that
// decoding only, so that two reads on two threads never see each other's.
struct TConvertState {
    TExifReader* CurrentMakerReader = nullptr;
    bool LinesWritten = false;
};

// Turns a formatted value text into its final text.
using TConverter = std::string (*)(const std::string& text, TConvertState* state);

// One row of a tag table (standard, GPS or maker): compile-time data.
struct TTagRow {
    std::uint16_t TagNumber = 0;
    std::string_view TagName;
    std::string_view Caption;
    std::string_view ValueMap;
    std::string_view Pattern;
    TConverter Converter = nullptr;
};

// Where a tag-list entry comes from; the numbers are what the tools print.
enum class TTagOrigin : std::int32_t {
    Standard = 0,   // the standard and GPS directories, and the derived 35 mm focal length
    MakerNote = 1,  // a maker note's directory, and the values derived from it
};

// One entry of a reader's tag list. The name, caption, map and pattern views
// point at the static tables or at strings the owning reader keeps.
struct TTagEntry {
    TTagOrigin Origin = TTagOrigin::Standard;
    TTiffType ValueType{};        // as the entry declares it
    std::uint16_t RecordNo = 0;   // IPTC record number, 0 for EXIF
    std::uint16_t TagNumber = 0;  // 0: no tag, never in the list
    std::string_view TagName;
    std::string_view Caption;
    std::string_view ValueMap;
    std::string Text;
    std::string RawBytes;
    std::int64_t Position = 0;  // 1-based position of the value in its block
    std::string_view Pattern;
    std::int32_t RawLength = 0;
    TConverter Converter = nullptr;

    static TTagEntry FromRow(const TTagRow& row, std::string_view caption);
};

// The standard table: 250 tags in rising order, then the end row.
inline constexpr std::size_t TagTableRows = 251;
inline constexpr std::size_t TagTableSearchRows = 250;
inline constexpr std::size_t GpsTableRows = 31;

std::span<const TTagRow> TagTable() noexcept;
std::span<const TTagRow> GpsTagTable() noexcept;

// Captions of the rows, filled once per process (thread-safe): the row's
// own caption, or its name with a blank before each capital letter that
// follows a character that is not a capital letter.
std::string_view TagCaption(int row) noexcept;
std::string_view GpsTagCaption(int row) noexcept;
std::string CaptionFromName(std::string_view name);
void FillCaptions();

// Standard converters.
std::string ComponentsText(const std::string& text, TConvertState* state);
std::string ExposureFromApex(const std::string& text, TConvertState* state);
std::string FlashText(const std::string& text, TConvertState* state);
std::string UserCommentText(const std::string& text, TConvertState* state);
std::string WideTagText(const std::string& text, TConvertState* state);
std::string GpsAngleText(const std::string& text, TConvertState* state);
std::string GpsTimeText(const std::string& text, TConvertState* state);

}  // namespace moravel
