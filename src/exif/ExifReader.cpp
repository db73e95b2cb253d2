#include "exif/ExifReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "exif/IptcData.h"
#include "exif/MakerNotes.h"
#include "exif/ValueText.h"

namespace moravel {

namespace {

constexpr std::uint16_t kDerivedTag = 0xFFFF;  // tag number of derived maker entries
constexpr std::int64_t kTiffBlockSize = 256000;

const TTagRow kEmptyRow{0, "Unknown", "", "", "", nullptr};

// Tags whose values the walk records or follows, whatever the directory kind.
bool IsRecordedTag(std::uint16_t tag) noexcept
{
    switch (tag) {
    case 0x010F:
    case 0x0110:
    case 0x0132:
    case 0x9003:
    case 0x9000:
    case 0x0100:
    case 0xA002:
    case 0x0101:
    case 0xA003:
    case 0x9209:
    case 0x927C:
    case 0x8769:
    case 0x014A:
    case 0xA005:
    case 0x8825:
        return true;
    default:
        return false;
    }
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

double FloatValue(std::string_view raw, unsigned type, bool motorola)
{
    const std::size_t n = type == 11 ? 4 : 8;
    if (raw.size() < n)
        return 0;
    unsigned char b[8];
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(raw[motorola ? n - 1 - i : i]);  // to little-endian
    std::uint64_t bits = 0;
    for (std::size_t i = n; i-- > 0;)
        bits = bits << 8 | b[i];
    double v;
    if (n == 4) {
        const auto u = static_cast<std::uint32_t>(bits);
        float f;
        std::memcpy(&f, &u, 4);
        v = f;
    } else {
        std::memcpy(&v, &bits, 8);
    }
    return std::isfinite(v) ? v : 0;
}

// Closes a C stream on every way out.
struct TFileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

TFile OpenForReading(const std::string& path)
{
    TFile f(std::fopen(path.c_str(), "rb"));
    if (!f)
        throw EExifError("Cannot open file \"" + path + "\"");
    return f;
}

// The JPEG scan's reader: one read of 64 KiB usually holds every segment up to
// the start of scan. The stream itself is unbuffered so the bytes reach this
// buffer in one copy, and segments are copied out of it without zero-filling
// them first.
class TByteSource {
public:
    explicit TByteSource(std::FILE* f) : fFile(f) { std::setvbuf(f, nullptr, _IONBF, 0); }

    int Get()
    {
        if (fPos == fEnd && !Fill())
            return EOF;
        return static_cast<unsigned char>(fBuffer[fPos++]);
    }

    // Appends up to n bytes to out; the count appended.
    std::size_t Append(std::string& out, std::size_t n)
    {
        std::size_t done = 0;
        while (done < n) {
            if (fPos == fEnd) {
                // A long remainder goes straight into the string.
                if (n - done >= kSize) {
                    const std::size_t have = out.size();
                    out.resize(have + (n - done));
                    const std::size_t got = std::fread(out.data() + have, 1, n - done, fFile);
                    out.resize(have + got);
                    return done + got;
                }
                if (!Fill())
                    break;
            }
            const std::size_t take = std::min(n - done, fEnd - fPos);
            out.append(fBuffer + fPos, take);
            fPos += take;
            done += take;
        }
        return done;
    }

private:
    static constexpr std::size_t kSize = 65536;
    bool Fill()
    {
        fPos = 0;
        fEnd = std::fread(fBuffer, 1, kSize, fFile);
        return fEnd > 0;
    }
    std::FILE* fFile;
    std::size_t fPos = 0, fEnd = 0;
    static thread_local char fBuffer[kSize];
};

thread_local char TByteSource::fBuffer[TByteSource::kSize];

// PrintableText in place: the walk's own text needs no second string.
void MakePrintable(std::string& text) noexcept
{
    if (text.size() > 50)
        text.resize(50);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32)
            c = '.';
}

std::string LowerExtension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return ext;
}

}  // namespace

// ---------------------------------------------------------------- TExifReader

