/*
 * Holds the fixed tag tables of the standard EXIF/TIFF and GPS directories, the captions of their
 * rows, and the converters that turn a formatted value into readable text. A row is compile-time
 * data, and FromRow copies it, converter pointer included, into a tag-list entry. Captions are
 * built on first use into one read-only static that both caption lookups share, so views into it
 * stay valid until the program ends. The converters keep no state of their own and ignore the
 * TConvertState they are handed; FlashText and WideTagText throw EExifError when a field they need
 * is not a number.
 */
#include "exif/TagTable.h"

#include <cmath>
#include <cstdio>

#include "exif/ValueText.h"

namespace moravel {

namespace {

// The columns are number, name, caption, value map, pattern and converter. An empty caption is
// derived from the name in Captions(). Names repeat, such as FlashEnergy at 0x920B and 0xA20B, so
// only the number identifies a row. Long maps are split into adjacent literals, which join with
// nothing between them, so each break has to keep its own blank or comma. A new tag goes in at its
// place by number, and both row counts in the header rise with it; the end row stays last.
constexpr std::array<TTagRow, TagTableRows> kTagTable{{
    {0x0001, "InteroperabilityIndex", "", "", "", nullptr},
    {0x0002, "InteroperabilityVersion", "", "", "", nullptr},
    {0x000B, "ACDComment", "", "", "", nullptr},
    {0x00FE, "NewSubfileType", "", "", "", nullptr},
    {0x00FF, "SubfileType", "", "", "", nullptr},
    {0x0100, "ImageWidth", "", "", "", nullptr},
    {0x0101, "ImageLength", "", "", "", nullptr},
    {0x0102, "BitsPerSample", "", "", "", nullptr},
    {0x0103, "Compression", "", "6:Jpeg,3:Uncompressed,1:TIFF", "", nullptr},
    {0x0106, "PhotometricInterpretation", "", "1:Monochrome, 2:RGB, 6:YCbCr", "", nullptr},
    {0x010A, "FillOrder", "", "", "", nullptr},
    {0x010D, "DocumentName", "", "", "", nullptr},
    {0x010E, "ImageDescription", "", "", "", nullptr},
    {0x010F, "Make", "", "", "", nullptr},
    {0x0110, "Model", "", "", "", nullptr},
    {0x0111, "StripOffsets", "", "", "", nullptr},
    {0x0112,
     "Orientation",
     "",
     "1:Normal,3:Rotated 180°,6:CounterClockwise 90°,8:Clockwise 90°",
     "",
     nullptr},
    {0x0115, "SamplesPerPixel", "", "", "", nullptr},
    {0x0116, "RowsPerStrip", "", "", "", nullptr},
    {0x0117, "StripByteCounts", "", "", "", nullptr},
    {0x0118, "MinSampleValue", "", "", "", nullptr},
    {0x0119, "MaxSampleValue", "", "", "", nullptr},
    {0x011A, "XResolution", "", "", "%5.2f", nullptr},
    {0x011B, "YResolution", "", "", "%5.2f", nullptr},
    {0x011C, "PlanarConfiguration", "", "", "", nullptr},
    {0x011D, "PageName", "", "", "", nullptr},
    {0x011E, "XPosition", "", "", "", nullptr},
    {0x011F, "YPosition", "", "", "", nullptr},
    {0x0120, "FreeOffsets", "", "", "", nullptr},
    {0x0121, "FreeByteCounts", "", "", "", nullptr},
    {0x0122, "GrayReponseUnit", "", "", "", nullptr},
    {0x0123, "GrayReponseCurve", "", "", "", nullptr},
    {0x0124, "T4Options", "", "", "", nullptr},
    {0x0125, "T6Options", "", "", "", nullptr},
    {0x0128, "ResolutionUnit", "", "1:None Specified,2:Inch,3:Centimeter", "", nullptr},
    {0x0129, "PageNumber", "", "", "", nullptr},
    {0x012D, "TransferFunction", "", "", "", nullptr},
    {0x0131, "Software", "", "", "", nullptr},
    {0x0132, "DateTime", "", "", "", nullptr},
    {0x013B, "Artist", "", "", "", nullptr},
    {0x013C, "HostComputer", "", "", "", nullptr},
    {0x013D, "Predictor", "", "", "", nullptr},
    {0x013E, "WhitePoint", "", "", "", nullptr},
    {0x013F, "PrimaryChromaticities", "", "", "", nullptr},
    {0x0140, "ColorMap", "", "", "", nullptr},
    {0x0141, "HalfToneHints", "", "", "", nullptr},
    {0x0142, "TileWidth", "", "", "", nullptr},
    {0x0143, "TileLength", "", "", "", nullptr},
    {0x0144, "TileOffsets", "", "", "", nullptr},
    {0x0145, "TileByteCounts", "", "", "", nullptr},
    {0x014A, "SubIFDs", "", "", "", nullptr},
    {0x014C, "InkSet", "", "", "", nullptr},
    {0x014D, "InkNames", "", "", "", nullptr},
    {0x014E, "NumberOfInks", "", "", "", nullptr},
    {0x0150, "DotRange", "", "", "", nullptr},
    {0x0151, "TargetPrinter", "", "", "", nullptr},
    {0x0152, "ExtraSample", "", "", "", nullptr},
    {0x0153, "SampleFormat", "", "", "", nullptr},
    {0x0154, "SMinSampleValue", "", "", "", nullptr},
    {0x0155, "SMaxSampleValue", "", "", "", nullptr},
    {0x0156, "TransferRange", "", "", "", nullptr},
    {0x0157, "ClipPath", "", "", "", nullptr},
    {0x0158, "XClipPathUnits", "", "", "", nullptr},
    {0x0159, "YClipPathUnits", "", "", "", nullptr},
    {0x015A, "Indexed", "", "", "", nullptr},
    {0x015B, "JPEGTables", "", "", "", nullptr},
    {0x015F, "OPIProxy", "", "", "", nullptr},
    {0x0200, "JPEGProc", "", "", "", nullptr},
    {0x0201, "JPEGInterchangeFormat", "", "", "", nullptr},
    {0x0202, "JPEGInterchangeFormatLength", "", "", "", nullptr},
    {0x0203, "JPEGRestartInterval", "", "", "", nullptr},
    {0x0205, "JPEGLosslessPredictors", "", "", "", nullptr},
    {0x0206, "JPEGPointTransforms", "", "", "", nullptr},
    {0x0207, "JPEGQTables", "", "", "", nullptr},
    {0x0208, "JPEGDCTables", "", "", "", nullptr},
    {0x0209, "JPEGACTables", "", "", "", nullptr},
    {0x0211, "YCbCrCoefficients", "", "", "", nullptr},
    {0x0212, "YCbCrSubSampling", "", "", "", nullptr},
    {0x0213, "YCbCrPositioning", "", "1:Centered,2:Co-sited", "", nullptr},
    {0x0214, "ReferenceBlackWhite", "", "", "", nullptr},
    {0x02BC, "ExtensibleMetadataPlatform", "", "", "", nullptr},
    {0x0301, "Gamma", "", "", "", nullptr},
    {0x0302, "ICCProfileDescriptor", "", "", "", nullptr},
    {0x0303, "SRGBRenderingIntent", "", "", "", nullptr},
    {0x0304, "ImageTitle", "", "", "", nullptr},
    {0x1000, "RelatedImageFileFormat", "", "", "", nullptr},
    {0x1001, "RelatedImageWidth", "", "", "", nullptr},
    {0x1002, "RelatedImageHeight", "", "", "", nullptr},
    {0x5001, "ResolutionXUnit", "", "", "", nullptr},
    {0x5002, "ResolutionYUnit", "", "", "", nullptr},
    {0x5003, "ResolutionXLengthUnit", "", "", "", nullptr},
    {0x5004, "ResolutionYLengthUnit", "", "", "", nullptr},
    {0x5005, "PrintFlags", "", "", "", nullptr},
    {0x5006, "PrintFlagsVersion", "", "", "", nullptr},
    {0x5007, "PrintFlagsCrop", "", "", "", nullptr},
    {0x5008, "PrintFlagsBleedWidth", "", "", "", nullptr},
    {0x5009, "PrintFlagsBleedWidthScale", "", "", "", nullptr},
    {0x500A, "HalftoneLPI", "", "", "", nullptr},
    {0x500B, "HalftoneLPIUnit", "", "", "", nullptr},
    {0x500C, "HalftoneDegree", "", "", "", nullptr},
    {0x500D, "HalftoneShape", "", "", "", nullptr},
    {0x500E, "HalftoneMisc", "", "", "", nullptr},
    {0x500F, "HalftoneScreen", "", "", "", nullptr},
    {0x5010, "JPEGQuality", "", "", "", nullptr},
    {0x5011, "GridSize", "", "", "", nullptr},
    {0x5012, "ThumbnailFormat", "", "", "", nullptr},
    {0x5013, "ThumbnailWidth", "", "", "", nullptr},
    {0x5014, "ThumbnailHeight", "", "", "", nullptr},
    {0x5015, "ThumbnailColorDepth", "", "", "", nullptr},
    {0x5016, "ThumbnailPlanes", "", "", "", nullptr},
    {0x5017, "ThumbnailRawBytes", "", "", "", nullptr},
    {0x5018, "ThumbnailSize", "", "", "", nullptr},
    {0x5019, "ThumbnailCompressedSize", "", "", "", nullptr},
    {0x501A, "ColorTransferFunction", "", "", "", nullptr},
    {0x501B, "ThumbnailData", "", "", "", nullptr},
    {0x5020, "ThumbnailImageWidth", "", "", "", nullptr},
    {0x5021, "ThumbnailImageHeight", "", "", "", nullptr},
    {0x5022, "ThumbnailBitsPerSample", "", "", "", nullptr},
    {0x5023, "ThumbnailCompression", "", "", "", nullptr},
    {0x5024, "ThumbnailPhotometricInterp", "", "", "", nullptr},
    {0x5025, "ThumbnailImageDescription", "", "", "", nullptr},
    {0x5026, "ThumbnailEquipMake", "", "", "", nullptr},
    {0x5027, "ThumbnailEquipModel", "", "", "", nullptr},
    {0x5028, "ThumbnailStripOffsets", "", "", "", nullptr},
    {0x5029, "ThumbnailOrientation", "", "", "", nullptr},
    {0x502A, "ThumbnailSamplesPerPixel", "", "", "", nullptr},
    {0x502B, "ThumbnailRowsPerStrip", "", "", "", nullptr},
    {0x502C, "ThumbnailStripBytesCount", "", "", "", nullptr},
    {0x502D, "ThumbnailResolutionX", "", "", "", nullptr},
    {0x502E, "ThumbnailResolutionY", "", "", "", nullptr},
    {0x502F, "ThumbnailPlanarConfig", "", "", "", nullptr},
    {0x5030, "ThumbnailResolutionUnit", "", "", "", nullptr},
    {0x5031, "ThumbnailTransferFunction", "", "", "", nullptr},
    {0x5032, "ThumbnailSoftwareUsed", "", "", "", nullptr},
    {0x5033, "ThumbnailDateTime", "", "", "", nullptr},
    {0x5034, "ThumbnailArtist", "", "", "", nullptr},
    {0x5035, "ThumbnailWhitePoint", "", "", "", nullptr},
    {0x5036, "ThumbnailPrimaryChromaticities", "", "", "", nullptr},
    {0x5037, "ThumbnailYCbCrCoefficients", "", "", "", nullptr},
    {0x5038, "ThumbnailYCbCrSubsampling", "", "", "", nullptr},
    {0x5039, "ThumbnailYCbCrPositioning", "", "", "", nullptr},
    {0x503A, "ThumbnailRefBlackWhite", "", "", "", nullptr},
    {0x503B, "ThumbnailCopyRight", "", "", "", nullptr},
    {0x5090, "LuminanceTable", "", "", "", nullptr},
    {0x5091, "ChrominanceTable", "", "", "", nullptr},
    {0x5100, "FrameDelay", "", "", "", nullptr},
    {0x5101, "LoopCount", "", "", "", nullptr},
    {0x5110, "PixelUnit", "", "", "", nullptr},
    {0x5111, "PixelPerUnitX", "", "", "", nullptr},
    {0x5112, "PixelPerUnitY", "", "", "", nullptr},
    {0x5113, "PaletteHistogram", "", "", "", nullptr},
    {0x800D, "ImageID", "", "", "", nullptr},
    {0x80E3, "Matteing", "", "", "", nullptr},
    {0x80E4, "DataType", "", "", "", nullptr},
    {0x80E5, "ImageDepth", "", "", "", nullptr},
    {0x80E6, "TileDepth", "", "", "", nullptr},
    {0x828D, "CFARepeatPatternDim", "", "", "", nullptr},
    {0x828E, "CFAPattern", "", "", "", nullptr},
    {0x828F, "BatteryLevel", "", "", "", nullptr},
    {0x8298, "Copyright", "", "", "", nullptr},
    {0x829A, "ExposureTime", "", "", "%s sec", nullptr},
    {0x829D, "FNumber", "", "", "F%0.1f", nullptr},
    {0x83BB, "IPTC/NAA", "IPTC/NAA", "", "", nullptr},
    {0x84E3, "IT8RasterPadding", "", "", "", nullptr},
    {0x84E5, "IT8ColorTable", "", "", "", nullptr},
    {0x8649, "ImageResourceInformation", "", "", "", nullptr},
    {0x8769, "ExifOffset", "", "", "", nullptr},
    {0x8773, "InterColorProfile", "", "", "", nullptr},
    {0x8822,
     "ExposureProgram",
     "",
     "0:Unidentified,1:Manual,2:Normal,3:Aperture priority,4:Shutter "
     "priority,5:Creative(slow),6:Action(high-speed),7:Portrait mode,8:Landscape mode",
     "",
     nullptr},
    {0x8824, "SpectralSensitivity", "", "", "", nullptr},
    {0x8825, "GPSInfo", "", "", "", nullptr},
    {0x8827, "ISOSpeedRatings", "", "", "", nullptr},
    {0x8828, "OECF", "", "", "", nullptr},
    {0x8829, "Interlace", "", "", "", nullptr},
    {0x882A, "TimeZoneOffset", "", "", "", nullptr},
    {0x882B, "SelfTimerMode", "", "", "", nullptr},
    {0x9000, "ExifVersion", "", "", "", nullptr},
    {0x9003, "DateTimeOriginal", "", "", "", nullptr},
    {0x9004, "DateTimeDigitized", "", "", "", nullptr},
    {0x9101, "ComponentsConfiguration", "", "", "", ComponentsText},
    {0x9102, "CompressedBitsPerPixel", "", "", "", nullptr},
    {0x9201, "ShutterSpeedValue", "", "", "", ExposureFromApex},
    {0x9202, "ApertureValue", "", "", "F%0.1f", nullptr},
    {0x9203, "BrightnessValue", "", "", "", nullptr},
    {0x9204, "ExposureBiasValue", "", "", "", nullptr},
    {0x9205, "MaxApertureValue", "", "", "F%0.1f", nullptr},
    {0x9206, "SubjectDistance", "", "", "", nullptr},
    {0x9207,
     "MeteringMode",
     "",
     "0:Unknown,1:Average,2:Center,3:Spot,4:MultiSpot,5:MultiSegment,6:Partial",
     "",
     nullptr},
    {0x9208,
     "LightSource",
     "",
     "0:Unidentified,1:Daylight,2:Fluorescent,3:Tungsten,10:Flash,17:Std A,18:Std B,19:Std C",
     "",
     nullptr},
    {0x9209, "Flash", "", "", "", FlashText},
    {0x920A, "FocalLength", "", "", "%5.2f mm", nullptr},
    {0x920B, "FlashEnergy", "", "", "", nullptr},
    {0x920C, "SpatialFrequencyResponse", "", "", "", nullptr},
    {0x920D, "Noise", "", "", "", nullptr},
    {0x920E, "FocalPlaneXResolution", "", "", "", nullptr},
    {0x920F, "FocalPlaneYResolution", "", "", "", nullptr},
    {0x9210, "FocalPlaneResolutionUnit", "", "1:None Specified,2:Inch,3:Centimeter", "", nullptr},
    {0x9211, "ImageNumber", "", "", "", nullptr},
    {0x9212, "SecurityClassification", "", "", "", nullptr},
    {0x9213, "ImageHistory", "", "", "", nullptr},
    {0x9214, "SubjectLocation", "", "", "", nullptr},
    {0x9215, "ExposureIndex", "", "", "", nullptr},
    {0x9216, "TIFF/EPStandardID", "", "", "", nullptr},
    {0x9217, "SensingMethod", "", "", "", nullptr},
    {0x923F, "StoNits", "", "", "", nullptr},
    {0x927C, "MakerNote", "", "", "", nullptr},
    {0x9286, "UserComment", "", "", "", UserCommentText},
    {0x9290, "SubSecTime", "", "", "", nullptr},
    {0x9291, "SubSecTimeOriginal", "", "", "", nullptr},
    {0x9292, "SubSecTimeDigitized", "", "", "", nullptr},
    {0x953C, "ImageSourceData", "", "", "", nullptr},
    {0x9C9B, "Title", "", "", "", WideTagText},
    {0x9C9C, "Comments", "", "", "", WideTagText},
    {0x9C9D, "Author", "", "", "", WideTagText},
    {0x9C9E, "Keywords", "", "", "", WideTagText},
    {0x9C9F, "Subject", "", "", "", WideTagText},
    {0xA000, "FlashPixVersion", "", "", "", nullptr},
    {0xA001, "ColorSpace", "", "0:sBW,1:sRGB", "", nullptr},
    {0xA002, "ExifImageWidth", "", "", "", nullptr},
    {0xA003, "ExifImageLength", "", "", "", nullptr},
    {0xA004, "RelatedSoundFile", "", "", "", nullptr},
    {0xA005, "InteroperabilityOffset", "", "", "", nullptr},
    {0xA20B, "FlashEnergy", "", "", "", nullptr},
    {0xA20C, "SpatialFrequencyResponse", "", "", "", nullptr},
    {0xA20E, "FocalPlaneXResolution", "", "", "", nullptr},
    {0xA20F, "FocalPlaneYResolution", "", "", "", nullptr},
    {0xA210, "FocalPlaneResolutionUnit", "", "1:None Specified,2:Inch,3:Centimeter", "", nullptr},
    {0xA211, "ImageNumber", "", "", "", nullptr},
    {0xA212, "SecurityClassification", "", "", "", nullptr},
    {0xA213, "ImageHistory", "", "", "", nullptr},
    {0xA214, "SubjectLocation", "", "", "", nullptr},
    {0xA215, "ExposureIndex", "", "", "", nullptr},
    {0xA216, "TIFF/EPStandardID", "TIFF/EPStandardID", "", "", nullptr},
    {0xA217,
     "SensingMethod",
     "",
     "0:Unknown,1:MonochromeArea,2:OneChipColorArea,3:TwoChipColorArea,4:ThreeChipColorArea,5:"
     "ColorSequentialArea,6:MonochromeLinear,7:TriLinear,8:ColorSequentialLinear",
     "",
     nullptr},
    {0xA300, "FileSource", "", "1:Unknown,3:Digital Still Camera", "", nullptr},
    {0xA301, "SceneType", "", "0:Unknown,1:Directly Photographed", "", nullptr},
    {0xA302, "CFAPattern", "", "", "", nullptr},
    {0xA401, "CustomRendered", "", "0:Normal process,1:Custom process", "", nullptr},
    {0xA402, "ExposureMode", "", "0:Auto,1:Manual,2:Auto bracket", "", nullptr},
    {0xA403, "WhiteBalance", "", "0:Auto,1:Manual", "", nullptr},
    {0xA404, "DigitalZoomRatio", "", "", "", nullptr},
    {0xA405, "FocalLengthin35mmFilm", "Focal Length in 35mm Film", "", "%5.2f mm", nullptr},
    {0xA406,
     "SceneCaptureType",
     "",
     "0:Standard,1:Landscape,2:Portrait,3:Night scene",
     "",
     nullptr},
    {0xA407,
     "GainControl",
     "",
     "0:None,1:Low gain up,2:High gain up,3:Low gain down,4:High gain down",
     "",
     nullptr},
    {0xA408, "Contrast", "", "0:Normal,1:Soft,2:Hard", "", nullptr},
    {0xA409, "Saturation", "", "0:Normal,1:Low,2:High", "", nullptr},
    {0xA40A, "Sharpness", "", "0:Normal,1:Soft,2:Hard", "", nullptr},
    {0xA40B, "DeviceSettingDescription", "", "", "", nullptr},
    {0xA40C,
     "SubjectDistanceRange",
     "",
     "0:Unknown,1:Macro,2:Close view,3:Distant view",
     "",
     nullptr},
    {0xA420, "ImageUniqueID", "", "0:Close view,1:Distant view", "", nullptr},
    {0x0000, "Unknown", "", "", "", nullptr},
}};

// Row index and tag number agree here, from 0 to 0x1E (30), which makes the 31 rows of
// GpsTableRows. Number 0 is an ordinary GPS row, unlike the end row of the standard table. The
// numbers overlap the low ones of the standard table (0x0001 is InteroperabilityIndex there and
// GPSLatitudeRef here), so a number has a meaning only together with its directory.
constexpr std::array<TTagRow, GpsTableRows> kGpsTable{{
    {0x0000, "GPSVersionID", "", "", "", nullptr},
    {0x0001, "GPSLatitudeRef", "", "", "", nullptr},
    {0x0002, "GPSLatitude", "", "", "", GpsAngleText},
    {0x0003, "GPSLongitudeRef", "", "", "", nullptr},
    {0x0004, "GPSLongitude", "", "", "", GpsAngleText},
    {0x0005, "GPSAltitudeRef", "", "0:Sealevel", "", nullptr},
    {0x0006, "GPSAltitude", "", "", "", nullptr},
    {0x0007, "GPSTimeStamp", "", "", "", GpsTimeText},
    {0x0008, "GPSSatellites", "", "", "", nullptr},
    {0x0009, "GPSStatus", "", "", "", nullptr},
    {0x000A, "GPSMeasureMode", "", "", "", nullptr},
    {0x000B, "GPSDOP", "", "", "", nullptr},
    {0x000C, "GPSSpeedRef", "", "", "", nullptr},
    {0x000D, "GPSSpeed", "", "", "", nullptr},
    {0x000E, "GPSTrackRef", "", "", "", nullptr},
    {0x000F, "GPSTrack", "", "", "", nullptr},
    {0x0010, "GPSImageDirectionRef", "", "", "", nullptr},
    {0x0011, "GPSImageDirection", "", "", "", nullptr},
    {0x0012, "GPSMapDatum", "", "", "", nullptr},
    {0x0013, "GPSDestLatitudeRef", "", "", "", nullptr},
    {0x0014, "GPSDestLatitude", "", "", "", GpsAngleText},
    {0x0015, "GPSDestLongitudeRef", "", "", "", nullptr},
    {0x0016, "GPSDestLongitude", "", "", "", GpsAngleText},
    {0x0017, "GPSDestBearingkRef", "", "", "", nullptr},
    {0x0018, "GPSDestBearing", "", "", "", nullptr},
    {0x0019, "GPSDestDistanceRef", "", "", "", nullptr},
    {0x001A, "GPSDestDistance", "", "", "", nullptr},
    {0x001B, "GPSProcessingMode", "", "", "", nullptr},
    {0x001C, "GPSAreaInformation", "", "", "", nullptr},
    {0x001D, "GPSDateStamp", "", "", "", nullptr},
    {0x001E, "GPSDifferential", "", "", "", nullptr},
}};

// The lookups search these in order; keep the standard table sorted by tag.
static_assert([] {
    // The numbers must rise strictly, so a duplicate fails the build too. A dropped row is also
    // caught: the end row would move from index 250 to 249, inside the searched range, where its 0
    // is lower than the number before it.
    for (std::size_t i = 1; i < TagTableSearchRows; ++i)
        if (kTagTable[i - 1].TagNumber >= kTagTable[i].TagNumber)
            return false;
    // Index 250, just past the searched rows, has to hold the end row.
    return kTagTable[TagTableRows - 1].TagNumber == 0;
}());

// Owns one caption per table row, stored at the same index as the row. TagCaption and
// GpsTagCaption hand out views into these strings, so they must not change once built.
struct TCaptions {
    std::array<std::string, TagTableRows> Tags;
    std::array<std::string, GpsTableRows> Gps;
};

const TCaptions& Captions()
{
    // A function-local static is built exactly once, even with several threads.
    static const TCaptions captions = [] {
        TCaptions c;
        // A caption written in the table wins over the derived one. "IPTC/NAA" depends on this:
        // derived from its name it would read "IPTC/ NAA", because the N follows a slash.
        for (std::size_t i = 0; i < TagTableRows; ++i)
            c.Tags[i] = kTagTable[i].Caption.empty() ? CaptionFromName(kTagTable[i].TagName)
                                                     : std::string(kTagTable[i].Caption);
        for (std::size_t i = 0; i < GpsTableRows; ++i)
            c.Gps[i] = kGpsTable[i].Caption.empty() ? CaptionFromName(kGpsTable[i].TagName)
                                                    : std::string(kGpsTable[i].Caption);
        return c;
    }();
    return captions;
}

// Rounds to a whole number and writes it without a decimal point, so 27.6 becomes "28". Both GPS
// converters build their texts from it.
std::string Fixed0(double v)
{
    return FormatFixed("%0.0f", v);
}

}  // namespace

// Copies only what the table knows; origin, value type, text, raw bytes and position keep their
// defaults for the caller to fill in. The caption comes as a separate argument because the row's
// own may be empty. It is kept as a view, so its characters must outlive the entry, as those
// returned by TagCaption do.
TTagEntry TTagEntry::FromRow(const TTagRow& row, std::string_view caption)
{
    TTagEntry e;
    e.TagNumber = row.TagNumber;
    e.TagName = row.TagName;
    e.Caption = caption;
    e.ValueMap = row.ValueMap;
    e.Pattern = row.Pattern;
    e.Converter = row.Converter;
    return e;
}

// The span covers all 251 rows, the end row included. A search by number has to stop after
// TagTableSearchRows, or tag 0 would match "Unknown". The rows have static storage, so the span
// never goes stale.
std::span<const TTagRow> TagTable() noexcept
{
    return kTagTable;
}
// There is no end row here, so the whole span can be searched.
std::span<const TTagRow> GpsTagTable() noexcept
{
    return kGpsTable;
}

// Looks at each capital together with the character before it, so a run of capitals stays in one
// piece: "ImageWidth" gives "Image Width", "YCbCrPositioning" gives "YCb Cr Positioning", and
// "JPEGProc" stays as it is. Only A to Z count as capitals, whatever the locale, and an empty name
// gives an empty caption.
std::string CaptionFromName(std::string_view name)
{
    std::string out;
    // Room for four added blanks is only a starting size; a name that needs more makes the string
    // grow.
    out.reserve(name.size() + 4);
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool capital = name[i] >= 'A' && name[i] <= 'Z';
        // The i > 0 test keeps a leading capital from getting a blank and stops name[i - 1] from
        // reading before the start.
        if (capital && i > 0 && !(name[i - 1] >= 'A' && name[i - 1] <= 'Z'))
            out += ' ';
        out += name[i];
    }
    return out;
}

