// The tone mapping's tables against the standards' equations computed in
// double precision (tests/support/HdrReference.h), and the readers of the
// places files say they are HDR, on whole, cut and lying bytes.
#include "common/ToneMapping.h"
#include "common/HdrTags.h"

#include "HdrReference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace moravel::hdr {
namespace {

using reference::ECurve;

// Codes of 12 bits over the whole range, in every combination of a few
// levels: greys, primaries, mixtures, and the brightest.
std::vector<std::array<unsigned, 3>> CodeGrid(unsigned top)
{
    // Twelve levels per channel make 12 * 12 * 12 = 1728 codes, with blue changing fastest. The
    // levels lie closer together from 0.45 to 0.65, around the signal values where SDR white sits.
    const double levels[] = {0, 0.02, 0.1, 0.3, 0.45, 0.5, 0.58, 0.65, 0.75, 0.85, 0.95, 1};
    std::vector<std::array<unsigned, 3>> grid;
    for (double r : levels)
        for (double g : levels)
            for (double b : levels)
                grid.push_back({unsigned(std::lround(r * top)),
                                unsigned(std::lround(g * top)),
                                unsigned(std::lround(b * top))});
    return grid;
}

// One signal description and the peak it must resolve to. A 0 in maxContent or mastering stands
// for a value the file did not give. The expectedPeak is used twice: it is checked against
// SourcePeakNits and then handed to the reference as its source peak.
struct TCase {
    const char* name;
    ETransfer transfer;
    double maxContent;
    double mastering;
    double expectedPeak;
};

// The second row gives both light levels, and its 4000 shows that the content's peak wins over the
// mastering display's 1000. The last two PQ rows show that a low peak is not raised to SDR white,
// while one above 10000 is cut to that limit.
constexpr TCase kCases[] = {
    {"PQ, nothing told", ETransfer::kPq, 0, 0, 1000},
    {"PQ, MaxCLL 4000", ETransfer::kPq, 4000, 1000, 4000},
    {"PQ, mastering 600 only", ETransfer::kPq, 0, 600, 600},
    {"PQ, a peak below SDR white", ETransfer::kPq, 150, 0, 150},
    {"PQ, more than PQ codes", ETransfer::kPq, 20000, 0, 10000},
    {"HLG (metadata ignored)", ETransfer::kHlg, 4000, 0, 1000},
};

TEST(ToneMapping, LinearLightMatchesTheStandards)
{
    // The peak is checked before the mapping, because the reference is computed from expectedPeak:
    // a mismatch there would also make the colours below differ.
    for (const TCase& c : kCases) {
        THdrSignal signal;
        signal.transfer = c.transfer;
        signal.maxContentNits = c.maxContent;
        signal.masteringPeakNits = c.mastering;
        EXPECT_DOUBLE_EQ(SourcePeakNits(signal), c.expectedPeak) << c.name;
        const int bits = 12;
        const unsigned top = (1u << bits) - 1;
        const TToneMapper mapper(signal, bits);
        for (const auto& code : CodeGrid(top)) {
            // The reference takes signals from 0 to 1 where the mapper takes integer codes.
            // Dividing by top, 4095 here, is right only for full-range codes, so this relies on a
            // default THdrSignal being full range.
            const double e[3] = {
                code[0] / double(top), code[1] / double(top), code[2] / double(top)};
            double expected[3], actual[3];
            reference::ToLinearSrgb(c.transfer == ETransfer::kPq ? ECurve::kPq : ECurve::kHlg,
                                    e,
                                    c.expectedPeak,
                                    expected);
            mapper.MapLinear(code[0], code[1], code[2], actual);
            // The tolerance has an absolute and a relative part: near black a channel may be off
            // by 0.002, at the display's white by 0.004. The ASSERT ends the whole test at the
            // first miss, so a broken curve doesn't print thousands of failures.
            for (int i = 0; i < 3; ++i)
                ASSERT_NEAR(actual[i], expected[i], 2e-3 + 2e-3 * expected[i])
                    << c.name << " at " << code[0] << "," << code[1] << "," << code[2]
                    << " channel " << i;
        }
    }
}

TEST(ToneMapping, TheStandardsAnchorsHold)
{
    // BT.2408: SDR white sits at PQ 58 % and HLG 75 % (on a 1000 cd/m² display).
    EXPECT_NEAR(reference::PqEotf(0.58), 203, 3);
    const double hlg = reference::HlgInverseOetf(0.75);
    // The inverse OETF gives scene light of about 0.265. The exponent 1.2 is HLG's system gamma
    // for a 1000 cd/m² display, and 0.265 to that power is about 0.203, thus 203 cd/m².
    EXPECT_NEAR(1000 * std::pow(hlg, 1.2), 203, 3);
    // Below the knee (about 92 cd/m² for a 1000 cd/m² master) the roll-off
    // changes nothing: 50 cd/m² shows at 50 / 203 of the display's white.
    THdrSignal pq;
    pq.transfer = ETransfer::kPq;
    const TToneMapper mapper(pq, 16);
    // At 16 bits the rounding of the code is too small to matter beside the tolerance of 0.001 on
    // the expected 0.246.
    const auto code = unsigned(std::lround(reference::PqInverse(50) * 65535));
    double rgb[3];
    mapper.MapLinear(code, code, code, rgb);
    EXPECT_NEAR(rgb[1], 50.0 / 203, 1e-3);
    // The source's peak is the display's white; brighter codes too.
    for (unsigned top : {unsigned(std::lround(reference::PqInverse(1000) * 65535)), 65535u}) {
        // The first code stands for 1000 cd/m², the peak assumed when the signal gives none, and
        // 65535 for PQ's 10000. Both must land on 1, so light above the peak is clipped and does
        // not overshoot.
        mapper.MapLinear(top, top, top, rgb);
        EXPECT_NEAR(rgb[0], 1.0, 2e-3) << top;
    }
}

TEST(ToneMapping, RowsComeOutAsRoundedSrgbWordsWithAlpha)
{
    for (ETransfer transfer : {ETransfer::kPq, ETransfer::kHlg}) {
        THdrSignal signal;
        signal.transfer = transfer;
        const TToneMapper mapper(signal, 10);
        std::vector<std::uint16_t> codes;
        std::vector<std::array<int, 3>> expected;
        std::vector<unsigned> alphas;
        unsigned i = 0;
        for (const auto& code : CodeGrid(1023)) {
            // 97 is odd and so shares no factor with 1024: the alphas run 0, 97, 194 and so on,
            // and take every 10-bit value once before repeating. The grid's 1728 pixels therefore
            // include fully transparent and fully opaque ones.
            const unsigned alpha = (i++ * 97) % 1024;
            codes.insert(codes.end(),
                         {std::uint16_t(code[0]),
                          std::uint16_t(code[1]),
                          std::uint16_t(code[2]),
                          std::uint16_t(alpha)});
            const double e[3] = {code[0] / 1023.0, code[1] / 1023.0, code[2] / 1023.0};
            std::array<int, 3> levels{};
            // The reference gives plain sRGB levels without alpha; the premultiplication is
            // applied to them further down. The peak of 1000 matches a signal with no light
            // levels, for PQ and HLG alike.
            reference::ToSrgbLevels(
                transfer == ETransfer::kPq ? ECurve::kPq : ECurve::kHlg, e, 1000, levels.data());
            expected.push_back(levels);
            alphas.push_back(alpha);
        }
        std::vector<std::uint32_t> words(expected.size());
        // The 4 is the number of samples per pixel in codes, with alpha last, and the final
        // argument counts pixels rather than samples.
        mapper.MapRow(codes.data(), 4, words.data(), words.size());
        for (std::size_t p = 0; p < words.size(); ++p) {
            // Alpha goes from 10 to 8 bits with rounding: 97 * 255 / 1023 is 24.18, so 24. It has
            // to match exactly, since the colour checks below are scaled by it.
            const int a = int(std::lround(alphas[p] * 255.0 / 1023));
            ASSERT_EQ(int(words[p] >> 24), a) << p;
            for (int c = 0; c < 3; ++c) {
                // The shifts are 16, 8 and 0 for red, green and blue, which with alpha in the top
                // byte makes each word 0xAARRGGBB.
                const int level = int((words[p] >> (16 - 8 * c)) & 0xFF);
                // A level off by one before the premultiplication is off
                // by a / 255 after it, and rounded again.
                const double premultiplied = expected[p][std::size_t(c)] * a / 255.0;
                // An opaque pixel may be off by 1.5 at most, while at alpha 0 the bound of 0.5
                // forces the colour to be 0. The 1e-9 keeps exact halves from failing through
                // floating-point error.
                ASSERT_NEAR(level, premultiplied, a / 255.0 + 0.5 + 1e-9) << p << " channel " << c;
            }
        }
    }
}

TEST(ToneMapping, VideoRangeCodesAndOtherPrimaries)
{
    // Narrow range: 64 is black and 940 the top at 10 bits.
    THdrSignal narrow;
    narrow.transfer = ETransfer::kPq;
    narrow.fullRange = false;
    const TToneMapper video(narrow, 10);
    // Only the range flag differs from narrow, so any disagreement between the two mappers comes
    // from how codes are scaled to the signal.
    THdrSignal full = narrow;
    full.fullRange = true;
    const TToneMapper plain(full, 16);
    double a[3], b[3];
    const unsigned code = 64 + 500;  // 500 / 876 of the range
    video.MapLinear(code, code, code, a);
    // The same signal in full range at 16 bits: 500 / 876 is 0.5708, which gives code 37406.
    const auto same = unsigned(std::lround(500.0 / 876 * 65535));
    plain.MapLinear(same, same, same, b);
    EXPECT_NEAR(a[0], b[0], 2e-3);
    video.MapLinear(40, 40, 40, a);  // below black
    EXPECT_NEAR(a[0], 0.0, 1e-6);

    // BT.709 primaries: no matrix, so a pure red stays pure.
    THdrSignal srgb = full;
    srgb.primaries = kBt709Primaries;
    const TToneMapper red(srgb, 16);
    red.MapLinear(40000, 0, 0, a);
    // Without this an all-black result would pass the two checks for zero below.
    EXPECT_GT(a[0], 0.1);
    EXPECT_NEAR(a[1], 0.0, 1e-6);
    EXPECT_NEAR(a[2], 0.0, 1e-6);

    // Primaries that make no triangle are taken as BT.2020's.
    THdrSignal broken = full;
    // All three primaries sit on one point, so the triangle has no area and no conversion matrix
    // can be derived from it.
    broken.primaries = {0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3127, 0.329};
    const TToneMapper fallback(broken, 16);
    // The channels differ on purpose: a grey would stay grey under other primaries with the same
    // white and hide a wrong matrix.
    fallback.MapLinear(40000, 1000, 20000, a);
    plain.MapLinear(40000, 1000, 20000, b);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], 1e-6);
}