TExifReader::TExifReader(TMetadataFile& container, int decodeMode)
    : DecodeMode(decodeMode), fContainer(container)
{
    FillCaptions();
    fTags.reserve(64);
}

TExifReader::~TExifReader() = default;

std::int32_t TExifReader::BytesToInt(std::string_view bytes) const
{
    return moravel::BytesToInt(bytes, Motorola);
}

const TTagRow& TExifReader::LookupTagRow(std::uint16_t tag, int kind, int* rowIndex)
{
    if (rowIndex)
        *rowIndex = -1;
    if (kind == 2) {
        const auto table = GpsTagTable();
        for (int i = 0; i < GpsTableRows; ++i)
            if (table[i].TagNumber == tag) {
                if (rowIndex)
                    *rowIndex = i;
                return table[i];
            }
        return kEmptyRow;
    }
    // The first 250 rows are sorted by tag and hold no tag twice.
    const auto rows = TagTable().first(TagTableSearchRows);
    const auto it =
        std::lower_bound(rows.begin(), rows.end(), tag, [](const TTagRow& r, std::uint16_t t) {
            return r.TagNumber < t;
        });
    if (it == rows.end() || it->TagNumber != tag)
        return kEmptyRow;
    if (rowIndex)
        *rowIndex = static_cast<int>(it - rows.begin());
    return *it;
}

int TExifReader::TableRowByName(std::string_view name)
{
    const auto rows = TagTable();
    for (int i = 0; i < TagTableSearchRows; ++i)
        if (SameNameIgnoringCase(rows[i].TagName, name))
            return i;
    return -1;
}