// Runs the one-time build ahead of the first lookup and drops the result. Calling it again changes
// nothing.
void FillCaptions()
{
    (void)Captions();
}

// The argument is an index into TagTable(), not a tag number: row 3 is tag 0x00FE and gives "New
// Subfile Type". An index outside the table, such as -1 for a row that was not found, gives an
// empty view. The first valid call builds the captions if FillCaptions has not done so.
std::string_view TagCaption(int row) noexcept
{
    const auto i = static_cast<std::size_t>(row);
    return row >= 0 && i < TagTableRows ? std::string_view(Captions().Tags[i]) : std::string_view();
}

// Works like TagCaption, with an index into GpsTagTable(). Here index and tag number happen to be
// equal.
std::string_view GpsTagCaption(int row) noexcept
{
    const auto i = static_cast<std::size_t>(row);
    return row >= 0 && i < GpsTableRows ? std::string_view(Captions().Gps[i]) : std::string_view();
}

// Reads up to four component codes from positions 1 to 4 of the text; position 0 is skipped. Codes
// 1, 2, 3, 0 there give "YCbCr", and 4, 5, 6, 0 give "RGB". A shorter text simply yields fewer
// names.
std::string ComponentsText(const std::string& text, TConvertState*)
{
    static constexpr std::string_view names[] = {"", "Y", "Cb", "Cr", "R", "G", "B"};
    std::string out;
    for (std::size_t i = 1; i <= 4 && i < text.size(); ++i) {
        // Going through unsigned char keeps bytes of 0x80 and above from turning into huge numbers
        // by sign extension.
        const unsigned code = static_cast<unsigned char>(text[i]);
        // Code 0 means no component and adds nothing. Codes above 6 are passed over as well, which
        // keeps the index inside names.
        if (code >= 1 && code <= 6)
            out += names[code];
    }
    return out;
}

