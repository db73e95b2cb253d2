#pragma once
// The EXIF reader: the container that scans a JPEG or TIFF-family file for
// its metadata blocks (TMetadataFile), and the reader that walks the image
// file directories of the EXIF block into a tag list and composes the
// overlay text (TExifReader).
//
// Every read is self-contained: the list of walked directories and the
// maker-note state belong to one reader, so separate containers may read
// separate files on separate threads at the same time. Nothing here raises
// to the caller of ReadMetadata.
#include <array>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exif/EndianBlock.h"
#include "exif/TagTable.h"

namespace moravel {

class TMetadataFile;
class TIptcData;
class IMoreBytes;

// The directories a walk meets: the image, EXIF, interoperability and
// sub-image directories share the standard table; the GPS directory has its own.
enum class TDirectoryKind { Standard, Gps };

// Where TIFF offset 0 lies in a block, as a position from 1: a JPEG's APP1
// payload holds its two length bytes and the "Exif\0\0" header before the
// TIFF structure; a TIFF file is that structure itself.
inline constexpr std::int64_t kExifHeaderSize = 6;
inline constexpr std::int64_t kJpegTiffBase = 2 + kExifHeaderSize + 1;
inline constexpr std::int64_t kTiffFileBase = 1;

// One stored JPEG segment.
struct TSegment {
    // The two length bytes and the content; empty for a TIFF, whose block is
    // read where it lies.
    std::string Payload;
    int Marker = 0;         // the byte after the 0xFF prefix
    int SegmentLength = 0;  // declared length, counting the two length bytes
};

class TExifReader : public TEndianBlock {
public:
    TExifReader(TMetadataFile& container, int decodeMode);
    ~TExifReader() override;
    TExifReader(const TExifReader&) = delete;
    TExifReader& operator=(const TExifReader&) = delete;

    virtual int IndexByName(std::string_view name) const;
    virtual std::string ValueByName(std::string_view name) const;

    // Decodes the directory at position p (offsets turn into positions by
    // adding base), and the directories it links to.
    void WalkDirectory(std::int64_t p, std::int64_t base, TDirectoryKind kind,
                       std::int64_t blockLength);

    std::string FormatTagValue(std::string_view raw, TTiffType type, std::string_view map,
                               std::string_view pattern) const;
    double NumericTagValue(std::string_view raw, TTiffType type) const;
    std::int32_t BytesToInt(std::string_view bytes) const;
    // The row for a tag in a directory of the given kind, or the empty row
    // (tag number 0, "Unknown"). rowIndex receives the table index or -1.
    static const TTagRow& LookupTagRow(std::uint16_t tag, TDirectoryKind kind,
                                       int* rowIndex = nullptr);
    static int TableRowByName(std::string_view name);

    int AddTagEntry(TTagEntry entry);
    TTagEntry EntryByName(std::string_view name) const;
    double NumberByName(std::string_view name) const;
    std::int32_t IntegerByName(std::string_view name) const;
    void AddDerivedEntry(std::string_view name, std::string_view text, TTiffType type);
    void DeriveFocal35mm();

    // Walks one maker-note directory (positions inside the note count from 1):
    // directory at note offset c, value offsets based at b, values that run past
    // the note's end read from the container's block at fallback base a.
    void WalkMakerDirectory(std::string_view note, std::span<const TTagRow> table, std::int64_t c,
                            std::int64_t b, std::int64_t a, TConvertState& state);

    // The multi-line overlay text ("\r\n" between lines, none at the end).
    std::string OverlaySummary() const;

    const std::vector<TTagEntry>& Tags() const noexcept { return fTags; }
    // The walked directories as "[base:position]" tokens, in walk order.
    std::string VisitedText() const;
    TMetadataFile& Container() const noexcept { return fContainer; }

    int DecodeMode = 255;
    bool TiffSource = false;
    std::string VersionText;
    std::string MakeText;
    std::string ModelText;
    std::string PhotoDate;
    std::int32_t PictureWidth = 0;
    std::int32_t PictureHeight = 0;
    std::int32_t FlashCode = 0;
    std::string MakerNoteBytes;
    std::int64_t MakerNotePosition = 0;
    // Position of TIFF offset 0 in the block: kJpegTiffBase in a JPEG's EXIF
    // payload, kTiffFileBase in a TIFF file. Maker-note bases are expressed
    // against the JPEG form.
    std::int64_t BlockBase = kJpegTiffBase;
    // Block length the bytes read as zero up to (a TIFF block is at least the
    // header plus 256000 bytes long).
    std::int64_t PaddedLength = 0;

