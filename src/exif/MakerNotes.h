#pragma once
// Maker-note decoding: chooses a layout and a table by the camera make and
// walks the note's own directory into the reader's tag list.
#include <span>
#include <string>

#include "exif/TagTable.h"

namespace moravel {

class TExifReader;

// Made for one note and freed right after it; holds the state the Canon
// converters share during that one decoding.
class TMakerNoteDecoder {
public:
    explicit TMakerNoteDecoder(TExifReader& reader);
    // True when the make was one of the nine known ones and its note was walked.
    bool DecodeMakerNote();

    TExifReader& Reader;
    bool TiffSource;
    TConvertState State;
};

// The maker tables, for tests and tools.
enum class TMakerTable {
    Nikon1,
    Nikon2,
    Olympus,
    Casio1,
    Casio2,
    Fujifilm,
    Canon,
    Seiko,
    Sanyo,
    Minolta
};
std::span<const TTagRow> MakerTable(TMakerTable which) noexcept;

std::string NikonColorModeText(const std::string& text, TConvertState* state);
std::string NikonLensText(const std::string& text, TConvertState* state);
std::string CanonShotSettings(const std::string& text, TConvertState* state);
std::string CanonShotInfo(const std::string& text, TConvertState* state);
std::string CanonCustomFunctions(const std::string& text, TConvertState* state);

}  // namespace moravel