// An APEX shutter value v stands for 2 to the power of -v seconds. With v = 7 the time is
// 0.0078125 s, and the text becomes "0.0078 sec (1/128)"; with v = 0 it is "1.0000 sec" and no
// fraction follows.
std::string ExposureFromApex(const std::string& text, TConvertState*)
{
    const double v = FractionValue(text);
    const double t = 1.0 / std::pow(2.0, v);
    std::string out = FormatFixed("%4.4f", t) + " sec";
    // Above half a second a rounded 1/n would mislead: 0.6 s has the inverse 1.67 and would show
    // as 1/2. At exactly 0.5 the fraction is exact and is written.
    if (t <= 0.5) {
        // The test below protects the integer cast. A v of 1024 or more overflows pow to infinity,
        // so t is 0 and its inverse infinite. The limit 9.2e18 lies just under the largest 64-bit
        // signed integer, about 9.22e18, beyond which the cast would be undefined.
        const double inverse = 1.0 / t;
        // A shutter time too short to write as 1/n keeps the plain seconds.
        if (std::isfinite(inverse) && inverse < 9.2e18) {
            out += " (1/";
            // Rounding to the nearest integer hides the small error of a stored APEX value: v =
            // 6.64 has the inverse 99.73 and is shown as 1/100.
            AppendInt(out, static_cast<std::int64_t>(std::nearbyint(inverse)));
            out += ')';
        }
    }
    return out;
}