    // Limits that keep a hostile file from costing more than a real one could:
    // directory nesting, directories per read and entries per read.
    static constexpr int MaxDepth = 16;
    static constexpr int MaxDirectories = 128;
    static constexpr int MaxEntries = 1024;

private:
    friend class TMakerNoteDecoder;
    // size bytes at position v of the container's block (zeros up to PaddedLength).
    std::string ContainerBytes(std::int64_t v, std::int64_t size);
    bool Visited(std::int64_t base, std::int64_t p) const;
    bool TakeEntryBudget() noexcept { return fEntriesLeft-- > 0; }
    // Value bytes copied per read are bounded too: once they pass twice the
    // block's length (a maker note and the values inside it), the walks stop.
    void ChargeValueBytes(std::int64_t n) noexcept;

    TMetadataFile& fContainer;
    std::vector<TTagEntry> fTags;
    std::vector<std::pair<std::int64_t, std::int64_t>> fVisited;
    std::deque<std::string> fDerivedNames;
    int fDepth = 0;
    int fEntriesLeft = MaxEntries;
    std::int64_t fValueBytesLeft = -1;  // set on first use from the block's length
};

// How a file's bytes are read: by the path's extension in the path form.
// Beside JPEG and TIFF (camera raw files built on TIFF among them), the
// containers that carry an EXIF block of their own (ExifContainers.h).
enum class TMetadataKind { None, Jpeg, Tiff, Heif, Webp, Png, Jxl, Raf, Cr3 };

class TMetadataFile : public TEndianBlock {
public:
    explicit TMetadataFile(int decodeMode = 255);
    ~TMetadataFile() override;
    TMetadataFile(const TMetadataFile&) = delete;
    TMetadataFile& operator=(const TMetadataFile&) = delete;

    void ClearResults();
    // Reads the file; true when it yielded metadata. Never raises.
    bool ReadMetadata(const std::string& path);
    // Reads bytes held in memory as the given kind (no file name, size of
    // the bytes, no file time); they need not outlive the call.
    bool ReadMetadata(std::string_view bytes, TMetadataKind kind);
    // The kind the path form reads a file as: .jpg/.jpeg/.jpe, .tif/.tiff/.nef
    // and the camera raw files built on TIFF, and the other containers.
    static TMetadataKind KindOf(const std::string& path);
    // True when an EXIF segment was stored (always after an accepted TIFF mark).
    bool ExifFound() const noexcept { return ExifSegment != 0; }

    // bytes may be only the start of the file: the scan asks more for the
    // rest when it reaches their end.
    bool ScanJpegSegments(std::string_view bytes, IMoreBytes* more = nullptr);
    void DecodeExifBlock(const TSegment& segment);
    // bytes may be only the first part of a file of fileSize bytes: a walk
    // that reaches past them asks for the whole file (the path form walks
    // again).
    bool ReadTiffBlock(std::string_view bytes, std::size_t fileSize);
    // A container's EXIF: its TIFF structure read as a JPEG's EXIF segment
    // would be (the same tags, maker notes and summary).
    bool ReadContainer(std::string_view bytes, TMetadataKind kind);

    TExifReader* ExifReader() const noexcept { return fExifReader.get(); }
    TIptcData* IptcReader() const noexcept { return fIptcReader.get(); }

    static constexpr int MaxSegments = 20;
    std::array<TSegment, MaxSegments + 2> Segments;  // slots 1 to 21
    int SegmentCount = 0;
    bool ReadingTiff = false;
    int DecodeMode = 255;
    int ExifSegment = 0;  // slot numbers; 0 when empty
    int IptcSegment = 0;
    int CommentSegment = 0;
    int JfifSegment = 0;
    std::string FilePath;
    std::time_t FileTime = 0;  // last change, seconds since the epoch
    std::int64_t FileSize = 0;
    std::string StatusText;

private:
    bool ReadBytes(std::string_view bytes, TMetadataKind kind, std::size_t fileSize,
                   IMoreBytes* more);
    // Forgets what a scan of the first part found, keeping the file's facts.
    void ResetScan();
    // Stores the TIFF structure as slot 1's EXIF payload and walks it.
    bool TakeExifBlock(std::string_view tiff);
    // CR3's four TIFF structures (IFD0, EXIF, maker note, GPS) as one block.
    bool TakeCr3Blocks(const std::array<std::string, 4>& parts);

    bool fReadBeyond = false;  // the walk of a TIFF's first part needs the rest

    std::unique_ptr<TExifReader> fExifReader;
    std::unique_ptr<TIptcData> fIptcReader;
};

}  // namespace moravel
