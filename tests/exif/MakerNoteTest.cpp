// Maker notes: the dispatch by make and note header, the layouts of each
// table, the Canon derived entries and the Fujifilm byte order.
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "exif/MakerNotes.h"

using namespace moravel;
using namespace exif_fixtures;
using namespace exif_test;
using namespace std::string_literals;

namespace {

// Value holds the bytes as they stand in the file, so the test must encode them in the note's byte
// order. Count is in units of the type and is not checked against Value: four rationals are Count
// 4 and 32 bytes.
struct TNoteEntry {
    std::uint16_t Tag, Type;
    std::uint32_t Count;
    std::string Value;
};

// One maker directory followed by its out-of-line values. The directory sits
// at note offset dirAt; a value at note offset q is stored as q + delta.
std::string MakerIfd(const TOrder& o, const std::vector<TNoteEntry>& entries, std::uint32_t dirAt,
                     std::int64_t delta)
{
    std::string dirBytes = o.U16(static_cast<std::uint32_t>(entries.size()));
    std::string values;
    // The values start behind the whole directory, so their place follows from the number of
    // entries before any is written. Five entries at offset 18 put the first value at 18 + 2 + 60
    // + 4 = 84.
    const std::uint32_t valuesAt = dirAt + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    for (const auto& e : entries) {
        dirBytes += o.U16(e.Tag) + o.U16(e.Type) + o.U32(e.Count);
        if (e.Value.size() <= 4) {
            std::string v = e.Value;
            // A short value sits at the front of the field in either byte order, with zeros after
            // it.
            v.resize(4, '\0');
            dirBytes += v;
        } else {
            // The delta sets the base of the stored offsets: the note's own offset for makers that
            // count from the TIFF start, 0 for those that count from the note, -10 for a TIFF
            // header at note offset 10. A negative delta works because the unsigned sum wraps and
            // is cut to 32 bits.
            dirBytes += o.U32(static_cast<std::uint32_t>(valuesAt + values.size() + delta));
            values += e.Value;
        }
    }
    return dirBytes + o.U32(0) + values;
}

// What a test can vary about a file with a maker note. Motorola sets the order of the file around
// the note only; the Note function has to encode its own bytes, in the same order or in another.
// With Tiff set, the bytes are read as a bare NEF instead of a JPEG.
struct TNoteFile {
    bool Motorola = false;
    std::string Make = "ACME";
    std::string Model = "Z1";
    std::string Version;  // no ExifVersion when empty
    std::function<std::string(std::uint32_t noteOffset)> Note;
    bool Tiff = false;
};

// Writes the file that f describes and reads it back, so a test covers the choice of table by
// make, model, version and header as well as the table itself.
TRead ReadNote(const TNoteFile& f)
{
    TTiffWriter w(f.Motorola);
    const int ifd0 = w.AddDirectory(), exif = w.AddDirectory();
    w.Ascii(ifd0, 0x010F, f.Make);
    w.Ascii(ifd0, 0x0110, f.Model);
    w.Link(ifd0, 0x8769, exif);
    if (!f.Version.empty())
        w.Add(exif, 0x9000, 7, 4, f.Version);
    w.Computed(exif, 0x927C, 7, f.Note);
    // This entry comes after the note, so a test that finds PictureWidth 640 knows that the EXIF
    // walk survived the note and went on in the right byte order.
    w.Long(exif, 0xA002, 640);
    return f.Tiff ? ReadBytes("note.nef", w.Build()) : ReadBytes("note.jpg", ExifJpeg(w.Build()));
}

// Names and texts of the entries that came from the maker note, in the reader's order and with the
// rest of the EXIF tags left out. Comparing the whole list also catches extra entries and a
// changed order.
std::vector<std::pair<std::string, std::string>> MakerEntries(const TExifReader& r)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : r.Tags())
        if (e.Origin == TTagOrigin::MakerNote)
            out.emplace_back(std::string(e.TagName), e.Text);
    return out;
}

using TPairs = std::vector<std::pair<std::string, std::string>>;

}  // namespace