// ---------------------------------------------------------------------------
// Where files say so.

std::string Be32(std::uint32_t v)
{
    // Most significant byte first, as PNG and ICC store numbers. The list builds the string byte
    // by byte, so zero bytes are kept.
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Length, type, body and CRC, 12 bytes more than the body. The default claimed value means the
// body's true size; any other value is written as it is, to make a chunk that lies about its
// length.
std::string PngChunk(const char* type, const std::string& body, std::uint32_t claimed = 0xFFFFFFFF)
{
    return Be32(claimed == 0xFFFFFFFF ? std::uint32_t(body.size()) : claimed) + type + body +
           std::string(4, '\0');  // the CRC, which the walker does not check
}

// The signature takes 8 bytes and IHDR 12 + 13, so the given chunks start at offset 33. The cases
// that cut the file count from there.
std::string Png(const std::string& chunks)
{
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", std::string(13, '\1')) + chunks +
           PngChunk("IDAT", "xx") + PngChunk("IEND", "");
}

THdrSignal OfPng(const std::string& bytes)
{
    return PngHdrSignal(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The length is passed because the data holds a zero byte, at which a plain C string would end.
const std::string kPqCicp = PngChunk("cICP", std::string("\x09\x10\x00\x01", 4));

TEST(HdrTags, PngChunks)
{
    struct TPngCase {
        const char* name;
        std::string bytes;
        ETransfer transfer;
        double maxContent;
        double mastering;
    };
    // Light levels are stored in units of 0.0001 cd/m², so 6000000 is the 600 expected below. The
    // 16 bytes before it are left zero, and the body comes to 24 bytes.
    const std::string mdcv = std::string(16, '\0') + Be32(6000000) + Be32(50);
    // A cICP chunk has 8 bytes of length and type before its data. Cut at 33 + 10, two of its four
    // data bytes are left and it is ignored; at 33 + 12 all four are there, and the missing CRC
    // does not matter.
    const TPngCase cases[] = {
        {"PQ", Png(kPqCicp), ETransfer::kPq, 0, 0},
        {"HLG, P3",
         Png(PngChunk("cICP", std::string("\x0c\x12\x00\x01", 4))),
         ETransfer::kHlg,
         0,
         0},
        {"sRGB's code points",
         Png(PngChunk("cICP", std::string("\x01\x0d\x00\x01", 4))),
         ETransfer::kSdr,
         0,
         0},
        {"light levels",
         Png(kPqCicp + PngChunk("cLLi", Be32(40000000) + Be32(4000000)) + PngChunk("mDCv", mdcv)),
         ETransfer::kPq,
         4000,
         600},
        {"light levels of the wrong length",
         Png(kPqCicp + PngChunk("cLLi", Be32(40000000))),
         ETransfer::kPq,
         0,
         0},
        {"a matrix, which RGB cannot have",
         Png(PngChunk("cICP", std::string("\x09\x10\x09\x01", 4))),
         ETransfer::kSdr,
         0,
         0},
        {"cICP of 3 bytes",
         Png(PngChunk("cICP", std::string("\x09\x10\x00", 3))),
         ETransfer::kSdr,
         0,
         0},
        {"cICP after the image data",
         std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IDAT", "xx") + kPqCicp,
         ETransfer::kSdr,
         0,
         0},
        {"a chunk before it claims the rest of the file",
         Png(PngChunk("tEXt", "abc", 0x7FFFFFF0) + kPqCicp),
         ETransfer::kSdr,
         0,
         0},
        {"cut inside cICP", Png(kPqCicp).substr(0, 33 + 10), ETransfer::kSdr, 0, 0},
        {"cut after cICP's data, before its CRC",
         Png(kPqCicp).substr(0, 33 + 12),
         ETransfer::kPq,
         0,
         0},
        {"not a PNG", "GIF89a" + kPqCicp, ETransfer::kSdr, 0, 0},
        {"nothing", "", ETransfer::kSdr, 0, 0},
    };
    for (const TPngCase& c : cases) {
        const THdrSignal signal = OfPng(c.bytes);
        EXPECT_EQ(signal.transfer, c.transfer) << c.name;
        // The light levels are compared only for HDR results, so the zeros in the kSdr rows are
        // never checked.
        if (signal.IsHdr()) {
            EXPECT_DOUBLE_EQ(signal.maxContentNits, c.maxContent) << c.name;
            EXPECT_DOUBLE_EQ(signal.masteringPeakNits, c.mastering) << c.name;
        }
    }
    EXPECT_DOUBLE_EQ(OfPng(Png(PngChunk("cICP", std::string("\x0c\x12\x00\x01", 4)))).primaries.gx,
                     0.265);
    // A null pointer must give a signal that is not HDR even when the length claims 100 bytes.
    EXPECT_FALSE(PngHdrSignal(nullptr, 100).IsHdr());
}

// A profile header, a tag table and the tags' data.
std::string Icc(const std::string& table, const std::string& data)
{
    // Only the signature at offset 36 is filled in. The profile's own size field stays zero, so
    // these cases rely on the reader going by the length it is given.
    std::string header(128, '\0');
    header.replace(36, 4, "acsp");
    return header + table + data;
}

// A table entry of 12 bytes. The offset counts from the start of the profile, not from the end of
// the table.
std::string Entry(const char* signature, std::uint32_t offset, std::uint32_t size)
{
    return signature + Be32(offset) + Be32(size);
}

THdrSignal OfIcc(const std::string& bytes)
{
    return IccHdrSignal(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(HdrTags, IccCicpTag)
{
    // The tag is 12 bytes: its type, four reserved zeros and four bytes of data. With desc at 156
    // to 171 it sits at 172 to 183, and the profile ends at 184.
    const std::string tag = std::string("cicp\0\0\0\0", 8) + std::string("\x09\x12\x00\x01", 4);
    const std::string desc = "desc" + std::string(12, 'x');
    // Table of two entries at 128: the tags' data starts at 156.
    struct TIccCase {
        const char* name;
        std::string bytes;
        ETransfer transfer;
    };
    // Offset 176 plus 12 is 188, past the end at 184. Offset 0xFFFFFFFC plus 12 wraps to 8 in 32
    // bits, which would pass a careless end check. Offset 156 is in bounds but finds the type desc
    // there, so the table's signature alone is not enough.
    const TIccCase cases[] = {
        {"HLG",
         Icc(Be32(2) + Entry("desc", 156, 16) + Entry("cicp", 172, 12), desc + tag),
         ETransfer::kHlg},
        {"the tag past the end",
         Icc(Be32(2) + Entry("desc", 156, 16) + Entry("cicp", 176, 12), desc + tag),
         ETransfer::kSdr},
        {"an offset that wraps",
         Icc(Be32(2) + Entry("desc", 156, 16) + Entry("cicp", 0xFFFFFFFC, 12), desc + tag),
         ETransfer::kSdr},
        {"a tag shorter than its data",
         Icc(Be32(2) + Entry("desc", 156, 16) + Entry("cicp", 172, 8), desc + tag),
         ETransfer::kSdr},
        {"a tag of another type",
         Icc(Be32(2) + Entry("desc", 156, 16) + Entry("cicp", 156, 12), desc + tag),
         ETransfer::kSdr},
        {"a count beyond the table",
         Icc(Be32(0xFFFFFFFF) + Entry("desc", 156, 16), desc),
         ETransfer::kSdr},
        {"no cicp", Icc(Be32(1) + Entry("desc", 140, 16), desc), ETransfer::kSdr},
        {"a header cut short", Icc(Be32(1), "").substr(0, 130), ETransfer::kSdr},
        {"no acsp", std::string(200, '\0'), ETransfer::kSdr},
    };
    for (const TIccCase& c : cases)
        EXPECT_EQ(OfIcc(c.bytes).transfer, c.transfer) << c.name;
}

}  // namespace
}  // namespace moravel::hdr