// Takes the flash value apart as bit fields, each adding its own phrase after "On" or "Off". For
// example, 25 is 1 + 24 and gives "On, auto mode"; 95 is 1 + 6 + 24 + 64 and gives "On, strobe
// return, auto mode, red-eye reduction". A text that is not a number throws instead of passing for
// "Off".
std::string FlashText(const std::string& text, TConvertState*)
{
    const auto parsed = ParseDecimal(text);
    if (!parsed)
        throw EExifError("'" + text + "' is not a valid integer value");
    const std::int32_t n = *parsed;
    std::string out = (n & 1) ? "On" : "Off";
    // Bits 1 and 2 form one field with the values 0, 2, 4 and 6. They are tested together, since 6
    // has its own meaning and is not the sum of the phrases for 2 and 4. Zero adds nothing.
    switch (n & 6) {
    case 2:
        out += ", UNKNOWN";
        break;
    case 4:
        out += ", no strobe return";
        break;
    case 6:
        out += ", strobe return";
        break;
    }
    // Bits 3 and 4 are read as one field in the same way: 24 means auto mode, not two separate
    // flags, and 0 adds nothing.
    switch (n & 24) {
    case 8:
        out += ", forced";
        break;
    case 16:
        out += ", surpressed";
        break;
    case 24:
        out += ", auto mode";
        break;
    }
    if (n & 32)
        out += ", no flash function";
    if (n & 64)
        out += ", red-eye reduction";
    return out;
}