std::string TExifReader::FormatTagValue(std::string_view raw, unsigned type, std::string_view map,
                                        std::string_view pattern) const
{
    const int size = TypeSize(type);
    if (size == 0)
        return "0";
    const std::size_t k = std::min<std::size_t>(raw.size() / static_cast<std::size_t>(size), 128);
    std::string text;
    for (std::size_t j = 0; j < k; ++j) {
        if (!text.empty())
            text += ", ";
        const std::string_view piece = raw.substr(j * size, size);
        switch (type) {
        case 1:
        case 3:
        case 4:
        case 6:
        case 8:
        case 9: {
            const std::int32_t value = BytesToInt(piece);
            if (!map.empty()) {
                char buf[16];
                const auto r = std::to_chars(buf, buf + sizeof buf, value);
                text += ValueMapLookup(
                    map, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
            } else {
                AppendInt(text, value);
            }
            break;
        }
        case 5:
        case 10:
            AppendInt(text, BytesToInt(piece.substr(0, 4)));
            text += '/';
            AppendInt(text, BytesToInt(piece.substr(4, 4)));
            if (!map.empty()) {
                const std::string soFar = text;
                text += ValueMapLookup(map, soFar);
            }
            break;
        case 11:
        case 12:
            text += "-9999.99";
            break;
        default:
            text += '?';
            break;
        }
    }
    if (!pattern.empty()) {
        const double number =
            pattern.find("%s") == std::string_view::npos ? NumericTagValue(raw, type) : 0.0;
        text = ApplyPattern(pattern, text, number);
    }
    return text;
}

double TExifReader::NumericTagValue(std::string_view raw, unsigned type) const
{
    switch (type) {
    case 1:
    case 3:
    case 4:
    case 6:
    case 8:
    case 9:
        return BytesToInt(raw);
    case 5:
    case 10: {
        const std::int32_t den = BytesToInt(CopyBytes(raw, 5, 4));
        if (den == 0)
            return 0;
        return static_cast<double>(BytesToInt(CopyBytes(raw, 1, 4))) / den;
    }
    case 11:
    case 12:
        return FloatValue(raw, type, Motorola);
    default:
        return 0;
    }
}

int TExifReader::AddTagEntry(TTagEntry entry)
{
    if (entry.TagNumber != 0)
        fTags.push_back(std::move(entry));
    return static_cast<int>(fTags.size()) - 1;
}

int TExifReader::IndexByName(std::string_view name) const
{
    for (std::size_t i = 0; i < fTags.size(); ++i)
        if (SameNameIgnoringCase(fTags[i].TagName, name))
            return static_cast<int>(i);
    return -1;
}

std::string TExifReader::ValueByName(std::string_view name) const
{
    const int i = IndexByName(name);
    return i < 0 ? std::string() : fTags[static_cast<std::size_t>(i)].Text;
}

TTagEntry TExifReader::EntryByName(std::string_view name) const
{
    const int i = IndexByName(name);
    return i < 0 ? TTagEntry() : fTags[static_cast<std::size_t>(i)];
}

double TExifReader::NumberByName(std::string_view name) const
{
    const int i = IndexByName(name);
    if (i < 0)
        return 0;
    const TTagEntry& e = fTags[static_cast<std::size_t>(i)];
    return e.TagNumber != 0 ? NumericTagValue(e.RawBytes, e.ValueType) : 0;
}

std::int32_t TExifReader::IntegerByName(std::string_view name) const
{
    return RoundHalfEven(NumberByName(name));
}

void TExifReader::AddDerivedEntry(std::string_view name, std::string_view text, std::uint16_t type)
{
    try {
        fDerivedNames.emplace_back(name);
        const std::string_view stored = fDerivedNames.back();
        TTagEntry e;
        e.TagNumber = kDerivedTag;
        e.TagName = stored;
        e.Caption = stored;
        e.Text = std::string(text);
        e.RawBytes = std::string(text);
        e.RawLength = static_cast<std::int32_t>(text.size());
        e.Position = 0;
        e.ValueType = type;
        e.Origin = 1;
        AddTagEntry(std::move(e));
    } catch (...) {
    }
}

void TExifReader::DeriveFocal35mm()
{
    if (IndexByName("FocalLengthin35mmFilm") != -1)
        return;
    int unit = IntegerByName("FocalPlaneResolutionUnit");
    if (unit <= 0)
        unit = IntegerByName("ResolutionUnit");
    const double mmPerUnit = unit == 2 ? 25.4 : unit == 3 ? 10.0 : 0.0;
    const double f = NumberByName("FocalLength");
    if (mmPerUnit == 0 || f == 0)
        return;
    const std::int32_t xres = IntegerByName("FocalPlaneXResolution");
    const std::int32_t yres = IntegerByName("FocalPlaneYResolution");
    const double w = xres > 0 ? PictureWidth * mmPerUnit / xres : 0;
    const double h = yres > 0 ? PictureHeight * mmPerUnit / yres : 0;
    if (!(w * h > 0))
        return;
    const double value = f * 43.26661531 / std::sqrt(w * w + h * h);
    const int row = TableRowByName("FocalLengthIn35mmFilm");
    if (row < 0)
        return;
    TTagEntry e = TTagEntry::FromRow(TagTable()[static_cast<std::size_t>(row)], TagCaption(row));
    e.Text = FormatFixed("%5.2f", value);
    e.RawBytes.clear();
    e.Pattern = "%s mm";
    e.ValueType = 10;
    AddTagEntry(std::move(e));
}

bool TExifReader::Visited(std::int64_t base, std::int64_t p) const
{
    for (const auto& v : fVisited)
        if (v.first == base && v.second == p)
            return true;
    return false;
}

std::string TExifReader::VisitedText() const
{
    std::string out;
    for (const auto& v : fVisited) {
        out += '[';
        AppendInt(out, v.first);
        out += ':';
        AppendInt(out, v.second);
        out += ']';
    }
    return out;
}

void TExifReader::ChargeValueBytes(std::int64_t n) noexcept
{
    if (fValueBytesLeft < 0) {
        const auto block = static_cast<std::int64_t>(fContainer.Data().size());
        fValueBytesLeft = 2 * std::max(PaddedLength, block) + (std::int64_t(1) << 16);
    }
    fValueBytesLeft -= n;
    if (fValueBytesLeft < 0) {
        fValueBytesLeft = 0;
        fEntriesLeft = 0;
    }
}

std::string TExifReader::ContainerBytes(std::int64_t v, std::int64_t size)
{
    const std::string_view block = fContainer.Data();
    const std::int64_t length =
        std::max<std::int64_t>(PaddedLength, static_cast<std::int64_t>(block.size()));
    if (v < 1)
        v = 1;
    if (size <= 0 || v > length)
        return {};
    const std::int64_t n = std::min(size, length - (v - 1));
    NoteMiss(v, n);
    const std::string_view have = CopyBytes(block, v, n);
    // Zeros past the file's end cost far more of the budget than real bytes:
    // only a hostile file points many values there.
    ChargeValueBytes(static_cast<std::int64_t>(have.size()) +
                     16 * (n - static_cast<std::int64_t>(have.size())));
    if (static_cast<std::int64_t>(have.size()) == n)
        return std::string(have);
    std::string out(static_cast<std::size_t>(n), '\0');  // past the file's end reads as zeros
    have.copy(out.data(), have.size());
    return out;
}

void TExifReader::WalkDirectory(std::int64_t p, std::int64_t base, int kind,
                                std::int64_t blockLength)
{
    fVisited.emplace_back(base, p);
    const std::int64_t n = Word16At(p);
    if (2 + 12 * n > base + blockLength) {
        fContainer.StatusText = "Illegally sized directory";
        return;
    }
    const std::int64_t blockEnd =
        std::max<std::int64_t>(PaddedLength, static_cast<std::int64_t>(Data().size()));
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t e = p + 2 + 12 * i;
        // Entries past the block's end read as zeros: tag 0 is never listed.
        if (e > blockEnd)
            return;
        if (!TakeEntryBudget())
            return;
        const std::uint16_t tag = Word16At(e);
        const std::uint16_t type = Word16At(e + 2);
        const std::int64_t count = Long32At(e + 4);
        const std::int64_t size = count * TypeSize(type);
        if (size == 0)
            continue;
        int rowIndex = -1;
        const TTagRow& row = LookupTagRow(tag, kind, &rowIndex);
        // An entry that is neither listed nor recorded nor a link leaves no trace.
        if (row.TagNumber == 0 && !IsRecordedTag(tag))
            continue;
        const std::int64_t v = size <= 4 ? e + 8 : Long32At(e + 8) + base;
        std::string raw = ContainerBytes(v, size);

        std::string text;
        if (type == 2) {
            text = raw;
            if (!text.empty() && text.back() == '\0')
                text.pop_back();
        } else if (type == 7) {
            text = '"';
            text.append(raw, 0, raw.find('\0'));
            text += '"';
        } else {
            text = FormatTagValue(raw, type, row.ValueMap, row.Pattern);
        }
        if (row.TagNumber != 0 && row.Converter)
            text = row.Converter(text, nullptr);
        else
            MakePrintable(text);
        if (tag == 0x9286)
            text = std::string(TrimControls(CopyBytes(raw, 9, size - 9)));

        switch (tag) {
        case 0x010F:
            MakeText = text.substr(0, 32);
            break;
        case 0x0110:
            ModelText = text.substr(0, 40);
            break;
        case 0x0132:
        case 0x9003:
            PhotoDate = text.substr(0, 20);
            break;
        case 0x9000:
            VersionText = raw.substr(0, 6);
            break;
        case 0x0100:
        case 0xA002:
            PictureWidth = RoundHalfEven(NumericTagValue(raw, type));
            break;
        case 0x0101:
        case 0xA003:
            PictureHeight = RoundHalfEven(NumericTagValue(raw, type));
            break;
        case 0x9209:
            FlashCode = RoundHalfEven(NumericTagValue(raw, type));
            break;
        case 0x927C: {
            MakerNoteBytes = raw;
            MakerNotePosition = v;
            TMakerNoteDecoder decoder(*this);
            decoder.DecodeMakerNote();
            break;
        }
        case 0x8769:
        case 0x014A:
        case 0xA005:
        case 0x8825: {
            const int linkedKind = tag == 0x8825 ? 2 : 1;
            const std::int64_t target = static_cast<std::int64_t>(Long32At(v)) + base;
            // Nesting and the number of directories are bounded; real files stay
            // far below both.
            if (!Visited(base, target) && fDepth < MaxDepth &&
                static_cast<int>(fVisited.size()) < MaxDirectories) {
                ++fDepth;
                try {
                    WalkDirectory(target, base, linkedKind, blockLength);
                } catch (...) {
                }
                --fDepth;
            }
            break;
        }
        default:
            break;
        }

        if (row.TagNumber != 0) {
            try {
                TTagEntry entry = TTagEntry::FromRow(
                    row, kind == 2 ? GpsTagCaption(rowIndex) : TagCaption(rowIndex));
                entry.Text = std::move(text);
                entry.RawLength = static_cast<std::int32_t>(raw.size());
                entry.RawBytes = std::move(raw);
                entry.Position = v;
                entry.ValueType = type;
                AddTagEntry(std::move(entry));
            } catch (...) {
            }
        }
    }
}

