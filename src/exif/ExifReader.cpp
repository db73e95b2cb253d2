#include "exif/ExifReader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/SigbusGuard.h"
#include "exif/ExifContainers.h"
#include "exif/IptcData.h"
#include "exif/JpegWalk.h"
#include "exif/MakerNotes.h"
#include "exif/ValueText.h"

namespace moravel {

namespace {

constexpr std::uint16_t kDerivedTag = 0xFFFF;  // tag number of derived maker entries
constexpr std::uint16_t kUserCommentTag = 0x9286;
// A user comment's value starts with eight bytes that name its character code.
constexpr std::int64_t kUserCommentCodeSize = 8;
constexpr std::int64_t kTiffBlockSize = 256000;

// The directory layout (TiffEntry.h) in the signed arithmetic of block positions.
constexpr auto kCountSize = static_cast<std::int64_t>(kIfdCountSize);
constexpr auto kEntrySize = static_cast<std::int64_t>(kIfdEntrySize);
constexpr auto kValueOffset = static_cast<std::int64_t>(kEntryValueOffset);
constexpr auto kInlineSize = static_cast<std::int64_t>(kInlineValueSize);
constexpr auto kHeaderSize = static_cast<std::int64_t>(kTiffHeaderSize);
constexpr auto kFirstIfdField = static_cast<std::int64_t>(kFirstIfdOffset);

// The markers the segment scan tells apart (the byte after 0xFF).
constexpr unsigned kMarkerEoi = 0xD9;    // end of image
constexpr unsigned kMarkerSos = 0xDA;    // start of scan
constexpr unsigned kMarkerApp0 = 0xE0;   // JFIF
constexpr unsigned kMarkerApp1 = 0xE1;   // Exif (or XMP and others)
constexpr unsigned kMarkerApp13 = 0xED;  // IPTC
constexpr unsigned kMarkerCom = 0xFE;    // comment
// An Exif block counts only among the first segments; a scan whose first
// segments hold no metadata at all stops there.
constexpr int kMetadataSegments = 5;
constexpr std::string_view kExifMark("Exif\0", 5);

const TTagRow kEmptyRow{0, "Unknown", "", "", "", nullptr};

// What the walk does with a tag beyond listing it, whatever the directory kind.
enum class TRecord {
    Make,
    Model,
    PhotoDate,
    Version,
    Width,
    Height,
    Flash,
    MakerNote,
    Link,
    GpsLink
};

struct TRecordedTag {
    std::uint16_t Tag;
    TRecord Record;
};

// The tags whose values the walk records or follows, by tag number.
constexpr TRecordedTag kRecordedTags[] = {
    {0x0100, TRecord::Width},
    {0x0101, TRecord::Height},
    {0x010F, TRecord::Make},
    {0x0110, TRecord::Model},
    {0x0132, TRecord::PhotoDate},
    {0x014A, TRecord::Link},
    {0x8769, TRecord::Link},
    {0x8825, TRecord::GpsLink},
    {0x9000, TRecord::Version},
    {0x9003, TRecord::PhotoDate},
    {0x9209, TRecord::Flash},
    {0x927C, TRecord::MakerNote},
    {0xA002, TRecord::Width},
    {0xA003, TRecord::Height},
    {0xA005, TRecord::Link},
};
static_assert(std::is_sorted(std::begin(kRecordedTags), std::end(kRecordedTags),
                             [](const TRecordedTag& a, const TRecordedTag& b) {
                                 return a.Tag < b.Tag;
                             }));

const TRecordedTag* FindRecordedTag(std::uint16_t tag) noexcept
{
    const auto* it =
        std::lower_bound(std::begin(kRecordedTags),
                         std::end(kRecordedTags),
                         tag,
                         [](const TRecordedTag& r, std::uint16_t t) { return r.Tag < t; });
    return it != std::end(kRecordedTags) && it->Tag == tag ? it : nullptr;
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

double FloatValue(std::string_view raw, TTiffType type, bool motorola)
{
    const std::size_t n = type == TTiffType::Float ? 4 : 8;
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

// A file's bytes for one read. The first 64 KiB are read into a buffer of
// the thread (they usually hold every JPEG segment up to the start of scan,
// or a TIFF's directories); the whole file is mapped, not copied, only when
// the read reaches past them, so a TIFF directory far into a large file
// loads only the pages the walk touches. The file is opened without
// blocking: a FIFO put in place of the file is refused, not waited on.
class TFileBytes final : public IMoreBytes {
public:
    static constexpr std::size_t kFirstPart = 65536;

    // open: false only looks the file up by name.
    TFileBytes(const std::string& path, bool open)
        : fFd(open ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1)
    {
        // The open file's own facts, or the name's when it cannot be opened.
        fKnown = fFd >= 0 ? ::fstat(fFd, &fStat) == 0 : ::stat(path.c_str(), &fStat) == 0;
        fKnown = fKnown && S_ISREG(fStat.st_mode);
        fOpened = fKnown && fFd >= 0;
        if (fKnown)
            fSize = static_cast<std::size_t>(fStat.st_size);
    }
    ~TFileBytes()
    {
        fGuard.Release();
        if (fMap)
            ::munmap(fMap, fMapSize);
        if (fFd >= 0)
            ::close(fFd);
    }
    TByteView More() noexcept override { return TByteView(Whole()); }
    TFileBytes(const TFileBytes&) = delete;
    TFileBytes& operator=(const TFileBytes&) = delete;

    // A regular file (a missing path, a folder or a device is not).
    bool Known() const noexcept { return fKnown; }
    bool Opened() const noexcept { return fOpened; }
    std::size_t Size() const noexcept { return fSize; }
    std::time_t Time() const noexcept { return fStat.st_mtim.tv_sec; }

    // Up to the first 64 KiB; fewer when the file is shorter or a read fails.
    std::string_view FirstPart()
    {
        static thread_local char buffer[kFirstPart];
        const std::size_t want = std::min(kFirstPart, fSize);
        std::size_t done = 0;
        while (done < want) {
            const ssize_t got = ::pread(fFd, buffer + done, want - done, static_cast<off_t>(done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        return {buffer, done};
    }

    // The whole file; empty when it cannot be mapped.
    std::string_view Whole()
    {
        if (!fMap && fSize > 0) {
            void* p = ::mmap(nullptr, fSize, PROT_READ, MAP_PRIVATE, fFd, 0);
            if (p != MAP_FAILED) {
                fMap = p;
                fMapSize = fSize;
                // A file cut short while it is read gives zeros, not SIGBUS.
                fGuard.Guard(p, fSize);
            }
        }
        return fMap ? std::string_view(static_cast<const char*>(fMap), fMapSize)
                    : std::string_view();
    }

private:
    int fFd;
    struct stat fStat {};
    bool fKnown = false;
    bool fOpened = false;
    std::size_t fSize = 0;
    void* fMap = nullptr;
    std::size_t fMapSize = 0;
    TSigbusGuard fGuard;
};

// An error inside the scan or a walk ends it quietly. In strict builds
// (sanitizers, fuzzing) the program's own faults are not hidden that way: a
// logic error (out_of_range, length_error and their kin) aborts.
void AbortOnLogicError() noexcept
{
#ifdef MORAVEL_STRICT_LOGIC
    try {
        throw;
    } catch (const std::logic_error& e) {
        std::fprintf(stderr, "EXIF reader: logic error: %s\n", e.what());
        std::abort();
    } catch (...) {
    }
#endif
}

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

const TTagRow& TExifReader::LookupTagRow(std::uint16_t tag, TDirectoryKind kind, int* rowIndex)
{
    if (rowIndex)
        *rowIndex = -1;
    if (kind == TDirectoryKind::Gps) {
        const auto table = GpsTagTable();
        for (std::size_t i = 0; i < GpsTableRows; ++i)
            if (table[i].TagNumber == tag) {
                if (rowIndex)
                    *rowIndex = static_cast<int>(i);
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
    for (std::size_t i = 0; i < TagTableSearchRows; ++i)
        if (SameNameIgnoringCase(rows[i].TagName, name))
            return static_cast<int>(i);
    return -1;
}

std::string TExifReader::FormatTagValue(std::string_view raw, TTiffType type, std::string_view map,
                                        std::string_view pattern) const
{
    const auto size = static_cast<std::size_t>(TypeSize(type));
    if (size == 0)
        return "0";
    const std::size_t k = std::min<std::size_t>(raw.size() / size, 128);
    std::string text;
    for (std::size_t j = 0; j < k; ++j) {
        if (!text.empty())
            text += ", ";
        const std::string_view piece = raw.substr(j * size, size);
        switch (type) {
        case TTiffType::Byte:
        case TTiffType::Short:
        case TTiffType::Long:
        case TTiffType::SByte:
        case TTiffType::SShort:
        case TTiffType::SLong: {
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
        case TTiffType::Rational:
        case TTiffType::SRational:
            AppendInt(text, BytesToInt(piece.substr(0, 4)));
            text += '/';
            AppendInt(text, BytesToInt(piece.substr(4, 4)));
            if (!map.empty()) {
                const std::string soFar = text;
                text += ValueMapLookup(map, soFar);
            }
            break;
        case TTiffType::Float:
        case TTiffType::Double:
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

double TExifReader::NumericTagValue(std::string_view raw, TTiffType type) const
{
    switch (type) {
    case TTiffType::Byte:
    case TTiffType::Short:
    case TTiffType::Long:
    case TTiffType::SByte:
    case TTiffType::SShort:
    case TTiffType::SLong:
        return BytesToInt(raw);
    case TTiffType::Rational:
    case TTiffType::SRational: {
        const std::int32_t den = BytesToInt(CopyBytes(raw, 5, 4));
        if (den == 0)
            return 0;
        return static_cast<double>(BytesToInt(CopyBytes(raw, 1, 4))) / den;
    }
    case TTiffType::Float:
    case TTiffType::Double:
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

void TExifReader::AddDerivedEntry(std::string_view name, std::string_view text, TTiffType type)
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
        e.Origin = TTagOrigin::MakerNote;
        AddTagEntry(std::move(e));
    } catch (...) {
        AbortOnLogicError();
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
    e.ValueType = TTiffType::SRational;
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
    fContainer.NoteMiss(v, n);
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

void TExifReader::WalkDirectory(std::int64_t p, std::int64_t base, TDirectoryKind kind,
                                std::int64_t blockLength)
{
    fVisited.emplace_back(base, p);
    // Entries past the block's end would read as zeros, and tag 0 is never
    // listed: the walk stops there.
    const std::int64_t blockEnd =
        std::max<std::int64_t>(PaddedLength, static_cast<std::int64_t>(Data().size()));
    const TIfdEntries entries = EntriesAt(p, blockEnd);
    const std::int64_t n = entries.Count();
    if (kCountSize + kEntrySize * n > base + blockLength) {
        fContainer.StatusText = "Illegally sized directory";
        return;
    }
    for (const TIfdSlot& slot : entries) {
        if (!TakeEntryBudget())
            return;
        const std::int64_t e = EntryPosition(slot);
        const TIfdEntry& field = slot.Entry;
        const std::uint16_t tag = field.Tag;
        const TTiffType type = field.Type;
        const std::int64_t size = std::int64_t{field.Count} * TypeSize(type);
        if (size == 0)
            continue;
        int rowIndex = -1;
        const TTagRow& row = LookupTagRow(tag, kind, &rowIndex);
        const TRecordedTag* recorded = FindRecordedTag(tag);
        // An entry that is neither listed nor recorded nor a link leaves no trace.
        if (row.TagNumber == 0 && !recorded)
            continue;
        const std::int64_t v =
            size <= kInlineSize ? e + kValueOffset : std::int64_t{field.Field} + base;
        std::string raw = ContainerBytes(v, size);

        // Text rules of the standard directories: ASCII loses its one closing
        // zero, UNDEFINED is quoted up to its first zero, and a converter that
        // rejects its value ends this directory's walk.
        std::string text;
        if (type == TTiffType::Ascii) {
            text = raw;
            if (!text.empty() && text.back() == '\0')
                text.pop_back();
        } else if (type == TTiffType::Undefined) {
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
        if (tag == kUserCommentTag) {
            const std::int64_t from = kUserCommentCodeSize + 1;
            text = std::string(TrimControls(CopyBytes(raw, from, size - from)));
        }

        if (recorded) {
            switch (recorded->Record) {
            case TRecord::Make:
                MakeText = text.substr(0, 32);
                break;
            case TRecord::Model:
                ModelText = text.substr(0, 40);
                break;
            case TRecord::PhotoDate:
                PhotoDate = text.substr(0, 20);
                break;
            case TRecord::Version:
                VersionText = raw.substr(0, 6);
                break;
            case TRecord::Width:
                PictureWidth = RoundHalfEven(NumericTagValue(raw, type));
                break;
            case TRecord::Height:
                PictureHeight = RoundHalfEven(NumericTagValue(raw, type));
                break;
            case TRecord::Flash:
                FlashCode = RoundHalfEven(NumericTagValue(raw, type));
                break;
            case TRecord::MakerNote: {
                MakerNoteBytes = raw;
                MakerNotePosition = v;
                TMakerNoteDecoder decoder(*this);
                decoder.DecodeMakerNote();
                break;
            }
            case TRecord::Link:
            case TRecord::GpsLink: {
                const TDirectoryKind linkedKind = recorded->Record == TRecord::GpsLink
                                                      ? TDirectoryKind::Gps
                                                      : TDirectoryKind::Standard;
                const std::int64_t target = std::int64_t{Long32At(v)} + base;
                // Nesting and the number of directories are bounded; real files stay
                // far below both.
                if (!Visited(base, target) && fDepth < MaxDepth &&
                    static_cast<int>(fVisited.size()) < MaxDirectories) {
                    ++fDepth;
                    try {
                        WalkDirectory(target, base, linkedKind, blockLength);
                    } catch (...) {
                        AbortOnLogicError();
                    }
                    --fDepth;
                }
                break;
            }
            }
        }

        if (row.TagNumber != 0) {
            try {
                TTagEntry entry = TTagEntry::FromRow(
                    row,
                    kind == TDirectoryKind::Gps ? GpsTagCaption(rowIndex) : TagCaption(rowIndex));
                entry.Text = std::move(text);
                entry.RawLength = static_cast<std::int32_t>(raw.size());
                entry.RawBytes = std::move(raw);
                entry.Position = v;
                entry.ValueType = type;
                AddTagEntry(std::move(entry));
            } catch (...) {
                AbortOnLogicError();
            }
        }
    }
}

void TExifReader::WalkMakerDirectory(std::string_view note, std::span<const TTagRow> table,
                                     std::int64_t c, std::int64_t b, std::int64_t a,
                                     TConvertState& state)
{
    SetData(note);
    // The note is complete; only the container's block can be short.
    struct TRestore {
        TExifReader& r;
        std::int64_t end;
        ~TRestore() { r.SetMissingEnd(end); }
    } restore{*this, MissingEnd()};
    SetMissingEnd(0);
    const auto noteLength = static_cast<std::int64_t>(note.size());
    try {
        // Past the note's end every entry would read as zeros, and tag 0 is
        // never listed: the walk stops there.
        for (const TIfdSlot& slot : EntriesAt(c + 1, noteLength)) {
            if (!TakeEntryBudget())
                break;
            const std::int64_t e = EntryPosition(slot);
            const TIfdEntry& field = slot.Entry;
            const std::uint16_t tag = field.Tag;
            const TTiffType type = field.Type;
            const std::int64_t size = std::int64_t{field.Count} * TypeSize(type);
            std::int64_t off = 0, vp = e + kValueOffset;
            if (size > kInlineSize) {
                off = field.Field;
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
                raw = ContainerBytes(a + off + (BlockBase - kJpegTiffBase), size);
            else
                raw = std::string(CopyBytes(note, vp, size));
            ChargeValueBytes(static_cast<std::int64_t>(raw.size()));

            // Text rules of maker notes, unlike the standard directories': ASCII
            // is quoted up to its first zero, UNDEFINED quoted whole, and a value
            // that does not format is shown quoted instead of ending the walk.
            std::string text;
            if (type == TTiffType::Ascii) {
                text = '"';
                text.append(raw, 0, raw.find('\0'));
                text += '"';
            } else if (type == TTiffType::Undefined) {
                text = '"' + raw + '"';
            } else {
                try {
                    text = FormatTagValue(raw, type, lastRow->ValueMap, row->Pattern);
                } catch (const std::exception&) {
                    AbortOnLogicError();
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
                entry.Origin = TTagOrigin::MakerNote;
                AddTagEntry(std::move(entry));
            } catch (...) {
                AbortOnLogicError();
            }
        }
    } catch (const std::exception& ex) {
        AbortOnLogicError();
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

namespace {

struct TKindRow {
    std::string_view Extension;  // dot included, lower case
    TMetadataKind Kind;
};

// The types the viewer decodes that carry EXIF. Camera raw files built on
// TIFF (ORF's "IIRO" and RW2's "IIU" marks start with "II" too) take the
// TIFF read; RAF holds a JPEG, CR3 an ISOBMFF structure.
constexpr TKindRow kKindRows[] = {
    {".jpg", TMetadataKind::Jpeg},  {".jpeg", TMetadataKind::Jpeg}, {".jpe", TMetadataKind::Jpeg},
    {".tif", TMetadataKind::Tiff},  {".tiff", TMetadataKind::Tiff}, {".nef", TMetadataKind::Tiff},
    {".dng", TMetadataKind::Tiff},  {".cr2", TMetadataKind::Tiff},  {".nrw", TMetadataKind::Tiff},
    {".arw", TMetadataKind::Tiff},  {".srf", TMetadataKind::Tiff},  {".sr2", TMetadataKind::Tiff},
    {".orf", TMetadataKind::Tiff},  {".rw2", TMetadataKind::Tiff},  {".pef", TMetadataKind::Tiff},
    {".srw", TMetadataKind::Tiff},  {".heic", TMetadataKind::Heif}, {".heif", TMetadataKind::Heif},
    {".avif", TMetadataKind::Heif}, {".webp", TMetadataKind::Webp}, {".png", TMetadataKind::Png},
    {".jxl", TMetadataKind::Jxl},   {".raf", TMetadataKind::Raf},   {".cr3", TMetadataKind::Cr3},
};
static_assert(std::size(kKindRows) == 24);

constexpr bool IsContainer(TMetadataKind kind) noexcept
{
    return kind != TMetadataKind::None && kind != TMetadataKind::Jpeg &&
           kind != TMetadataKind::Tiff;
}

bool StartsWithByteOrder(std::string_view tiff) noexcept
{
    return tiff.starts_with("II") || tiff.starts_with("MM");
}

}  // namespace

TMetadataKind TMetadataFile::KindOf(const std::string& path)
{
    const std::string ext = LowerExtension(path);
    for (const TKindRow& row : kKindRows)
        if (row.Extension == ext)
            return row.Kind;
    return TMetadataKind::None;
}

bool TMetadataFile::ReadMetadata(const std::string& path)
{
    try {
        ClearResults();
        const TMetadataKind kind = KindOf(path);
        TFileBytes file(path, kind != TMetadataKind::None);
        if (!file.Known())
            return false;
        FilePath = path;
        FileSize = static_cast<std::int64_t>(file.Size());
        FileTime = file.Time();
        StatusText = "Not an EXIF file";
        if (kind == TMetadataKind::None)
            return false;
        if (!file.Opened()) {
            StatusText = "Illegal Exif construction";
            return false;
        }
        const std::string_view first = file.FirstPart();
        if (first.size() >= file.Size())
            return ReadBytes(first, kind, first.size(), nullptr);
        // A container's EXIF may lie anywhere (PNG and HEIF writers put it
        // after the picture data): the mapped file, whose untouched pages
        // are never read.
        if (IsContainer(kind)) {
            const std::string_view whole = file.Whole();
            if (whole.size() != file.Size()) {
                StatusText = "Illegal Exif construction";
                return false;
            }
            return ReadBytes(whole, kind, whole.size(), nullptr);
        }
        // Only the first part: the JPEG scan goes on in the whole file when
        // it reaches the part's end; a TIFF is walked again.
        if (kind == TMetadataKind::Jpeg)
            return ReadBytes(first, kind, file.Size(), &file);
        fReadBeyond = false;
        const bool found = ReadBytes(first, kind, file.Size(), nullptr);
        if (!fReadBeyond)
            return found;
        ResetScan();
        const std::string_view whole = file.Whole();
        if (whole.size() != file.Size()) {
            StatusText = "Illegal Exif construction";
            return false;
        }
        return ReadBytes(whole, kind, whole.size(), nullptr);
    } catch (...) {
        AbortOnLogicError();
        StatusText = "Illegal Exif construction";
        return false;
    }
}

void TMetadataFile::ResetScan()
{
    SegmentCount = 0;
    ExifSegment = IptcSegment = CommentSegment = JfifSegment = 0;
    fExifReader.reset();
    fIptcReader.reset();
    Motorola = false;
    SetData({});
    StatusText = "Not an EXIF file";
}

bool TMetadataFile::ReadMetadata(std::string_view bytes, TMetadataKind kind)
{
    try {
        ClearResults();
        FileSize = static_cast<std::int64_t>(bytes.size());
        StatusText = "Not an EXIF file";
        return ReadBytes(bytes, kind, bytes.size(), nullptr);
    } catch (...) {
        AbortOnLogicError();
        StatusText = "Illegal Exif construction";
        return false;
    }
}

bool TMetadataFile::ReadBytes(std::string_view bytes, TMetadataKind kind, std::size_t fileSize,
                              IMoreBytes* more)
{
    bool found = false;
    try {
        if (kind == TMetadataKind::Jpeg)
            found = ScanJpegSegments(bytes, more);
        else if (kind == TMetadataKind::Tiff)
            found = ReadTiffBlock(bytes, fileSize);
        else if (IsContainer(kind))
            found = ReadContainer(bytes, kind);
        else
            return false;
    } catch (...) {
        AbortOnLogicError();
        StatusText = "Illegal Exif construction";
        return false;
    }
    if (found)
        StatusText = "<none>";
    return found;
}

bool TMetadataFile::ScanJpegSegments(std::string_view bytes, IMoreBytes* more)
{
    ReadingTiff = false;
    try {
        TJpegWalk walk(TByteView(bytes), TJpegRules::Metadata, more);
        if (walk.End() == TJpegWalkEnd::NotJpeg)
            return false;
        SegmentCount = 0;
        TJpegSegment s;
        while (SegmentCount < MaxSegments && walk.Next(s)) {
            ++SegmentCount;
            TSegment& seg = Segments[static_cast<std::size_t>(SegmentCount)];
            seg.Marker = static_cast<int>(s.Marker);
            seg.SegmentLength = static_cast<int>(s.Length);
            seg.Payload.reserve(s.Length);
            seg.Payload.assign(walk.Bytes().Chars().substr(s.Start, 2 + s.Body.Size()));
            seg.Payload.resize(s.Length,
                               '\0');  // a segment cut off by the file's end reads as zeros

            if (SegmentCount == kMetadataSegments && ExifSegment == 0 && IptcSegment == 0 &&
                CommentSegment == 0)
                break;
            bool stop = false;
            switch (s.Marker) {
            case kMarkerEoi:
            case kMarkerSos:
                stop = true;
                break;
            case kMarkerApp0:
                JfifSegment = SegmentCount;
                break;
            case kMarkerApp1:
                if (SegmentCount > kMetadataSegments || ExifSegment != 0) {
                    --SegmentCount;
                } else if (seg.Payload.compare(2, kExifMark.size(), kExifMark) == 0) {
                    // Only a real Exif block is taken; an XMP or other APP1 block
                    // before it stays a plain segment.
                    ExifSegment = SegmentCount;
                    fExifReader = std::make_unique<TExifReader>(*this, DecodeMode);
                    SetData(seg.Payload);
                    DecodeExifBlock(seg);
                }
                break;
            case kMarkerApp13:
                if (IptcSegment == 0) {
                    IptcSegment = SegmentCount;
                    fIptcReader = std::make_unique<TIptcData>(*this);
                }
                break;
            case kMarkerCom:
                CommentSegment = SegmentCount;
                break;
            default:
                break;
            }
            if (stop)
                break;
        }
        // A length below its own two bytes cannot be read: the scan fails.
        if (walk.End() == TJpegWalkEnd::BadLength)
            return false;
        return ExifSegment != 0 || CommentSegment != 0 || IptcSegment != 0;
    } catch (...) {
        AbortOnLogicError();
        return false;
    }
}

void TMetadataFile::DecodeExifBlock(const TSegment& segment)
{
    const std::string_view p = segment.Payload;
    // After the two length bytes: the Exif header, then the TIFF structure's
    // byte-order mark.
    if (CopyBytes(p, 3, static_cast<std::int64_t>(kExifMark.size())) != kExifMark) {
        StatusText = "Incorrect Exif header";
        return;
    }
    const std::string_view mark = CopyBytes(p, kJpegTiffBase, 2);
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
    reader.BlockBase = kJpegTiffBase;
    reader.PaddedLength = static_cast<std::int64_t>(p.size());
    // A first directory at offset 0 is taken to follow the header.
    const std::uint32_t first = reader.Long32At(kJpegTiffBase + kFirstIfdField);
    const std::int64_t position = kJpegTiffBase + (first == 0 ? kHeaderSize : std::int64_t{first});
    // The walk's length counts the segment's length bytes but not its Exif header.
    reader.WalkDirectory(
        position, kJpegTiffBase, TDirectoryKind::Standard, segment.SegmentLength - kExifHeaderSize);
    reader.DeriveFocal35mm();
}

bool TMetadataFile::ReadTiffBlock(std::string_view bytes, std::size_t fileSize)
{
    struct TReadingFlag {
        TMetadataFile& file;
        explicit TReadingFlag(TMetadataFile& f) : file(f) { file.ReadingTiff = true; }
        // The block is the caller's bytes: no view of them outlives the read.
        ~TReadingFlag()
        {
            file.ReadingTiff = false;
            file.SetData({});
            file.StartMissCheck(0);
            if (TExifReader* reader = file.ExifReader())
                reader->SetData({});
        }
    } reading(*this);
    const bool partial = bytes.size() < fileSize;
    try {
        if (bytes.size() < 2)
            return false;
        if (!(bytes.starts_with("II") || bytes.starts_with("MM")))
            return false;
        Motorola = bytes[0] == 'M';

        // The whole file is the block (up to 1 GiB after the header), so the
        // first directory and its values are found wherever the header and
        // the entries place them; the block reads as at least the header and
        // 256000 bytes, zeros past the file's end.
        constexpr std::int64_t kMaxRest = std::int64_t(1) << 30;
        const auto size = static_cast<std::int64_t>(fileSize);
        const std::int64_t rest = size > kHeaderSize ? std::min(size - kHeaderSize, kMaxRest) : 0;
        const std::int64_t blockLength = kHeaderSize + rest;
        const std::string_view block =
            bytes.substr(0, static_cast<std::size_t>(std::min(blockLength, size)));

        SegmentCount = 1;
        Segments[1].Marker = 0;
        Segments[1].SegmentLength =
            static_cast<int>(std::min<std::int64_t>(blockLength, 0x7FFFFFFF));
        Segments[1].Payload.clear();
        ExifSegment = 1;
        fExifReader = std::make_unique<TExifReader>(*this, DecodeMode);
        TExifReader& reader = *fExifReader;
        reader.TiffSource = true;
        SetData(block);
        reader.SetData(block);
        reader.Motorola = Motorola;
        reader.BlockBase = kTiffFileBase;
        reader.PaddedLength = std::max(blockLength, kHeaderSize + kTiffBlockSize);
        std::int64_t first = reader.Long32At(kTiffFileBase + kFirstIfdField);
        if (first == 0)
            first = kHeaderSize;
        // Holding only the first part of the file: a first directory within
        // kPartEndMargin bytes of its end is read from the whole file straight
        // away; otherwise the walk notes any read past the part.
        constexpr std::int64_t kPartEndMargin = 256;
        if (partial && first >= static_cast<std::int64_t>(block.size()) - kPartEndMargin) {
            fReadBeyond = true;
            return false;
        }
        reader.SetMissingEnd(partial ? blockLength : 0);
        StartMissCheck(partial ? blockLength : 0);
        const auto noteMisses = [&] {
            if (reader.MissedBytes() || MissedBytes())
                fReadBeyond = true;
        };
        // base + length as for 256000 bytes after the header
        const std::int64_t length = reader.PaddedLength - kHeaderSize - kHeaderSize;
        try {
            reader.WalkDirectory(
                kTiffFileBase + first, kTiffFileBase, TDirectoryKind::Standard, length);
            reader.DeriveFocal35mm();
        } catch (...) {
            noteMisses();
            throw;
        }
        noteMisses();
        return true;
    } catch (...) {
        AbortOnLogicError();
        return false;
    }
}

bool TMetadataFile::ReadContainer(std::string_view bytes, TMetadataKind kind)
{
    ReadingTiff = false;
    try {
        TExifContainer container = TExifContainer::Heif;
        switch (kind) {
        case TMetadataKind::Webp:
            container = TExifContainer::Webp;
            break;
        case TMetadataKind::Png:
            container = TExifContainer::Png;
            break;
        case TMetadataKind::Jxl:
            container = TExifContainer::Jxl;
            break;
        case TMetadataKind::Raf:
            container = TExifContainer::Raf;
            break;
        case TMetadataKind::Cr3:
            container = TExifContainer::Cr3;
            break;
        default:
            break;
        }
        TExifBlocks blocks;
        if (!FindExifBlocks(TByteView(bytes), container, blocks))
            return false;
        if (kind == TMetadataKind::Raf)
            return ScanJpegSegments(blocks.Jpeg.Chars());
        if (kind == TMetadataKind::Cr3)
            return TakeCr3Blocks(blocks.Tiff);
        return TakeExifBlock(blocks.Tiff[0]);
    } catch (...) {
        AbortOnLogicError();
        return false;
    }
}

namespace {

// A JPEG's EXIF segment around TIFF structures: two length bytes (the
// length's low 16 bits: a container's block may be longer than a segment),
// the six-byte EXIF header, then the structures one after the other.
std::string ExifPayload(std::size_t length)
{
    std::string payload;
    payload.reserve(length);
    payload += static_cast<char>(length >> 8 & 0xFF);
    payload += static_cast<char>(length & 0xFF);
    payload.append(kExifMark);
    payload += '\0';
    return payload;
}

}  // namespace

bool TMetadataFile::TakeExifBlock(std::string_view tiff)
{
    // Without a byte-order mark the block is no EXIF: nothing found, where a
    // JPEG's segment would still count.
    if (!StartsWithByteOrder(tiff))
        return false;
    TSegment& seg = Segments[1];
    const std::size_t length = 2 + static_cast<std::size_t>(kExifHeaderSize) + tiff.size();
    seg.Payload = ExifPayload(length);
    seg.Payload.append(tiff);
    seg.Marker = static_cast<int>(kMarkerApp1);
    seg.SegmentLength = static_cast<int>(length);
    SegmentCount = 1;
    ExifSegment = 1;
    fExifReader = std::make_unique<TExifReader>(*this, DecodeMode);
    SetData(seg.Payload);
    DecodeExifBlock(seg);
    return true;
}

bool TMetadataFile::TakeCr3Blocks(const std::array<std::string, 4>& parts)
{
    constexpr std::size_t kIfd0 = 0, kExif = 1, kMaker = 2, kGps = 3;
    if (!StartsWithByteOrder(parts[kIfd0]) && !StartsWithByteOrder(parts[kExif]))
        return false;
    // One block, each structure at a base of its own: its offsets count from
    // its own start, and the walk's list of directories keeps them apart.
    std::size_t length = 2 + static_cast<std::size_t>(kExifHeaderSize);
    for (const std::string& part : parts)
        length += part.size();
    TSegment& seg = Segments[1];
    seg.Payload = ExifPayload(length);
    std::array<std::int64_t, 4> bases{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        bases[i] = static_cast<std::int64_t>(seg.Payload.size()) + 1;
        seg.Payload.append(parts[i]);
    }
    seg.Marker = static_cast<int>(kMarkerApp1);
    seg.SegmentLength = static_cast<int>(length);
    SegmentCount = 1;
    ExifSegment = 1;
    fExifReader = std::make_unique<TExifReader>(*this, DecodeMode);
    TExifReader& reader = *fExifReader;
    SetData(seg.Payload);
    reader.SetData(seg.Payload);
    reader.BlockBase = kJpegTiffBase;
    reader.PaddedLength = static_cast<std::int64_t>(seg.Payload.size());
    const auto order = [&](std::size_t i) { Motorola = reader.Motorola = parts[i][0] == 'M'; };
    const auto walk = [&](std::size_t i, TDirectoryKind kind) {
        if (!StartsWithByteOrder(parts[i]))
            return;
        order(i);
        const std::int64_t base = bases[i];
        const std::uint32_t first = reader.Long32At(base + kFirstIfdField);
        reader.WalkDirectory(base + (first == 0 ? kHeaderSize : std::int64_t{first}),
                             base,
                             kind,
                             seg.SegmentLength - kExifHeaderSize);
    };
    walk(kIfd0, TDirectoryKind::Standard);
    walk(kExif, TDirectoryKind::Standard);
    // The maker note is a directory of its own structure: its offsets count
    // from that structure's header, as a JPEG's count from the EXIF block's.
    const std::string& maker = parts[kMaker];
    if (StartsWithByteOrder(maker)) {
        order(kMaker);
        std::uint32_t first = reader.Long32At(bases[kMaker] + kFirstIfdField);
        if (first == 0)
            first = static_cast<std::uint32_t>(kHeaderSize);
        if (first < maker.size()) {
            reader.MakerNoteBytes = maker.substr(first);
            reader.MakerNotePosition = kJpegTiffBase + std::int64_t{first};
            TMakerNoteDecoder decoder(reader);
            decoder.DecodeMakerNote();
        }
    }
    walk(kGps, TDirectoryKind::Gps);
    order(StartsWithByteOrder(parts[kIfd0]) ? kIfd0 : kExif);
    reader.DeriveFocal35mm();
    return true;
}

}  // namespace moravel