// Exif puts an eight-byte character code in front of the comment, and this drops it without
// looking at which code it is. The size test is needed because substr(8) throws on a shorter text;
// a text of eight characters or fewer has no comment and gives an empty string.
std::string UserCommentText(const std::string& text, TConvertState*)
{
    return text.size() > 8 ? text.substr(8) : std::string();
}

std::string WideTagText(const std::string& text, TConvertState*)
{
    // Fields counted from 1; the odd ones hold the low bytes of the 16-bit characters.
    std::string out;
    // The number of commas is the number of fields read, so a field counts only when a comma
    // closes it. "72,0,105,0," has four such fields and gives "Hi" from the first and third.
    std::size_t commas = 0;
    for (char c : text)
        commas += c == ',';
    std::size_t start = 0;
    for (std::size_t k = 1; k <= commas; ++k) {
        const std::size_t end = text.find(',', start);
        // Even fields are stepped over without being parsed, so only an odd field can raise the
        // error below.
        if (k % 2 == 1) {
            const auto v = ParseDecimal(std::string_view(text).substr(start, end - start));
            if (!v)
                throw EExifError("'" + text.substr(start, end - start) +
                                 "' is not a valid integer value");
            // Keeps one byte of the number as the output character. A zero byte, such as the
            // terminator of the stored string, is left out, so the result holds no embedded nulls.
            const unsigned low = static_cast<unsigned>(*v) & 0xFF;
            if (low != 0)
                out += static_cast<char>(low);
        }
        // Moves past the comma just found. The find above cannot fail, because k never exceeds the
        // number of commas counted.
        start = end + 1;
    }
    return out;
}