void TExifReader::WalkMakerDirectory(std::string_view note, std::span<const TTagRow> table,
                                     std::int64_t c, std::int64_t b, std::int64_t a,
                                     TConvertState& state)
{
    SetData(note);
    struct TRestore {
        TExifReader& r;
        std::int64_t end;
        ~TRestore() { r.SetMissingEnd(end); }
    } restore{*this, MissingEnd()};
    SetMissingEnd(0);  // the note is complete; only the container's block can be short
    const auto noteLength = static_cast<std::int64_t>(note.size());
    try {
        const std::int64_t n = Word16At(c + 1);
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t e = c + 3 + 12 * i;
            // Past the note's end every entry reads as zeros: tag 0 is never listed.
            if (e > noteLength)
                break;
            if (!TakeEntryBudget())
                break;
            const std::uint16_t tag = Word16At(e);
            const std::uint16_t type = Word16At(e + 2);
            const std::int64_t count = Long32At(e + 4);
            const std::int64_t size = count * TypeSize(type);
            std::int64_t off = 0, vp = e + 8;
            if (size > 4) {
                off = Long32At(e + 8);
                vp = off + c + 2 - b;
            }
            const TTagRow* row = nullptr;
            const TTagRow* lastRow = nullptr;
            for (const TTagRow& r : table)
                if (r.TagNumber == tag) {
                    if (!row)
                        row = &r;
                    lastRow = &r;
                }
            // Entries without a row, with a row of tag number 0 or named "Skip"
            // never reach the list.
            if (!row || row->TagNumber == 0 || SameNameIgnoringCase(row->TagName, "SKIP"))
                continue;

            std::string raw;
            // Only a value that runs past the note's last byte comes from the
            // container; one that ends on that byte is the note's own.
            if (noteLength < vp + size - 1)
                raw = ContainerBytes(a + off + (BlockBase - 9), size);
            else
                raw = std::string(CopyBytes(note, vp, size));
            ChargeValueBytes(static_cast<std::int64_t>(raw.size()));

            std::string text;
            if (type == 2) {
                text = '"';
                text.append(raw, 0, raw.find('\0'));
                text += '"';
            } else if (type == 7) {
                text = '"' + raw + '"';
            } else {
                try {
                    text = FormatTagValue(raw, type, lastRow->ValueMap, row->Pattern);
                } catch (const std::exception&) {
                    text = '"' + raw + '"';
                }
            }
            state.LinesWritten = false;
            std::string final = row->Converter ? row->Converter(text, &state) : PrintableText(text);
            try {
                TTagEntry entry = TTagEntry::FromRow(*row, row->TagName);
                entry.Text = state.LinesWritten ? std::move(text) : std::move(final);
                entry.RawBytes = std::move(raw);
                entry.ValueType = type;
                entry.Origin = 1;
                AddTagEntry(std::move(entry));
            } catch (...) {
            }
        }
    } catch (const std::exception& ex) {
        fContainer.StatusText = std::string("Error Detected = ") + ex.what();
    }
    SetData(fContainer.Data());
}