// Runs each layout in both byte orders of the outer file. Version 0210 comes with three kinds of
// note, each expecting other names, so the version alone cannot pick the table.
TEST(MakerNotes, NikonLayoutsByVersionAndHeader)
{
    for (bool motorola : {false, true}) {
        const TOrder o{motorola};
        // The last two entries are missing from want2: the walk has to pass over them without
        // listing anything.
        const std::vector<TNoteEntry> table2 = {
            {0x0001, 7, 4, "0200"},
            {0x0084,
             5,
             4,
             o.Rational(180, 10) + o.Rational(2000, 10) + o.Rational(35, 10) + o.Rational(56, 10)},
            {0x008D, 2, 6, "MODE2\0"s},
            {0x0010, 7, 4, "skip"},
            {0x0F0F, 3, 1, o.U16(1)},
        };
        const TPairs want2 = {{"FamilyID", "\"0200\""},
                              {"LensInformation", "18.0-200.0(mm)  F3.5-F5.6"},
                              {"ColorMode", "Mode 2 (Adobe RGB)"}};
        // "Nikon\0\2" with its own TIFF header at note offset 10, in the given order.
        const auto type3 = [&](bool innerMotorola) {
            // Captures by copy, because the function is called after type3 has returned and its
            // parameter is gone.
            return [=](std::uint32_t) {
                const TOrder in{innerMotorola};
                std::vector<TNoteEntry> e = table2;
                // The rationals in table2 are in the outer order and must be encoded again for the
                // inner one. The index relies on the lens entry staying second in table2.
                e[1].Value = in.Rational(180, 10) + in.Rational(2000, 10) + in.Rational(35, 10) +
                             in.Rational(56, 10);
                // Ten bytes of maker header and eight of TIFF header put the directory at 18. The
                // lens value lies at note offset 84 and is stored as 84 - 10 = 74, its distance
                // from the inner TIFF header.
                return std::string("Nikon\0\2\x10\0\0", 10) + (innerMotorola ? "MM" : "II") +
                       in.U16(42) + in.U32(8) + MakerIfd(in, e, 18, -10);
            };
        };
        struct Case {
            const char* what;
            std::string version;
            std::function<std::string(std::uint32_t)> note;
            bool tiff;
            std::string model;
            TPairs want;
        } cases[] = {
            {"0220 with its own header", "0220", type3(motorola), false, "E4300", want2},
            {"0210 with its own header", "0210", type3(motorola), false, "D300S", want2},
            {"own header in the other order", "0221", type3(!motorola), false, "D90", want2},
            {"NEF of a D model", "", type3(motorola), true, "NIKON D70", want2},
            {"0210 type 1",
             "0210",
             [&](std::uint32_t at) {
                 // No inner TIFF header here: offsets count from the start of the file's TIFF
                 // data, so the delta is the note's offset. The 0x0009 entry has no row in the
                 // expected list.
                 return std::string("Nikon\0\1\0", 8) + MakerIfd(o,
                                                                 {{0x0003, 3, 1, o.U16(3)},
                                                                  {0x0004, 3, 1, o.U16(1)},
                                                                  {0x0009, 2, 6, "skip\0\0"s},
                                                                  {0x000A, 5, 1, o.Rational(1, 1)}},
                                                                 8,
                                                                 at);
             },
             false,
             "E950",
             {{"Quality", "Vga Fine"}, {"ColorMode", "Color"}, {"DigitalZoom", "1/1"}}},
            {"0210 without a header",
             "0210",
             [&](std::uint32_t at) {
                 // The directory starts with the first byte of the note. The 8-byte value lies at
                 // 2 + 24 + 4 = 30 and is stored as at + 30.
                 return MakerIfd(
                     o, {{0x0002, 3, 2, o.Shorts({0, 100})}, {0x0088, 7, 8, "abcdefgh"}}, 0, at);
             },
             false,
             "E995",
             {{"ISOSpeed", "0, 100"}, {"FocusArea", "\"abcdefgh\""}}},
        };
        for (const auto& c : cases) {
            TNoteFile f;
            f.Motorola = motorola;
            f.Make = "NIKON CORPORATION";
            f.Model = c.model;
            f.Version = c.version;
            f.Note = c.note;
            f.Tiff = c.tiff;
            const TRead r = ReadNote(f);
            ASSERT_TRUE(r.Result) << c.what;
            EXPECT_EQ(MakerEntries(r.Reader()), c.want) << c.what << (motorola ? " MM" : " II");
            // Holds for the note in the other order too: the inner order must not leak into the
            // rest of the EXIF walk.
            EXPECT_EQ(r.Reader().PictureWidth, 640) << c.what;
        }
    }
}

