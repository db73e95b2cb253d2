/*
 * Turns a camera maker's private note into readable tags: it picks a layout from the camera make
 * and the note's first bytes, then has the EXIF reader walk the note's directory with that maker's
 * tag table. DecodeMakerNote tries two Nikon layouts first and then the rows of kMakerLayouts,
 * passing on where the directory starts and what the value offsets count from. Some table rows
 * name a function of this file that rewrites a value's text; the Canon ones split a list into
 * several derived entries. They reach the reader through the conversion state, so its reader
 * pointer is set before the walk.
 */
#include "exif/MakerNotes.h"

#include <array>
#include <cmath>

#include "exif/ExifReader.h"
#include "exif/ValueText.h"

namespace moravel {

namespace {

// Used for notes that begin with "Nikon" and fit neither special case in DecodeMakerNote. The
// fourth column lists code:label pairs with decimal codes, while the tags are written in hex. The
// row count is part of the type: a row too many does not compile, but a count set too high does
// and leaves blank rows at the end, so change both together. The same holds for the tables below.
constexpr std::array<TTagRow, 11> kNikonTable1{{
    {0x0002, "FamilyID", "", "", "", nullptr},
    {0x0003,
     "Quality",
     "",
     "1:Vga Basic,2:Vga Normal,3:Vga Fine,4:SXGA Basic,5:SXGA Normal,6:SXGA Fine10:2 Mpixel "
     "Basic,11:2 Mpixel Normal,12:2 Mpixel Fine",
     "",
     nullptr},
    {0x0004, "ColorMode", "", "1:Color,2:Monochrome", "", nullptr},
    {0x0005,
     "ImageAdjustment",
     "",
     "0:Normal,1:Bright+,2:Bright-,3:Contrast+,4:Contrast-",
     "",
     nullptr},
    {0x0006, "ISOSpeed", "", "0:ISO80,2:ISO160,4:ISO320,5:ISO100", "", nullptr},
    {0x0007,
     "WhiteBalance",
     "",
     "0:Auto,1:Preset,2:Daylight,3:Incandescense,4:Fluorescence,5:Cloudy,6:SpeedLight",
     "",
     nullptr},
    {0x0008, "Focus", "", "", "", nullptr},
    {0x0009, "Skip", "", "", "", nullptr},
    {0x000A, "DigitalZoom", "", "", "", nullptr},
    {0x000B, "Converter", "", "0:Not used,1:Used", "", nullptr},
    {0x0F00, "Skip", "", "", "", nullptr},
}};
// Three paths lead here: a note with its own TIFF header, the later layout at fixed offsets, and a
// Nikon note without the "Nikon" header. Tag numbers mean other things than in kNikonTable1
// (0x0002 is FamilyID there, ISOSpeed here), so a wrong choice of table mislabels values without
// failing. Names repeat, as DigitalZoom does for 0x000F and 0x0086, so a name does not identify a
// tag.
constexpr std::array<TTagRow, 28> kNikonTable2{{
    {0x0001, "FamilyID", "", "", "", nullptr},
    {0x0002, "ISOSpeed", "", "", "", nullptr},
    {0x0003, "ColorMode", "", "", "", nullptr},
    {0x0004, "Quality", "", "", "", nullptr},
    {0x0005, "WhiteBalance", "", "", "", nullptr},
    {0x0006, "ImageSharpening", "", "", "", nullptr},
    {0x0007, "FocusMode", "", "", "", nullptr},
    {0x0008, "FlashSetting", "", "", "", nullptr},
    {0x0009, "AutoFlashMode", "", "", "", nullptr},
    {0x000A, "Skip", "", "", "", nullptr},
    {0x000B, "WhiteBiasValue", "", "", "", nullptr},
    {0x000F, "DigitalZoom", "", "", "", nullptr},
    {0x0010, "Skip", "", "", "", nullptr},
    {0x0011, "Skip", "", "", "", nullptr},
    {0x0080, "ImageAdjustment", "", "", "", nullptr},
    {0x0081, "ImageAdjustment", "", "", "", nullptr},
    {0x0082, "Adapter", "", "", "", nullptr},
    {0x0084, "LensInformation", "", "", "", NikonLensText},
    {0x0085, "ManualFocusDistance", "", "", "", nullptr},
    {0x0086, "DigitalZoom", "", "", "", nullptr},
    {0x0088, "FocusArea", "", "", "", nullptr},
    {0x0089, "Mode", "", "", "", nullptr},
    {0x008D, "ColorMode", "", "", "", NikonColorModeText},
    {0x008F, "SceneMode", "", "", "", nullptr},
    {0x0092, "HueAdjustment", "", "", "", nullptr},
    {0x0094, "Saturation", "", "", "", nullptr},
    {0x0095, "NoiseReduction", "", "", "", nullptr},
    {0x0F00, "Skip", "", "", "", nullptr},
}};
// Serves both Olympus layouts. They differ in where the directory starts, what the offsets count
// from and where the byte order comes from, but not in the table.
constexpr std::array<TTagRow, 33> kOlympusTable{{
    {0x0200, "SpecialMode", "", "", "", nullptr},
    {0x0201, "JpegQual", "", "1:SQ,2:HQ,3:SHQ,4:Raw", "", nullptr},
    {0x0202, "Macro", "", "0=Normal,1:Macro;", "", nullptr},
    {0x0203, "Skip", "", "", "", nullptr},
    {0x0204, "DigiZoom", "", "", "", nullptr},
    {0x0205, "Skip", "", "", "", nullptr},
    {0x0206, "Skip", "", "", "", nullptr},
    {0x0207, "Firmware", "", "", "", nullptr},
    {0x0208, "PictInfo", "", "", "", nullptr},
    {0x0209, "CameraID", "", "", "", nullptr},
    {0x0F00, "Skip", "", "", "", nullptr},
    {0x1004, "FlashMode", "", "", "", nullptr},
    {0x1006, "Bracket", "", "", "", nullptr},
    {0x100B, "FocusMode", "", "", "", nullptr},
    {0x100C, "FocusDistance", "", "", "", nullptr},
    {0x100D, "Zoom", "", "", "", nullptr},
    {0x100E, "MacroFocus", "", "", "", nullptr},
    {0x100F, "Sharpness", "", "", "", nullptr},
    {0x1011, "ColorMatrix", "", "", "", nullptr},
    {0x1012, "BlackLevel", "", "", "", nullptr},
    {0x1015, "WhiteBalance", "", "", "", nullptr},
    {0x1017, "RedBias", "", "", "", nullptr},
    {0x1018, "BlueBias", "", "", "", nullptr},
    {0x101A, "SerialNumber", "", "", "", nullptr},
    {0x1023, "FlashBias", "", "", "", nullptr},
    {0x1029, "Contrast", "", "", "", nullptr},
    {0x102A, "SharpnessFactor", "", "", "", nullptr},
    {0x102B, "ColorControl", "", "", "", nullptr},
    {0x102C, "ValidBits", "", "", "", nullptr},
    {0x102D, "Coring", "", "", "", nullptr},
    {0x102E, "FinalWidth", "", "", "", nullptr},
    {0x102F, "FinalHeight", "", "", "", nullptr},
    {0x1034, "CompressionRatio", "", "", "", nullptr},
}};
// For Casio notes without the "QVC" header. Codes can be large and out of order: 0x000A uses 65536
// and 65537, which do not fit in 16 bits, and 0x0014 lists 244 after 250. The labels can therefore
// not be treated as an array indexed by code.
constexpr std::array<TTagRow, 26> kCasioTable1{{
    {0x0001,
     "RecordingMode",
     "",
     "1:Single Shutter,2:Panorama,3:Night Scene,4:Portrait,5:Landscape",
     "",
     nullptr},
    {0x0002, "Quality", "", "1:Economy,2:Normal,3:Fine", "", nullptr},
    {0x0003, "FocusingMode", "", "2:Macro,3:Auto Focus,4:Manual Focus,5:Infinity", "", nullptr},
    {0x0004, "FlashMode", "", "1:Auto,2:On,3:Off,4:Red Eye Reduction", "", nullptr},
    {0x0005, "FlashIntensity", "", "11:Weak,13:Normal,15:Strong", "", nullptr},
    {0x0006, "ObjectDistance", "", "", "", nullptr},
    {0x0007,
     "WhiteBalance",
     "",
     "1:Auto,2:Tungsten,3:Daylight,4:Fluorescent,5:Shade,129:Manual",
     "",
     nullptr},
    {0x0008, "Skip", "", "", "", nullptr},
    {0x0009, "Skip", "", "", "", nullptr},
    {0x000A, "DigitalZoom", "", "65536:Off,65537:2X Digital Zoom", "", nullptr},
    {0x000B, "Sharpness", "", "0:Normal,1:Soft,2:Hard", "", nullptr},
    {0x000C, "Contrast", "", "0:Normal,1:Low,2:High", "", nullptr},
    {0x000D, "Saturation", "", "0:Normal,1:Low,2:High", "", nullptr},
    {0x000E, "Skip", "", "", "", nullptr},
    {0x000F, "Skip", "", "", "", nullptr},
    {0x0010, "Skip", "", "", "", nullptr},
    {0x0011, "Skip", "", "", "", nullptr},
    {0x0012, "Skip", "", "", "", nullptr},
    {0x0013, "Skip", "", "", "", nullptr},
    {0x0014,
     "CCDSensitivity",
     "",
     "64:Normal,125:+1.0,250:+2.0,244:+3.0,80:Normal,100:High",
     "",
     nullptr},
    {0x0015, "Skip", "", "", "", nullptr},
    {0x0016, "Skip", "", "", "", nullptr},
    {0x0017, "Skip", "", "", "", nullptr},
    {0x0018, "Skip", "", "", "", nullptr},
    {0x0019, "Skip", "", "", "", nullptr},
    {0x001A, "Skip", "", "", "", nullptr},
}};
// Chosen by the "QVC" header. It is no extension of kCasioTable1: 0x0002 is Quality there and
// ThumbnailDimensions here. The rows are not strictly sorted, since 0x2013 stands before 0x2012,
// so a binary search by tag could miss an entry.
constexpr std::array<TTagRow, 45> kCasioTable2{{
    {0x0002, "ThumbnailDimensions", "", "", "", nullptr},
    {0x0003, "ThumbnailSize", "", "", "", nullptr},
    {0x0004, "ThumbnailOffset", "", "", "", nullptr},
    {0x0008, "Quality", "", "1:Fine,2:Super Fine", "", nullptr},
    {0x0009,
     "ImageSize",
     "",
     "0:640 x 480,4:1600 x 1200,5:2048 x 1536,20:2288 x 1712,21:2592 x 1944,22:2304 x 1728,36:3008 "
     "x 2008",
     "",
     nullptr},
    {0x000D, "FocusMode", "", "0:Normal,1:Macro", "", nullptr},
    {0x0014, "IsoSensitivity", "", "3:50,4:64,6:100,9:200", "", nullptr},
    {0x0019,
     "WhiteBalance",
     "",
     "0:Auto,1:Daylight,2:Shade,3:Tungsten,4:Fluorescent,5:Manual",
     "",
     nullptr},
    {0x001D, "FocalLength", "", "", "", nullptr},
    {0x001F, "Saturation", "", "0:-1,1:Normal,2:+1", "", nullptr},
    {0x0020, "Contrast", "", "0:-1,1:Normal,2:+1", "", nullptr},
    {0x0021, "Sharpness", "", "0:-1,1:Normal,2:+1", "", nullptr},
    {0x0E00, "PIM", "", "", "", nullptr},
    {0x2000, "Skip", "", "", "", nullptr},
    {0x2001, "Skip", "", "", "", nullptr},
    {0x2002, "Skip", "", "", "", nullptr},
    {0x2003, "Skip", "", "", "", nullptr},
    {0x2011, "WhiteBalanceBias", "", "", "", nullptr},
    {0x2013, "Skip", "", "", "", nullptr},
    {0x2012, "WhiteBalance", "", "0:Manual,1:Auto,4:Flash,12:Flash", "", nullptr},
    {0x2021, "Skip", "", "", "", nullptr},
    {0x2022, "ObjectDistance", "", "", "", nullptr},
    {0x2023, "Skip", "", "", "", nullptr},
    {0x2031, "Skip", "", "", "", nullptr},
    {0x2032, "Skip", "", "", "", nullptr},
    {0x2033, "Skip", "", "", "", nullptr},
    {0x2034, "FlashDistance", "", "", "", nullptr},
    {0x3000, "RecordMode", "", "2:Normal", "", nullptr},
    {0x3001, "SelfTimer", "", "0:Off,1:On", "", nullptr},
    {0x3002, "Quality", "", "1:Economy,2:Normal,3:Fine", "", nullptr},
    {0x3003, "FocusMode", "", "1:Fixed,3:Auto Focus,6:Multi-Area Auto Focus", "", nullptr},
    {0x3005, "Skip", "", "", "", nullptr},
    {0x3006, "TimeZone", "", "", "", nullptr},
    {0x3007, "BestshotMode", "", "0:Off,1:On", "", nullptr},
    {0x3011, "Skip", "", "", "", nullptr},
    {0x3012, "Skip", "", "", "", nullptr},
    {0x3013, "Skip", "", "", "", nullptr},
    {0x3014, "CCDSensitivity", "", "", "", nullptr},
    {0x3015, "ColorMode", "", "0:Off,1:On", "", nullptr},
    {0x3016, "Enhancement", "", "0:Off,1:On", "", nullptr},
    {0x3017, "Filter", "", "0:Off,1:On", "", nullptr},
    {0x3018, "Skip", "", "", "", nullptr},
    {0x3019, "Skip", "", "", "", nullptr},
    {0x301A, "Skip", "", "", "", nullptr},
    {0x301B, "Skip", "", "", "", nullptr},
}};
// Many codes here are multiples of 256, written in decimal: 256, 512 and 768 are 0x100, 0x200 and
// 0x300. Convert them before comparing with a hex dump of a note.
constexpr std::array<TTagRow, 18> kFujifilmTable{{
    {0x0000, "Version", "", "", "", nullptr},
    {0x1000, "Quality", "", "", "", nullptr},
    {0x1001, "Sharpness", "", "1:Soft,2:Soft,3:Normal,4:Hard,5:Hard", "", nullptr},
    {0x1002,
     "WhiteBalance",
     "",
     "0:Auto,256:Daylight,512:Cloudy,768:DaylightColor-fluorescence,769:DaywhiteColor-fluorescence,"
     "770:White-fluorescence,1024:Incandenscense,3840:Custom white balance.",
     "",
     nullptr},
    {0x1003, "Color", "", "0:Normal,256:High,512:Low", "", nullptr},
    {0x1004, "Tone", "", "0:Normal,256:High,512:Low", "", nullptr},
    {0x1010, "FlashMode", "", "0:Auto,1:On,2:Off,3:Red-eye reduction", "", nullptr},
    {0x1011, "FlashStrength", "", "", "", nullptr},
    {0x1020, "Macro", "", "0:Off,1:On", "", nullptr},
    {0x1021, "Focusmode", "", "0:Auto Focus,1:Manual Focus", "", nullptr},
    {0x1030, "SlowSync", "", "0:Off,1:On", "", nullptr},
    {0x1031,
     "PictureMode",
     "",
     "0:Auto,1:Portrait scene,2:Landscape scene,4:Sports scene,5:Night scene,6:Program "
     "AE,256:Aperture prior AE,512:Shutter prior AE,768:Manual exposure",
     "",
     nullptr},
    {0x1032, "Skip", "", "", "", nullptr},
    {0x1100, "ContTake/Bracket", "", "0:Off,1:On", "", nullptr},
    {0x1200, "Skip", "", "", "", nullptr},
    {0x1300, "BlurWarning", "", "0:No blur warning,1:Blur warning", "", nullptr},
    {0x1301, "FocusWarning", "", "0:Auto Focus good,1:Out of focus", "", nullptr},
    {0x1302, "AEWarning", "", "0:AE good,1:Over exposure", "", nullptr},
}};
// Tags 0x0001, 0x0004 and 0x000F each pack many settings into one list of numbers, so their last
// column names a function that takes the list apart. The other rows have neither labels nor a
// function.
constexpr std::array<TTagRow, 16> kCanonTable{{
    {0x0000, "Skip", "", "", "", nullptr},
    {0x0001, "ExposureInfo1", "", "", "", CanonShotSettings},
    {0x0002, "Skip", "", "", "", nullptr},
    {0x0003, "Skip", "", "", "", nullptr},
    {0x0004, "ExposureInfo2", "", "", "", CanonShotInfo},
    {0x0006, "ImageType", "", "", "", nullptr},
    {0x0007, "FirmwareVersion", "", "", "", nullptr},
    {0x0008, "ImageNumber", "", "", "", nullptr},
    {0x0009, "OwnerName", "", "", "", nullptr},
    {0x000A, "Skip", "", "", "", nullptr},
    {0x000B, "Skip", "", "", "", nullptr},
    {0x000C, "CameraSerialNumber", "", "", "", nullptr},
    {0x000D, "Skip", "", "", "", nullptr},
    {0x000E, "Skip", "", "", "", nullptr},
    {0x000F, "CustomFunctions", "", "", "", CanonCustomFunctions},
    {0x0010, "Skip", "", "", "", nullptr},
}};
constexpr std::array<TTagRow, 12> kSeikoTable{{
    {0x0200, "Special Mode", "", "", "", nullptr},
    {0x0201, "JpegQuality", "", "", "", nullptr},
    {0x0202, "Macro", "", "", "", nullptr},
    {0x0203, "Skip", "", "", "", nullptr},
    {0x0204, "DigiZoom", "", "", "", nullptr},
    {0x0209, "CameraID", "", "", "", nullptr},
    {0x020A, "Comments", "", "", "", nullptr},
    {0x020B, "Width", "", "", "", nullptr},
    {0x020C, "Height", "", "", "", nullptr},
    {0x020D, "SoftRelease", "", "", "", nullptr},
    {0x0300, "??", "", "", "", nullptr},
    {0x0F00, "skip", "", "", "", nullptr},
}};
// Agrees with kSeikoTable on tags 0x0200 to 0x0204 but names 0x0F00 differently and lacks the tags
// between, so one cannot stand in for the other.
constexpr std::array<TTagRow, 6> kSanyoTable{{
    {0x0200, "Special Mode", "", "", "", nullptr},
    {0x0201, "JpegQuality", "", "", "", nullptr},
    {0x0202, "Macro", "", "", "", nullptr},
    {0x0203, "Skip", "", "", "", nullptr},
    {0x0204, "DigiZoom", "", "", "", nullptr},
    {0x0F00, "DataDump", "", "", "", nullptr},
}};
constexpr std::array<TTagRow, 2> kMinoltaTable{{
    {0x0000, "ModelID", "", "", "", nullptr},
    {0x0E00, "PIMdata", "", "", "", nullptr},
}};

// One named position in a Canon number list. Map uses the same code:label form as the tag tables
// and is read by ValueMapLookup.
struct TCanonSetting {
    std::string_view Name;
    int Index;
    std::string_view Map;  // empty: a plain setting
};

// 65535 is the 16-bit pattern of -1, so the three codes are -1, 0 and 1 read as unsigned numbers.
constexpr std::string_view kLowNormalHigh = "65535:Low,0:Normal,1:High";

// The positions have gaps, so a row's place in this array says nothing about its place in the
// list; Index does. "Focus Mode" appears twice, for positions 7 and 32, and can therefore give two
// lines with the same name.
constexpr TCanonSetting kShotSettings[] = {
    {"Macro mode", 1, "1:Macro,2:Normal"},
    {"Self Timer", 2, ""},
    {"Compression Rate", 3, "0:SuperFine,1:Fine,2:Normal,3:Basic,5:SuperFine"},
    {"Flash Mode",
     4,
     "0:Not fired,1:Auto,2:On,3:Red-eye,4:Slow sync,5:Auto+red-eye,6:On+red eye,16:External flash"},
    {"Drive Mode", 5, "0:Single,1:Continuous"},
    {"Focus Mode", 7, "0:One-Shot,1:AI Servo,2:AI Focus,3:MF,4:Single,5:Continuous,6:MF"},
    {"Image Size", 10, "0:Large,1:Medium,2:Small,4:5MPixel,5:2 MPixel,6:1.5 MPixel"},
    {"Easy Shoot",
     11,
     "0:Full Auto,1:Manual,2:Landscape,3:Fast Shutter,4:Slow "
     "Shutter,5:Night,6:B&W,7:Sepia,8:Portrait,9:Sports,10:Macro/Close-Up,11:Pan Focus"},
    {"Contrast", 13, kLowNormalHigh},
    {"Saturation", 14, kLowNormalHigh},
    {"Sharpness", 15, kLowNormalHigh},
    {"CCD ISO", 16, "0:Not used,15:auto,16:50,17:100,18:200,19:400"},
    {"Metering Mode", 17, kLowNormalHigh},
    {"AF Point", 19, kLowNormalHigh},
    {"Exposure Mode", 20, kLowNormalHigh},
    {"Long focal", 24, ""},
    {"Short focal", 25, ""},
    {"Focal Units", 26, ""},
    {"Flash Details", 29, ""},
    {"Focus Mode", 32, kLowNormalHigh},
};

// The flash bias codes are unsigned 16-bit readings of signed steps of 1/32 EV, with thirds
// rounded to a whole step. 32 is 1 EV; 65472 is 65536 - 64, so -64 / 32 gives -2 EV; 12 stands for
// 0.33 EV.
constexpr TCanonSetting kShotInfo[] = {
    {"White balance", 7, "0:Auto,1:Sunny,2:Cloudy,3:Tungsten,4:Flourescent,5:Flash,6:Custom"},
    {"Sequence Number", 9, ""},
    {"OpticalZoom Step", 11, ""},
    {"AF point", 14, ""},
    {"Flash bias",
     15,
     "65472:-2 EV,65484:-1.67 EV,65488:-1.50 EV,65492:-1.33 EV,65504:-1 EV,65516:-0.67 "
     "EV,65520:-0.50 EV,65524:-0.33 EV,0:0 EV,12:0.33 EV,16:0.50 EV,20:0.67 EV,32:1 EV,44:1.33 "
     "EV,48:1.50 EV,52:1.67 EV,64:2 EV"},
    {"Distance", 19, ""},
};

struct TCustomFunction {
    std::string_view Name;
    std::string_view Map;
};

// Indexed directly by function number, so the order is fixed and the blank slot 0 has to stay.
// CanonCustomFunctions admits only 1 to 15 before it indexes.
constexpr TCustomFunction kCustomFunctions[16] = {
    {"", ""},
    {"Noise Reduction", "0: Off,1: On"},
    {"Shutter AE Lock Button", "0:AF/AE lock,1:AE lock/AF,2:AF/AF lock,3:AE+release/AE+AF"},
    {"Mirror Lockup", "0:Disable,1:Enable"},
    {"Exposure Level", "0:1/2 stop,1:1/3 stop"},
    {"AF Assist", "0:On (auto),1:Off"},
    {"AV Shutter Speed", "0:Automatic,1: 1/200 (fixed)"},
    {"AEB Sequence",
     "0:0, -, + / Enabled1: 0, -, + / Disabled,2: -, 0, + / Enabled,3: -, 0, + / Disabled"},
    {"Shutter Sync", "0:1st-curtain sync,1: 2nd-curtain sync"},
    {"Lens AF Button", "0:AF stop,1:Operate AF,2:Lock AE and start timer"},
    {"Fill Flash Reduction", "0:Enable,1:Disable"},
    {"Menu Return", "0:Top,1:Previous (volatile),2:Previous"},
    {"Set Button", "0:Not assigned,1:Change quality,2:Change ISO speed,3:Select parameters"},
    {"Sensor Cleaning", "0:Disable,1:Enable"},
    {"Superimposed Display", "0: On,1: Off"},
    {"Shutter Release w/o CF Card", "0:Enable,1:Disable"},
};

// Field k (from 1) of a comma-separated list; empty past its end.
std::string_view Field(std::string_view list, int k)
{
    // For "5,7,9" and k = 2 the loop drops "5," and the return cuts "7" out of the rest. With k =
    // 4 the third search finds no comma and the result is empty. A k of 1 or less gives the first
    // field. The result points into the list's own characters, so the list must outlive it.
    for (int i = 1; i < k; ++i) {
        const std::size_t comma = list.find(',');
        if (comma == std::string_view::npos)
            return {};
        list = list.substr(comma + 1);
    }
    return list.substr(0, list.find(','));
}

// Adds one decoded Canon value as a derived entry and as a line of text.
void EmitSetting(TConvertState* state, std::string& lines, std::string_view name,
                 std::string_view value)
{
    // The empty test comes after the trim, so a value with nothing left gives neither an entry nor
    // a line. A plain setting past the end of a short list drops out this way, as Field returns
    // empty for it.
    value = TrimControls(value);
    if (value.empty())
        return;
    // Without a state or a reader only the separate entry is left out; the text line is still
    // written.
    if (state && state->CurrentMakerReader)
        state->CurrentMakerReader->AddDerivedEntry(name, value, TTiffType::Ascii);
    // The break goes in front, so the finished text starts with one and ends without: "\r\nMacro
    // mode = Macro".
    lines += "\r\n";
    lines += name;
    lines += " = ";
    lines += value;
}

// Goes through the settings in table order, so the lines follow the rows and not the numbers in
// the text. The text is the tag's value as a comma-separated list.
std::string CanonSettings(const std::string& text, TConvertState* state,
                          std::span<const TCanonSetting> settings)
{
    // Set before any value is looked at, so it is true even when no setting yields a line.
    if (state)
        state->LinesWritten = true;
    std::string lines;
    for (const TCanonSetting& s : settings) {
        // A mapped setting counts Index from 0 and Field counts from 1, hence the + 1. Macro mode
        // has Index 1: in "92,2,0" it reads field 2, which is "2", and its map turns that into
        // Normal.
        if (s.Map.empty())
            EmitSetting(state, lines, s.Name, Field(text, s.Index));
        else
            EmitSetting(state, lines, s.Name, ValueMapLookup(s.Map, Field(text, s.Index + 1)));
    }
    return lines;
}

// An empty prefix matches any text, even an empty one. The layout rows with an empty Header depend
// on that.
bool StartsWith(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// The spans point at constant arrays that last as long as the program, so callers may keep them. A
// value outside the listed cases gives an empty span. A new enumerator needs a case here as well
// as a row in kMakerLayouts.
std::span<const TTagRow> MakerTable(TMakerTable which) noexcept
{
    switch (which) {
    case TMakerTable::Nikon1:
        return kNikonTable1;
    case TMakerTable::Nikon2:
        return kNikonTable2;
    case TMakerTable::Olympus:
        return kOlympusTable;
    case TMakerTable::Casio1:
        return kCasioTable1;
    case TMakerTable::Casio2:
        return kCasioTable2;
    case TMakerTable::Fujifilm:
        return kFujifilmTable;
    case TMakerTable::Canon:
        return kCanonTable;
    case TMakerTable::Seiko:
        return kSeikoTable;
    case TMakerTable::Sanyo:
        return kSanyoTable;
    case TMakerTable::Minolta:
        return kMinoltaTable;
    }
    return {};
}

std::string NikonColorModeText(const std::string& text, TConvertState*)
{
    // The first character is skipped and the next five are compared, so whatever follows the mode
    // number is ignored. A mode that is not one of the three comes back as those five characters,
    // and a text of one character or none gives an empty result.
    const std::string mode = text.size() > 1 ? text.substr(1, 5) : std::string();
    if (mode == "MODE1")
        return "Mode1 (sRGB)";
    if (mode == "MODE2")
        return "Mode 2 (Adobe RGB)";
    if (mode == "MODE3")
        return "Mode 3 (sRGB): higher saturation";
    return mode;
}

std::string NikonLensText(const std::string& text, TConvertState*)
{
    // The four numbers are the shortest and longest focal length and the largest aperture at each.
    // They start at 0, so a list that ends early prints 0.0 for the missing ones.
    double v[4] = {0, 0, 0, 0};
    std::string_view rest = text;
    for (int i = 0; i < 4; ++i) {
        const std::size_t cut = rest.find(", ");
        v[i] = FractionValue(rest.substr(0, cut));
        // Without a further separator the substr above has already taken the whole rest, so this
        // was the last number. The test also keeps cut + 2 from being computed on npos.
        if (cut == std::string_view::npos)
            break;
        rest = rest.substr(cut + 2);
    }
    // The values 18, 70, 3.5 and 4.5 come out as "18.0-70.0(mm)  F3.5-F4.5".
    return FormatFixed("%0.1f", v[0]) + "-" + FormatFixed("%0.1f", v[1]) + "(mm)  F" +
           FormatFixed("%0.1f", v[2]) + "-F" + FormatFixed("%0.1f", v[3]);
}

std::string CanonShotSettings(const std::string& text, TConvertState* state)
{
    return CanonSettings(text, state, kShotSettings);
}

std::string CanonShotInfo(const std::string& text, TConvertState* state)
{
    return CanonSettings(text, state, kShotInfo);
}

// Unlike the other two Canon lists, a value's position means nothing here: each number carries its
// own function number, so the lines follow the order in the note.
std::string CanonCustomFunctions(const std::string& text, TConvertState* state)
{
    if (state)
        state->LinesWritten = true;
    std::string lines;
    int commas = 0;
    for (char c : text)
        commas += c == ',';
    for (int k = 1; k <= commas; ++k) {
        // A field that does not parse as a number is passed over and the rest of the list is still
        // decoded.
        const auto v = ParseDecimal(TrimControls(Field(text, k)));
        if (!v)
            continue;
        // The high byte is the function and the low byte its setting: 515 is 2 * 256 + 3, so
        // function 2, "Shutter AE Lock Button", with setting 3, "AE+release/AE+AF".
        const std::int32_t function = *v / 256;
        const std::int32_t setting = *v % 256;
        // Keeps the index inside kCustomFunctions and off its blank slot. A number below 256 gives
        // function 0 and is dropped here too.
        if (function < 1 || function > 15)
            continue;
        // The map is searched by text, so the setting is turned back into decimal digits first.
        std::string key;
        AppendInt(key, setting);
        const TCustomFunction& cf = kCustomFunctions[function];
        EmitSetting(state, lines, cf.Name, ValueMapLookup(cf.Map, key));
    }
    return lines;
}

// TiffSource is taken from the reader here and later helps DecodeMakerNote to recognise the later
// Nikon layout when the version is unknown.
TMakerNoteDecoder::TMakerNoteDecoder(TExifReader& reader)
    : Reader(reader), TiffSource(reader.TiffSource)
{
}

namespace {

// Where a layout's value offsets count from: the note's position M (its TIFF
// offset plus 9, as in a JPEG's EXIF payload) when FromNote, plus Add.
struct TNoteBase {
    bool FromNote;
    std::int64_t Add;
    // With m = 109, {true, -2} gives 107, while {false, 13} gives 13 wherever the note lies.
    std::int64_t At(std::int64_t m) const noexcept { return (FromNote ? m : 0) + Add; }
};

enum class TNoteOrder {
    Container,  // the EXIF block's byte order
    Intel,      // always Intel, whatever the block's
    Mark,       // the note's own "II"/"MM" mark at MarkAt
};

// One maker-note layout: the first row whose make and header fit the note is
// walked: its directory at note offset Directory, value offsets counted from
// ValueBase, values past the note's end read from the block at Fallback.
struct TMakerLayout {
    std::string_view Make;    // the make's first five letters, in capitals
    std::string_view Header;  // the bytes the note starts with; empty: any note
    TNoteOrder Order;
    int MarkAt;  // 1-based position of the byte-order mark (TNoteOrder::Mark)
    TMakerTable Table;
    std::int64_t Directory;
    TNoteBase ValueBase;
    TNoteBase Fallback;
};

// The explicit length keeps the zero byte in the header. Built from the pointer alone, the view
// would stop after "OLYMPUS".
constexpr std::string_view kOlympusHeader("OLYMPUS\0", 8);

// A make's rows with a header must come before its row without one, which takes any note. Where
// ValueBase is FromNote, Add is Directory - 8: 0 gives -8, 6 gives -2, 8 gives 0. Since m is the
// note's TIFF offset plus 9, the base is then the directory's own TIFF offset plus 1. The rows
// with 13 follow the same rule counted from the note's start: 12 + 1. Keep that relation in a new
// row.
constexpr TMakerLayout kMakerLayouts[] = {
    {"NIKON", "Nikon", TNoteOrder::Container, 0, TMakerTable::Nikon1, 8, {true, 0}, {false, 0}},
    {"NIKON", "", TNoteOrder::Container, 0, TMakerTable::Nikon2, 0, {true, -8}, {false, 0}},
    // The newer Olympus layout: a 12-byte header with its own byte order,
    // offsets counted from the note's start.
    {"OLYMP",
     kOlympusHeader,
     TNoteOrder::Mark,
     9,
     TMakerTable::Olympus,
     12,
     {false, 13},
     {true, 0}},
    {"OLYMP", "", TNoteOrder::Container, 0, TMakerTable::Olympus, 8, {true, 0}, {false, 9}},
    {"CASIO", "QVC", TNoteOrder::Container, 0, TMakerTable::Casio2, 6, {true, -2}, {false, 0}},
    {"CASIO", "", TNoteOrder::Container, 0, TMakerTable::Casio1, 0, {true, -8}, {false, 0}},
    // Fujifilm writes its note in Intel order even inside a Motorola file.
    {"FUJIF", "", TNoteOrder::Intel, 0, TMakerTable::Fujifilm, 12, {false, 13}, {false, 0}},
    {"CANON", "", TNoteOrder::Container, 0, TMakerTable::Canon, 0, {true, -8}, {false, 0}},
    {"SEIKO", "", TNoteOrder::Container, 0, TMakerTable::Seiko, 8, {true, 0}, {false, 0}},
    {"SANYO", "", TNoteOrder::Container, 0, TMakerTable::Sanyo, 8, {true, 0}, {false, 0}},
    {"MINOL", "", TNoteOrder::Container, 0, TMakerTable::Minolta, 0, {true, -8}, {false, 0}},
};

}  // namespace

// Returns true once a layout is chosen and walked, whatever the walk found; false means that no
// layout fits and nothing was walked. The reader's make, model, version, note bytes and note
// position must be filled in before the call, because the choice and the offsets rest on them.
bool TMakerNoteDecoder::DecodeMakerNote()
{
    TExifReader& r = Reader;
    // Only the letters a to z are raised, so the locale has no effect: "Nikon Corporation" becomes
    // "NIKON". A make shorter than five characters matches no row, since each Make in the table
    // has five.
    std::string make = r.MakeText.substr(0, 5);
    for (char& ch : make)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 32);
    // EmitSetting adds its derived entries through this pointer, so it has to be in place before a
    // walk starts.
    State.CurrentMakerReader = &r;
    // Swaps the block's own base for the JPEG one, so the constants in the table hold whatever
    // base the block has. When BlockBase equals kJpegTiffBase, m is simply MakerNotePosition.
    const std::int64_t m = r.MakerNotePosition + kJpegTiffBase - r.BlockBase;
    const std::string_view note = r.MakerNoteBytes;

    // The reader decodes numbers by its Motorola flag, so a note in another byte order needs the
    // flag switched for the walk and put back afterwards, or the rest of the EXIF block would be
    // read in the note's order. c is the directory's offset in the note, b the base of the value
    // offsets and a the fallback base.
    const auto walkInOrder = [&](bool motorola,
                                 std::span<const TTagRow>
                                     table,
                                 std::int64_t c,
                                 std::int64_t b,
                                 std::int64_t a) {
        const bool saved = r.Motorola;
        r.Motorola = motorola;
        r.WalkMakerDirectory(note, table, c, b, a, State);
        r.Motorola = saved;
    };

    // Nikon's two later layouts need more than a header to tell them apart.
    if (make == "NIKON") {
        const std::string_view model = r.ModelText;
        const std::size_t blank = model.find(' ');
        // Takes the character after the first blank, or the first character if there is no blank:
        // "NIKON D" and "D" both give 'D'. An empty model, or one whose first blank is its last
        // character, gives 0.
        const char modelChar = blank == std::string_view::npos
                                   ? (model.empty() ? 0 : model[0])
                                   : (blank + 1 < model.size() ? model[blank + 1] : 0);
        // The versions are compared as text, which orders four-digit strings as numbers: "0220"
        // passes, "0210" itself does not. Without a version, the model letter counts only together
        // with TiffSource.
        const bool laterLayout =
            r.VersionText > "0210" || (r.VersionText.empty() && modelChar == 'D' && TiffSource);
        constexpr std::int64_t kHeaderAt = 10;
        constexpr auto kHeaderSize = static_cast<std::int64_t>(kTiffHeaderSize);
        // CopyBytes counts from 1, so note offset 10 is position 11. A note that ends inside the
        // header gives a shorter inner, which the size test below turns away.
        const std::string_view inner = CopyBytes(note, kHeaderAt + 1, kHeaderSize);
        // The length 7 takes in the zero byte and the 2 behind it. Without it the prefix would be
        // just "Nikon" and fit the older layout too.
        const bool nikon2 = StartsWith(note, std::string_view("Nikon\0\2", 7));
        if (nikon2 && inner.size() == kTiffHeaderSize &&
            (StartsWith(inner, "II") || StartsWith(inner, "MM"))) {
            // The note carries its own TIFF header at note offset 10: its byte
            // order and first-directory offset hold, its offsets count from there.
            TEndianBlock header;
            header.SetData(inner);
            header.Motorola = inner[0] == 'M';
            // The stored offset counts from the inner header, so adding 10 turns it into a note
            // offset: a stored 8 gives 18. The sum is made in 64 bits, so a large stored offset
            // does not wrap.
            const std::int64_t c =
                kHeaderAt +
                std::int64_t{header.Long32At(1 + static_cast<std::int64_t>(kFirstIfdOffset))};
            // The base follows the rule of kMakerLayouts, counted from the inner header: c = 18
            // gives 18 + 1 - 10 = 9.
            walkInOrder(header.Motorola, kNikonTable2, c, c + 1 - kHeaderAt, 0);
            return true;
        }
        // Without a readable inner header the directory is taken to be at offset 18 with base 9,
        // the numbers the branch above gets from a stored offset of 8. No mark was found, so the
        // reader's current byte order stays. A Nikon note that fails this test too goes on to the
        // table.
        if (laterLayout && nikon2) {
            r.WalkMakerDirectory(note, kNikonTable2, 18, 9, 0, State);
            return true;
        }
    }

    for (const TMakerLayout& row : kMakerLayouts) {
        if (row.Make != make || !StartsWith(note, row.Header))
            continue;
        bool motorola = r.Motorola;
        if (row.Order == TNoteOrder::Intel) {
            motorola = false;
        } else if (row.Order == TNoteOrder::Mark) {
            // Position 9 is the byte right after the eight-byte Olympus header. If neither mark is
            // there, the search goes on to the older Olympus row instead of assuming an order.
            const std::string_view mark = CopyBytes(note, row.MarkAt, 2);
            if (mark != "II" && mark != "MM")
                continue;
            motorola = mark == "MM";
        }
        // The bases depend on where the note lies, so they are worked out only now: in the Canon
        // row, m = 1009 gives a value base of 1001 and a fallback of 0.
        walkInOrder(motorola,
                    MakerTable(row.Table),
                    row.Directory,
                    row.ValueBase.At(m),
                    row.Fallback.At(m));
        return true;
    }
    return false;
}

}  // namespace moravel