std::string TExifReader::OverlaySummary() const
{
    const TMetadataFile& c = fContainer;
    if (!c.ExifFound())
        return {};
    const std::size_t slash = c.FilePath.find_last_of('/');
    const std::string fileName =
        slash == std::string::npos ? c.FilePath : c.FilePath.substr(slash + 1);
    if (c.StatusText != "<none>")
        return "File Name: " + fileName + "\r\nExif Error: " + c.StatusText;

    std::string out;
    out.reserve(256);
    out += "File Name: ";
    out += fileName;
    out += "\r\nFile Size: ";
    AppendInt(out, c.FileSize / 1024);
    out += "k\r\nFile Date: ";
    {
        std::tm local{};
        const std::time_t t = c.FileTime;
#if defined(_WIN32)
        const bool ok = localtime_s(&local, &t) == 0;
#else
        const bool ok = localtime_r(&t, &local) != nullptr;
#endif
        char buf[128];
        if (ok) {
            const std::size_t n = std::strftime(buf, sizeof buf, "%x", &local);
            out.append(buf, n);
        }
    }
    out += "\r\nPhoto Date: ";
    out += PhotoDate;
    out += "\r\nMake (Model): ";
    out += MakeText;
    out += " (";
    out += ModelText;
    out += ")\r\nDimensions: ";
    AppendInt(out, PictureWidth);
    out += " x ";
    AppendInt(out, PictureHeight);
    std::string exposure = ValueByName("ExposureTime");
    if (exposure.empty())
        exposure = ValueByName("ShutterSpeedValue");
    if (!exposure.empty())
        out += "\r\nExposure Time: " + exposure;
    const auto optional = [&](std::string_view caption, std::string_view name) {
        const std::string value = ValueByName(name);
        if (!value.empty()) {
            out += "\r\n";
            out += caption;
            out += value;
        }
    };
    optional("Focal Length: ", "FocalLength");
    optional("Focal Length (35mm): ", "FocalLengthin35mmFilm");
    optional("FNumber: ", "FNumber");
    optional("ISO: ", "ISOSpeedRatings");
    out += (FlashCode & 1) ? "\r\nFlash: Yes" : "\r\nFlash: No";
    return out;
}