TEST(MakerNotes, OlympusCasioSeikoSanyoMinoltaAndUnknownMakes)
{
    // Must match the Motorola default of TNoteFile, which the loop below leaves as it is.
    const TOrder o{false};
    struct Case {
        const char* make;
        std::function<std::string(std::uint32_t)> note;
        TPairs want;
    } cases[] = {
        {"OLYMPUS OPTICAL CO.,LTD",
         [&](std::uint32_t at) {
             // CAMERAID is 8 bytes and goes out of line at 8 + 2 + 36 + 4 = 50, stored as at + 50.
             return std::string("OLYMP\0\1\0", 8) + MakerIfd(o,
                                                             {{0x0201, 3, 1, o.U16(3)},
                                                              {0x0202, 3, 1, o.U16(1)},
                                                              {0x0209, 7, 8, "CAMERAID"}},
                                                             8,
                                                             at);
         },
         {{"JpegQual", "SHQ"}, {"Macro", "Macro;"}, {"CameraID", "\"CAMERAID\""}}},
        {"OLYMPUS IMAGING CORP.",
         [&](std::uint32_t) {
             // Offsets count from the note here, so the delta is 0 and the firmware text is stored
             // as 12 + 2 + 24 + 4 = 42. A reader that used the older Olympus base would fetch
             // other bytes.
             return std::string("OLYMPUS\0II\3\0", 12) +
                    MakerIfd(o, {{0x0201, 3, 1, o.U16(2)}, {0x0207, 2, 6, "D4328\0"s}}, 12, 0);
         },
         {{"JpegQual", "HQ"}, {"Firmware", "\"D4328\""}}},
        {"CASIO COMPUTER CO.,LTD",
         [&](std::uint32_t at) {
             // All three values fit their fields, so the delta has no effect. Entry 0x2001 is not
             // expected in the list.
             return std::string("QVC\0\0\0", 6) + MakerIfd(o,
                                                           {{0x0008, 3, 1, o.U16(2)},
                                                            {0x001D, 3, 1, o.U16(72)},
                                                            {0x2001, 3, 1, o.U16(1)}},
                                                           6,
                                                           at);
         },
         {{"Quality", "Super Fine"}, {"FocalLength", "72"}}},
        {"CASIO",
         [&](std::uint32_t at) {
             // Without the QVC header the other Casio table applies, in which digital zoom is
             // 0x000A.
             return MakerIfd(o, {{0x0001, 3, 1, o.U16(1)}, {0x000A, 4, 1, o.U32(65537)}}, 0, at);
         },
         {{"RecordingMode", "Single Shutter"}, {"DigitalZoom", "2X Digital Zoom"}}},
        {"SEIKO EPSON CORP.",
         [&](std::uint32_t at) {
             return std::string("EPSON\0\1\0", 8) + MakerIfd(o, {{0x020A, 7, 6, "hello!"}}, 8, at);
         },
         {{"Comments", "\"hello!\""}}},
        {"SANYO Electric Co.,Ltd.",
         [&](std::uint32_t at) {
             return std::string("SANYO\0\1\0", 8) + MakerIfd(o, {{0x0201, 3, 1, o.U16(5)}}, 8, at);
         },
         {{"JpegQuality", "5"}}},
        {"Minolta Co., Ltd.",
         [&](std::uint32_t at) {
             return MakerIfd(o, {{0x0000, 7, 4, "MLT0"}, {0x0E00, 7, 3, "PIM"}}, 0, at);
         },
         {{"PIMdata", "\"PIM\""}}},  // row 0x0000 has tag number 0: never listed
        {"ACME",
         [&](std::uint32_t at) {
             // A well-formed directory under a make without a table: the read succeeds and lists
             // nothing from the note.
             return MakerIfd(o, {{0x0001, 3, 1, o.U16(1)}}, 0, at);
         },
         {}},
    };
    for (const auto& c : cases) {
        TNoteFile f;
        f.Make = c.make;
        f.Version = "0220";
        f.Note = c.note;
        const TRead r = ReadNote(f);
        ASSERT_TRUE(r.Result) << c.make;
        EXPECT_EQ(MakerEntries(r.Reader()), c.want) << c.make;
    }
}