// The first three ", "-separated fractions of a value text; missing ones are 0.
void ThreeFractions(std::string_view rest, double (&parts)[3])
{
    // Writes only the parts it finds and leaves the others untouched, so a caller has to pass an
    // array already set to zero. Fractions after the third are ignored.
    for (int i = 0; i < 3; ++i) {
        const std::size_t cut = rest.find(", ");
        // When no separator is left, cut is npos and substr takes the whole rest, so the last
        // fraction is read before the loop ends.
        parts[i] = FractionValue(rest.substr(0, cut));
        if (cut == std::string_view::npos)
            break;
        // Skips both characters of the separator, the comma and the blank.
        rest = rest.substr(cut + 2);
    }
}

// Writes an angle as whole degrees, minutes and seconds. Cameras may store the seconds separately
// or as a fraction of the minutes; both forms end up in the same text.
std::string GpsAngleText(const std::string& text, TConvertState*)
{
    double parts[3] = {0, 0, 0};
    ThreeFractions(text, parts);
    double degrees = parts[0], minutes = parts[1], seconds = parts[2];
    // Zero seconds can mean that the fraction sits in the minutes. With 26.46 minutes, the 0.46
    // becomes 27.6 seconds and the text reads "26 Minutes 28 Seconds". The seconds must be worked
    // out before the minutes are truncated, or the fraction would be gone. Whole minutes pass
    // through unchanged with 0 seconds.
    if (seconds == 0) {
        seconds = (minutes - std::trunc(minutes)) * 60;
        minutes = std::trunc(minutes);
    }
    return Fixed0(degrees) + " Degrees " + Fixed0(minutes) + " Minutes " + Fixed0(seconds) +
           " Seconds";
}

// Joins hours, minutes and seconds with colons and does not pad them, so 9, 5 and 7 give "9:5:7".
// Parts missing from the text stay at the zeros set here.
std::string GpsTimeText(const std::string& text, TConvertState*)
{
    double parts[3] = {0, 0, 0};
    ThreeFractions(text, parts);
    return Fixed0(parts[0]) + ":" + Fixed0(parts[1]) + ":" + Fixed0(parts[2]);
}

}  // namespace moravel