// -------------------------------------------------------------- TMetadataFile

TMetadataFile::TMetadataFile(int decodeMode) : DecodeMode(decodeMode)
{
    ClearResults();
}

TMetadataFile::~TMetadataFile() = default;

void TMetadataFile::ClearResults()
{
    SegmentCount = 0;
    ExifSegment = IptcSegment = CommentSegment = JfifSegment = 0;
    FilePath.clear();
    FileTime = 0;
    FileSize = 0;
    StatusText.clear();
    fExifReader.reset();
    fIptcReader.reset();
    Motorola = false;
    SetData({});
}

bool TMetadataFile::ReadMetadata(const std::string& path)
{
    try {
        ClearResults();
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path where(path);  // split once for both lookups
        // The size lookup also tells a missing path, a folder or a device from a file.
        const auto size = fs::file_size(where, ec);
        if (ec)
            return false;
        const auto time = fs::last_write_time(where, ec);
        FilePath = path;
        FileSize = static_cast<std::int64_t>(size);
        if (!ec)
            FileTime = std::chrono::system_clock::to_time_t(
                std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                    std::chrono::file_clock::to_sys(time)));
        StatusText = "Not an EXIF file";
        const std::string ext = LowerExtension(path);
        bool found = false;
        try {
            if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe")
                found = ScanJpegSegments(path);
            else if (ext == ".tif" || ext == ".tiff" || ext == ".nef")
                found = ReadTiffBlock(path);
            else
                return false;
        } catch (...) {
            StatusText = "Illegal Exif construction";
            return false;
        }
        if (found)
            StatusText = "<none>";
        return found;
    } catch (...) {
        StatusText = "Illegal Exif construction";
        return false;
    }
}