// ReadNote writes no focal length of its own, so the summary line can only come from the note. The
// line breaks on both sides make sure that it is a line by itself, without a unit.
TEST(MakerNotes, CasioFocalLengthReachesTheSummary)
{
    const TOrder o{true};
    TNoteFile f;
    f.Motorola = true;
    f.Make = "CASIO COMPUTER CO.,LTD";
    f.Note = [&](std::uint32_t at) {
        return std::string("QVC\0\0\0", 6) + MakerIfd(o, {{0x001D, 3, 1, o.U16(72)}}, 6, at);
    };
    const TRead r = ReadNote(f);
    EXPECT_NE(r.Reader().OverlaySummary().find("\r\nFocal Length: 72\r\n"), std::string::npos);
}

TEST(MakerNotes, FujifilmNoteIsIntelInsideAMotorolaFile)
{
    const TOrder intel{false};
    TNoteFile f;
    f.Motorola = true;
    f.Make = "FUJIFILM";
    // The directory is at 12, behind the name and a 4-byte offset. White balance 256 is stored as
    // the bytes 0 and 1, which would read as 1 in Motorola order, so the expected text depends on
    // the order being switched.
    f.Note = [&](std::uint32_t) {
        return std::string("FUJIFILM", 8) + intel.U32(12) +
               MakerIfd(intel,
                        {{0x1000, 2, 8, "NORMAL \0"s},
                         {0x1001, 3, 1, intel.U16(3)},
                         {0x1002, 3, 1, intel.U16(256)}},
                        12,
                        0);
    };
    const TRead r = ReadNote(f);
    EXPECT_EQ(MakerEntries(r.Reader()),
              (TPairs{{"Quality", "\"NORMAL \""},
                      {"Sharpness", "Normal"},
                      {"WhiteBalance", "Daylight"}}));
    EXPECT_TRUE(r.Reader().Motorola);
    EXPECT_EQ(r.Reader().PictureWidth, 640);  // the EXIF walk went on in Motorola order
}

// Three of the entries are arrays whose fields are also listed one by one under names of their
// own. Those derived entries come before the raw array they were taken from, and fields without a
// name show up only in the array.
TEST(MakerNotes, CanonDerivedEntries)
{
    const TOrder o{false};
    TNoteFile f;
    f.Make = "Canon";
    f.Note = [&](std::uint32_t at) {
        return MakerIfd(
            o,
            {{0x0000, 3, 1, o.U16(0)},
             {0x0001, 3, 5, o.Shorts({10, 1, 0, 7, 0})},
             {0x0004, 3, 16, o.Shorts({0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 16})},
             {0x0008, 4, 1, o.U32(1030308)},
             {0x000F, 3, 4, o.Shorts({8, 0x0101, 0x0E00, 0x0301})}},
            0,
            at);
    };
    const TRead r = ReadNote(f);
    const TPairs want = {
        {"Macro mode", "Macro"},
        {"Self Timer", "1"},
        {"Flash Mode", "Not fired"},
        {"ExposureInfo1", "10, 1, 0, 7, 0"},
        {"White balance", "Cloudy"},
        {"Sequence Number", "0"},
        {"OpticalZoom Step", "0"},
        {"AF point", "0"},
        {"Flash bias", "0.50 EV"},
        {"ExposureInfo2", "0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 16"},
        {"ImageNumber", "1030308"},
        {"Noise Reduction", "On"},
        {"Superimposed Display", "On"},
        {"CustomFunctions", "8, 257, 3584, 769"},
    };
    EXPECT_EQ(MakerEntries(r.Reader()), want);
    // A derived entry has no directory entry behind it, yet it must look complete to callers: type
    // Ascii, the text as its raw bytes and a tag number other than 0.
    const TTagEntry macro = r.Reader().EntryByName("Macro mode");
    EXPECT_EQ(macro.ValueType, TTiffType::Ascii);
    EXPECT_EQ(macro.RawBytes, "Macro");
    EXPECT_NE(macro.TagNumber, 0);
}

