// make-exif-fixtures DIR: writes one small file per structure the EXIF reader
// meets (the fuzz harnesses start from these and the real-camera corpus).
#include <cstdio>
#include <string>

#include "ExifFixtures.h"

using namespace exif_fixtures;

namespace {

// Builds a camera-like TIFF of four linked directories: ifd0 points to exif and gps, and exif
// points to interop. The note function is called with the offset where the maker note will lie, so
// it can write value offsets counted from the TIFF start. An empty function, which is what passing
// nullptr gives, leaves the 0x927C entry out.
std::string CameraTiff(bool motorola, const std::string& make,
                       const std::function<std::string(std::uint32_t)>& note)
{
    TTiffWriter w(motorola);
    const int ifd0 = w.AddDirectory(), exif = w.AddDirectory(), gps = w.AddDirectory(),
              interop = w.AddDirectory();
    w.Ascii(ifd0, 0x010F, make);
    w.Ascii(ifd0, 0x0110, "Model 1");
    w.Short(ifd0, 0x0112, 6);
    w.Rational(ifd0, 0x011A, 72, 1);
    w.Short(ifd0, 0x0128, 2);
    w.Ascii(ifd0, 0x0132, "2004:05:12 10:11:12");
    w.Link(ifd0, 0x8769, exif);
    w.Link(ifd0, 0x8825, gps);
    w.Rational(exif, 0x829A, 1, 125);
    w.Rational(exif, 0x829D, 28, 10);
    w.Short(exif, 0x8827, 100);
    w.Add(exif, 0x9000, 7, 4, "0220");
    w.Ascii(exif, 0x9003, "2004:05:12 09:30:00");
    // The explicit length keeps the closing NUL, which a plain literal would lose; the count of 4
    // must match the bytes given.
    w.Add(exif, 0x9101, 7, 4, std::string("\1\2\3\0", 4));
    w.Add(exif, 0x9201, 10, 1, w.Order.Rational(7, 1));
    w.Short(exif, 0x9209, 25);
    w.Rational(exif, 0x920A, 78, 10);
    if (note)
        w.Computed(exif, 0x927C, 7, note);
    // Eight bytes of character code (ASCII and three NULs) and eight of text make the count of 16.
    w.Add(exif, 0x9286, 7, 16, std::string("ASCII\0\0\0comment!", 16));
    // "Hi" and a terminator as two-byte characters, low byte first. As the entry is of type 1,
    // plain bytes, that order stays the same in a Motorola file.
    w.Add(exif, 0x9C9B, 1, 6, std::string("H\0i\0\0\0", 6));
    w.Long(exif, 0xA002, 2272);
    w.Long(exif, 0xA003, 1704);
    w.Link(exif, 0xA005, interop);
    w.Rational(exif, 0xA20E, 8083, 1);
    w.Rational(exif, 0xA20F, 8083, 1);
    w.Short(exif, 0xA210, 2);
    w.Ascii(interop, 0x0001, "R98");
    w.Add(gps, 0x0000, 1, 4, std::string("\2\2\0\0", 4));
    w.Ascii(gps, 0x0001, "N");
    // Add takes bytes that are already encoded, so the rationals must be made with the writer's
    // own order. Three of them are 24 bytes, too many for the 4-byte field of an entry.
    w.Add(gps,
          0x0002,
          5,
          3,
          w.Order.Rational(48, 1) + w.Order.Rational(51, 1) + w.Order.Rational(28, 1));
    w.Add(gps,
          0x0007,
          5,
          3,
          w.Order.Rational(12, 1) + w.Order.Rational(59, 1) + w.Order.Rational(4, 1));
    return w.Build();
}

// Makes a directory of one entry, with its value behind it when that is longer than 4 bytes. The
// count (2), the entry (12) and the next link (4) make 18 bytes, so such a value starts 18 bytes
// after the directory. The caller passes the offset to store, in the base that the maker uses; for
// a shorter value it is ignored.
std::string Ifd(const TOrder& o, std::uint16_t tag, std::uint16_t type, const std::string& value,
                std::int64_t valueOffset)
{
    std::string v = value;
    const bool inline4 = v.size() <= 4;
    v.resize(inline4 ? 4 : v.size(), '\0');
    // Counted from the value before padding: one SHORT is 2 / 2 = 1, although v now has 4 bytes.
    // Types other than 3 and 5 count single bytes, so a LONG would get a count four times too
    // high.
    const std::uint32_t count = static_cast<std::uint32_t>(value.size() / (type == 3   ? 2
                                                                           : type == 5 ? 8
                                                                                       : 1));
    std::string out = o.U16(1) + o.U16(tag) + o.U16(type) + o.U32(count);
    out += inline4 ? v : o.U32(static_cast<std::uint32_t>(valueOffset));
    out += o.U32(0);
    if (!inline4)
        out += v;
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-exif-fixtures DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const auto put = [&](const std::string& name, const std::string& bytes) {
        WriteFile(dir + "/" + name, bytes);
    };
    const TOrder ii{false}, mm{true};

    put("plain-ii.jpg", ExifJpeg(CameraTiff(false, "ACME", nullptr)));
    put("plain-mm.tif", CameraTiff(true, "ACME", nullptr));
    // Twelve bytes of shorts go out of line, and the offset counts from the TIFF start, hence at +
    // 18.
    put("canon.jpg", ExifJpeg(CameraTiff(false, "Canon", [&](std::uint32_t at) {
            return Ifd(ii, 0x0001, 3, ii.Shorts({0, 1, 0, 2, 0, 0}), at + 18);
        })));
    // The note's header is 18 bytes long and holds a TIFF header of its own from byte 10. The
    // value lies at 18 + 18 = 36 in the note and is stored as 36 - 10 = 26.
    put("nikon-type3.jpg", ExifJpeg(CameraTiff(true, "NIKON CORPORATION", [&](std::uint32_t) {
            return std::string("Nikon\0\2\x10\0\0MM\0\x2A\0\0\0\x08", 18) +
                   Ifd(mm,
                       0x0084,
                       5,
                       mm.Rational(18, 1) + mm.Rational(55, 1) + mm.Rational(35, 10) +
                           mm.Rational(56, 10),
                       26);
        })));
    // Two shorts just fill the 4-byte field, so the offset passed here is not written.
    put("nikon-headerless.jpg", ExifJpeg(CameraTiff(false, "NIKON", [&](std::uint32_t at) {
            return Ifd(ii, 0x0002, 3, ii.Shorts({0, 100}), at + 18);
        })));
    // Offsets count from the start of the note: 12 bytes of header and 18 of directory give 30.
    put("olympus-new.jpg", ExifJpeg(CameraTiff(false, "OLYMPUS IMAGING CORP.", [&](std::uint32_t) {
            return std::string("OLYMPUS\0II\3\0", 12) +
                   Ifd(ii, 0x0207, 2, std::string("D4328\0", 6), 30);
        })));
    // The note is little-endian inside a Motorola file, and the 12 after the name is where its
    // directory starts.
    put("fujifilm-mm.jpg", ExifJpeg(CameraTiff(true, "FUJIFILM", [&](std::uint32_t) {
            return std::string("FUJIFILM", 8) + ii.U32(12) +
                   Ifd(ii, 0x1000, 2, std::string("NORMAL \0", 8), 30);
        })));
    put("casio-qvc.jpg", ExifJpeg(CameraTiff(true, "CASIO COMPUTER CO.,LTD", [&](std::uint32_t) {
            return std::string("QVC\0\0\0", 6) + Ifd(mm, 0x001D, 3, mm.U16(72), 0);
        })));
    // The first 0xE1 segment holds no EXIF, so a reader has to look past it to find the second.
    put("xmp-then-exif.jpg",
        Jpeg({{0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41)},
              {0xE1, ExifContent(CameraTiff(false, "ACME", nullptr))}}));
    put("comment-only.jpg",
        Jpeg({{0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)}, {0xFE, "a comment"}}));
    TTiffWriter far(true);
    const int d = far.AddDirectory();
    far.Short(d, 0x0100, 64);
    far.Short(d, 0x0101, 48);
    put("ifd-at-end.tif", far.Build(4096));
    return 0;
}