bool TMetadataFile::ScanJpegSegments(const std::string& path)
{
    const TFile file = OpenForReading(path);
    TByteSource f(file.get());
    ReadingTiff = false;
    try {
        if (f.Get() != 0xFF || f.Get() != 0xD8)
            return false;
        SegmentCount = 0;
        while (SegmentCount < MaxSegments) {
            int marker;
            do
                marker = f.Get();
            while (marker == 0xFF);
            if (marker == EOF)
                break;  // the file ended: decide from what was found
            const int hi = f.Get();
            const int lo = f.Get();
            if (lo == EOF)
                break;
            const int length = hi * 256 + lo;
            // A length below its own two bytes cannot be read: the scan fails.
            if (length < 2)
                throw EExifError("Invalid JPEG segment length");
            ++SegmentCount;
            TSegment& seg = Segments[static_cast<std::size_t>(SegmentCount)];
            seg.Marker = marker;
            seg.SegmentLength = length;
            seg.Payload.clear();
            seg.Payload.reserve(static_cast<std::size_t>(length));
            seg.Payload += static_cast<char>(hi);
            seg.Payload += static_cast<char>(lo);
            if (length > 2)
                (void)f.Append(seg.Payload, static_cast<std::size_t>(length - 2));
            seg.Payload.resize(static_cast<std::size_t>(length), '\0');  // missing bytes stay zero

            if (SegmentCount == 5 && ExifSegment == 0 && IptcSegment == 0 && CommentSegment == 0)
                break;
            bool stop = false;
            switch (marker) {
            case 0xD9:
            case 0xDA:
                stop = true;
                break;
            case 0xE0:
                JfifSegment = SegmentCount;
                break;
            case 0xE1:
                if (SegmentCount > 5 || ExifSegment != 0) {
                    --SegmentCount;
                } else if (seg.Payload.compare(2, 5, std::string_view("Exif\0", 5)) == 0) {
                    // Only a real Exif block is taken; an XMP or other APP1 block
                    // before it stays a plain segment.
                    ExifSegment = SegmentCount;
                    fExifReader = std::make_unique<TExifReader>(*this, DecodeMode);
                    SetData(seg.Payload);
                    DecodeExifBlock(seg);
                }
                break;
            case 0xED:
                if (IptcSegment == 0) {
                    IptcSegment = SegmentCount;
                    fIptcReader = std::make_unique<TIptcData>(*this);
                }
                break;
            case 0xFE:
                CommentSegment = SegmentCount;
                break;
            default:
                break;
            }
            if (stop)
                break;
        }
        return ExifSegment != 0 || CommentSegment != 0 || IptcSegment != 0;
    } catch (...) {
        return false;
    }
}

void TMetadataFile::DecodeExifBlock(const TSegment& segment)
{
    const std::string_view p = segment.Payload;
    if (CopyBytes(p, 3, 5) != std::string_view("Exif\0", 5)) {
        StatusText = "Incorrect Exif header";
        return;
    }
    const std::string_view mark = CopyBytes(p, 9, 2);
    if (mark == "II")
        Motorola = false;
    else if (mark == "MM")
        Motorola = true;
    else {
        StatusText = "Invalid Exif alignment marker";
        return;
    }
    TExifReader& reader = *fExifReader;
    reader.SetData(p);
    reader.Motorola = Motorola;
    reader.BlockBase = 9;
    reader.PaddedLength = static_cast<std::int64_t>(p.size());
    const std::int32_t first = reader.Long32At(13);
    const std::int64_t position = first == 0 ? 17 : static_cast<std::int64_t>(first) + 9;
    reader.WalkDirectory(position, 9, 1, segment.SegmentLength - 6);
    reader.DeriveFocal35mm();
}