TEST(MakerNotes, ConvertersOnTheirOwn)
{
    EXPECT_EQ(NikonColorModeText("\"MODE1\"", nullptr), "Mode1 (sRGB)");
    EXPECT_EQ(NikonColorModeText("\"MODE3\"", nullptr), "Mode 3 (sRGB): higher saturation");
    // Text that is not a known mode comes back as it was, only without the quotes.
    EXPECT_EQ(NikonColorModeText("\"COLOR\"", nullptr), "COLOR");
    EXPECT_EQ(NikonLensText("24/1, 85/1, 28/10, 40/10", nullptr), "24.0-85.0(mm)  F2.8-F4.0");
    TConvertState state;
    // Every derived line starts with a line break and has the form "name = value"; the flag in the
    // state records that such lines were written.
    EXPECT_EQ(CanonShotSettings("0, 1", &state), "\r\nMacro mode = Macro\r\nSelf Timer = 1");
    EXPECT_TRUE(state.LinesWritten);
    // A field that is not a number is passed over without an error.
    EXPECT_EQ(CanonCustomFunctions("257, x, 0", &state), "\r\nNoise Reduction = On");
    EXPECT_EQ(CanonCustomFunctions("257", &state), "");  // the last field is not examined
}

namespace {

// Stands for a converter that turns down bad file data, by throwing the reader's own exception
// type.
std::string RejectsItsValue(const std::string&, TConvertState*)
{
    throw EExifError("not a value");
}

// Stands for a bug in a converter: starting one past the end of the text makes substr throw a
// std::logic_error type, whatever the text is.
std::string FaultyConverter(const std::string& text, TConvertState*)
{
    return text.substr(text.size() + 1);  // throws out_of_range
}

// A walk of a one-entry note whose row has the given converter; the status
// the walk leaves.
std::string WalkWithConverter(TConverter converter)
{
    const TOrder o{false};
    // A count and one entry, 14 bytes in all, without the link to a next directory: the walk needs
    // none.
    const std::string note = o.U16(1) + o.U16(1) + o.U16(3) + o.U32(1) + o.U16(7) + o.U16(0);
    const TTagRow rows[] = {{0x0001, "Thing", "", "", "", converter}};
    TMetadataFile file;
    // A marker text, so that a status the walk never touched can be told from one it set.
    file.StatusText = "<none>";
    TExifReader reader(file, 255);
    TConvertState state;
    reader.WalkMakerDirectory(note, rows, 0, 0, 0, state);
    return file.StatusText;
}

}  // namespace

TEST(MakerNotes, AnErrorEndsTheWalkQuietlyAndAProgramFaultAbortsInStrictBuilds)
{
    EXPECT_EQ(WalkWithConverter(nullptr), "<none>");
    // The exception must not leave the walk; its message ends up in the status of the file.
    EXPECT_EQ(WalkWithConverter(RejectsItsValue), "Error Detected = not a value");
#ifdef MORAVEL_STRICT_LOGIC
    EXPECT_DEATH(WalkWithConverter(FaultyConverter), "logic error");
#else
    // Only the prefix is compared, because the rest is the standard library's own message and
    // differs between libraries.
    EXPECT_TRUE(WalkWithConverter(FaultyConverter).starts_with("Error Detected = "));
#endif
}