bool TMetadataFile::ReadTiffBlock(const std::string& path)
{
    const TFile file = OpenForReading(path);
    std::FILE* f = file.get();
    struct TReadingFlag {
        bool& flag;
        explicit TReadingFlag(bool& b) : flag(b) { flag = true; }
        ~TReadingFlag() { flag = false; }
    } reading(ReadingTiff);
    try {
        // Unbuffered: the header and the block parts are each read in one call,
        // straight into their place.
        std::setvbuf(f, nullptr, _IONBF, 0);
        char header[8];
        const std::size_t all = std::fread(header, 1, 8, f);
        if (all < 2)
            return false;
        if (!((header[0] == 'I' && header[1] == 'I') || (header[0] == 'M' && header[1] == 'M')))
            return false;
        const std::size_t got = all - 2;
        std::memset(header + all, 0, 8 - all);
        Motorola = header[0] == 'M';

        // The whole file is the block, so the first directory and its values are
        // found wherever the header and the entries place them (up to 1 GiB).
        // Most files keep them near the start: the first 64 KiB are read first,
        // and the rest only when the walk reaches into it.
        std::int64_t rest = 0;
        if (got == 6) {
            // ReadMetadata has just taken the size; only a direct call asks the stream.
            if (FilePath == path && FileSize > 8) {
                rest = std::min<std::int64_t>(FileSize - 8, std::int64_t(1) << 30);
            } else if (std::fseek(f, 0, SEEK_END) == 0) {
                const long end = std::ftell(f);
                rest = end > 8 ? std::min<std::int64_t>(end - 8, std::int64_t(1) << 30) : 0;
                if (std::fseek(f, 8, SEEK_SET) != 0)
                    rest = 0;
            }
        }
        TEndianBlock headerBlock;
        headerBlock.SetData(std::string_view(header, 8));
        headerBlock.Motorola = Motorola;
        std::int64_t first = static_cast<std::uint32_t>(headerBlock.Long32At(5));
        if (first == 0)
            first = 8;
        constexpr std::int64_t kFirstPart = 65536;
        const bool partial = rest > kFirstPart && first < kFirstPart - 256;

        std::string& block = Segments[1].Payload;
        block.assign(header, 8);
        const auto load = [&](std::int64_t upTo) {
            const std::size_t have = block.size();
            block.resize(8 + static_cast<std::size_t>(upTo));
            const std::size_t n = std::fread(block.data() + have, 1, block.size() - have, f);
            block.resize(have + n);
        };
        load(partial ? kFirstPart : rest);

        SegmentCount = 1;
        Segments[1].Marker = 0;
        Segments[1].SegmentLength = static_cast<int>(std::min<std::int64_t>(8 + rest, 0x7FFFFFFF));
        ExifSegment = 1;
        const std::string statusBefore = StatusText;
        for (int attempt = 0;; ++attempt) {
            const bool lastAttempt = !partial || attempt > 0;
            fExifReader = std::make_unique<TExifReader>(*this, DecodeMode);
            TExifReader& reader = *fExifReader;
            reader.TiffSource = true;
            SetData(block);
            reader.SetData(block);
            reader.Motorola = Motorola;
            reader.BlockBase = 1;
            reader.SetMissingEnd(lastAttempt ? 0 : 8 + rest);
            // The block reads as at least the header and 256000 bytes, zeros past the file.
            reader.PaddedLength = std::max<std::int64_t>(8 + rest, 8 + kTiffBlockSize);
            const std::int64_t length =
                reader.PaddedLength - 8 - 8;  // base + length as for 256000 bytes at offset 8
            try {
                reader.WalkDirectory(first + 1, 1, 1, length);
                reader.DeriveFocal35mm();
            } catch (...) {
                if (lastAttempt || !reader.MissedBytes())
                    throw;
            }
            if (lastAttempt || !reader.MissedBytes())
                return true;
            // The walk reached past the part read: read the rest and walk again.
            StatusText = statusBefore;
            load(rest);
        }
    } catch (...) {
        return false;
    }
}

}  // namespace moravel
