/*
 * Checks the pixel effects byte by byte, and also the streaming row copy and TRandomRun. The
 * effect tests that draw fill a start and a target frame of one size, pass the row tables with a
 * progress from 0 to 1024 to a draw function, and read the current frame back. Kernels are held to
 * the plain formula, and a variant built for AVX2 or AVX-512 is named only after a CPU check. The
 * random tests share one global seed: those that compare draws set it, record what is expected,
 * and set it again before the code under test runs.
 */
#include "transitions/PixelEffects.h"
#include "transitions/CpuFeatures.h"
#include "transitions/Frame.h"
#include "transitions/RowCopy.h"

#include "transitions/RandomRun.h"

#include "common/Random.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace moravel;

namespace {

// Three frames of one size with a table of row pointers for each. The tables point into the
// frames' own pixels, so a frame must not be resized once the constructor has run.
struct TThreeFrames {
    TFrame Start, Target, Current;
    std::vector<std::uint8_t*> S, T, C;
    TThreeFrames(int w, int h) : Start(w, h), Target(w, h), Current(w, h)
    {
        for (int y = 0; y < h; ++y) {
            S.push_back(Start.Row(y));
            T.push_back(Target.Row(y));
            C.push_back(Current.Row(y));
        }
    }
    // The result borrows the three tables and must not outlive this object. The current frame's
    // rows come first and stay writable; the start and target rows are handed over as const.
    TPixelFrames Rows() const
    {
        return {C.data(),
                const_cast<const std::uint8_t* const*>(S.data()),
                const_cast<const std::uint8_t* const*>(T.data()),
                Start.Width(),
                Start.Height()};
    }
};

// Pixel x of a row in the push tests: its column number and which picture it came from.
void PaintColumns(TFrame& f, std::uint8_t tag)
{
    for (int y = 0; y < f.Height(); ++y)
        for (int x = 0; x < f.Width(); ++x) {
            // A column needs two bytes because the push tests are 1000 wide: column 700 is stored
            // as 188 and 2, since 2 * 256 + 188 = 700.
            f.Row(y)[3 * x] = static_cast<std::uint8_t>(x & 0xFF);
            f.Row(y)[3 * x + 1] = static_cast<std::uint8_t>(x >> 8);
            f.Row(y)[3 * x + 2] = tag;
        }
}

struct TSource {
    std::uint8_t Tag;
    int Column;
};

// Undoes PaintColumns, so a test can ask of a drawn pixel which picture and which column it was
// taken from.
TSource SourceOf(const TFrame& f, int x, int y)
{
    const std::uint8_t* p = f.Row(y) + 3 * x;
    return {p[2], p[0] | (p[1] << 8)};
}

}  // namespace

TEST(CrossFade, KernelsAgreeWithTheFormulaForEveryByteAndProgress)
{
    // Every (s, t) pair once, at every progress: the vector kernels must give
    // exactly (s * (1024 - p) + t * p) >> 10.
    std::vector<std::uint8_t> s(65536), t(65536), out(65536), ref(65536);
    // The low byte of i becomes s and the high byte t, so the 65536 indexes give each of the 256 *
    // 256 pairs exactly once.
    for (int i = 0; i < 65536; ++i) {
        s[i] = static_cast<std::uint8_t>(i & 0xFF);
        t[i] = static_cast<std::uint8_t>(i >> 8);
    }
    std::vector<std::pair<const char*, TCrossFadeRun>> kernels{{"chosen", CrossFadeKernel()}};
#if defined(__x86_64__) || defined(__i386__)
    kernels.push_back({"sse2", &CrossFadeRunSse2});
    // Running an instruction the CPU lacks would end the whole test program, so these variants
    // join the list only when the CPU reports the set.
    if (CpuHas(TInstructionSet::Avx2)) {
        kernels.push_back({"avx2", &CrossFadeRunAvx2});
        kernels.push_back({"avx2 stream", &CrossFadeRunAvx2Stream});
    }
    if (CpuHas(TInstructionSet::Avx512)) {
        kernels.push_back({"avx512", &CrossFadeRunAvx512});
        kernels.push_back({"avx512 stream", &CrossFadeRunAvx512Stream});
    }
#endif
    kernels.push_back({"stream chosen", CrossFadeStreamKernel()});
    // 1024 is included: there the weight of s is 0 and the result is exactly t, just as p = 0
    // gives exactly s.
    for (int p = 0; p <= 1024; ++p) {
        for (int i = 0; i < 65536; ++i)
            ref[i] = static_cast<std::uint8_t>((s[i] * (1024 - p) + t[i] * p) >> 10);
        CrossFadeRunScalar(out.data(), s.data(), t.data(), out.size(), p);
        ASSERT_EQ(out, ref) << "scalar p=" << p;
        for (auto& [name, run] : kernels) {
            // Starting at byte 1 moves all three pointers off any vector alignment and leaves an
            // odd length of 65535. The next call supplies byte 0, so the two together cover the
            // whole buffer.
            run(out.data() + 1, s.data() + 1, t.data() + 1, out.size() - 1, p);  // unaligned
            run(out.data(), s.data(), t.data(), 1, p);
            // The loop does not know which kernels use streaming stores, so the fence follows each
            // of them before the bytes are compared.
            CrossFadeStreamFence();
            ASSERT_EQ(out, ref) << name << " p=" << p;
        }
    }
    // Short and ragged runs (the tails) leave the bytes after them alone.
    for (auto& [name, run] : kernels)
        for (std::size_t n = 0; n < 100; ++n) {
            // Eight guard bytes follow the run. With n = 0 the buffer is nothing but guard, so an
            // empty run must write nothing at all.
            std::vector<std::uint8_t> o(n + 8, 0xEE);
            run(o.data(), s.data() + 3, t.data() + 1000, n, 333);
            CrossFadeStreamFence();
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(o[i], (s[3 + i] * (1024 - 333) + t[1000 + i] * 333) >> 10)
                    << name << " n=" << n;
            for (std::size_t i = n; i < n + 8; ++i)
                ASSERT_EQ(o[i], 0xEE) << name << " n=" << n;
        }
}

TEST(RowCopy, StreamingCopiesMatchMemcpyAndStayInTheirRun)
{
    std::vector<std::pair<const char*, TRowCopy>> copies{{"chosen", StreamingRowCopy()}};
#if defined(__x86_64__) || defined(__i386__)
    if (CpuHas(TInstructionSet::Avx2))
        copies.push_back({"avx2", &RowCopyStreamAvx2});
    if (CpuHas(TInstructionSet::Avx512))
        copies.push_back({"avx512", &RowCopyStreamAvx512});
#endif
    // Reads go no further than byte 5 + 2500 = 2505. The factor 7 is odd, so the pattern repeats
    // only after 256 bytes and a copy shifted by a few bytes is noticed.
    std::vector<std::uint8_t> src(3000);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (auto& [name, copy] : copies)
        for (std::size_t offset : {0, 1, 3, 31, 63})
            for (std::size_t n : {0, 1, 5, 63, 64, 65, 200, 256, 257, 1000, 2500}) {
                // The furthest write ends at 64 + 63 + 2500 = 2627, which leaves at least 64 guard
                // bytes before the run and 73 after it.
                std::vector<std::uint8_t> dst(2700, 0xEE);
                // dst + 64 is a cache-line boundary or not, as the vector's storage falls.
                copy(dst.data() + 64 + offset, src.data() + 5, n);
                StreamFence();
                for (std::size_t i = 0; i < dst.size(); ++i) {
                    // The run is half open, so with n = 0 no byte is inside and the whole buffer
                    // must still be 0xEE.
                    const bool inside = i >= 64 + offset && i < 64 + offset + n;
                    ASSERT_EQ(dst[i], inside ? src[5 + i - 64 - offset] : 0xEE)
                        << name << " offset " << offset << " n " << n << " at " << i;
                }
            }
}

TEST(CrossFade, BlackToWhiteAtHalfGives127)
{
    TThreeFrames f(37, 5);  // odd width: padded rows
    f.Start.Fill(0, 0, 0);
    f.Target.Fill(255, 255, 255);
    // The formula rounds down: 255 * 512 / 1024 = 127.5 gives 127, and 255 * 1023 / 1024 = 254.7
    // gives 254. Full white appears only at 1024.
    for (auto [p, want] : {std::pair{0, 0}, {512, 127}, {1, 0}, {1023, 254}, {1024, 255}}) {
        DrawCrossFade(f.Rows(), p);
        for (int y = 0; y < 5; ++y)
            for (int i = 0; i < 3 * 37; ++i)
                ASSERT_EQ(f.Current.Row(y)[i], want) << p;
    }
    // The wider set wins when the CPU has both. Making one side a std::string compares the text of
    // the names, not their addresses.
    EXPECT_EQ(CrossFadeKernelName(),
              std::string(CpuHas(TInstructionSet::Avx512) ? "avx512"
                          : CpuHas(TInstructionSet::Avx2) ? "avx2"
                                                          : "sse2"));
}

TEST(Push, ColumnsAtHalfwayFor1000Wide)
{
    TThreeFrames f(1000, 3);
    PaintColumns(f.Start, 1);
    PaintColumns(f.Target, 2);
    DrawPushLeftToRight(f.Rows(), 512);  // c = 500
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 1000; ++x) {
            const TSource s = SourceOf(f.Current, x, y);
            // The new picture enters with its right half first: x = 0 shows its column 500 and x =
            // 499 its column 999. The old picture starts again at x = 500 with its column 0.
            if (x < 500) {
                ASSERT_EQ(s.Tag, 2);
                ASSERT_EQ(s.Column, x + 500);
            } else {
                ASSERT_EQ(s.Tag, 1);
                ASSERT_EQ(s.Column, x - 500);
            }
        }
    DrawPushRightToLeft(f.Rows(), 512);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 1000; ++x) {
            const TSource s = SourceOf(f.Current, x, y);
            // The mirror case: the old picture has moved left by 500, and the new one enters from
            // the right with its column 0 first.
            if (x < 500) {
                ASSERT_EQ(s.Tag, 1);
                ASSERT_EQ(s.Column, x + 500);
            } else {
                ASSERT_EQ(s.Tag, 2);
                ASSERT_EQ(s.Column, x - 500);
            }
        }
    // p = 0 shows the old display unchanged, both ways.
    for (auto draw : {&DrawPushLeftToRight, &DrawPushRightToLeft}) {
        draw(f.Rows(), 0);
        for (int x = 0; x < 1000; ++x) {
            const TSource s = SourceOf(f.Current, x, 1);
            ASSERT_EQ(s.Tag, 1);
            ASSERT_EQ(s.Column, x);
        }
    }
}

TEST(Push, OnePixelWideAndPaddingKept)
{
    TThreeFrames f(1, 4);
    f.Start.Fill(10, 10, 10);
    f.Target.Fill(20, 20, 20);
    for (int p : {0, 1, 512, 1023}) {
        DrawPushLeftToRight(f.Rows(), p);
        EXPECT_EQ(f.Current.Row(3)[0], 10) << p;  // c stays 0 below 1024
        DrawPushRightToLeft(f.Rows(), p);
        EXPECT_EQ(f.Current.Row(3)[0], p == 0 ? 10 : 20) << p;  // c drops to 0 from p = 1
    }
    // Only pixel bytes are written, not the row padding.
    TThreeFrames g(1001, 2);
    // 1001 pixels take 3003 bytes in a row of 3004, so byte 3003 is the one padding byte.
    for (int y = 0; y < 2; ++y)
        g.Current.Row(y)[3003] = 0x5A;
    DrawPushLeftToRight(g.Rows(), 300);
    DrawPushRightToLeft(g.Rows(), 700);
    EXPECT_EQ(g.Current.Row(0)[3003], 0x5A);
    EXPECT_EQ(g.Current.Row(1)[3003], 0x5A);
}

TEST(RandomPoints, TotalsFor1106Wide)
{
    // Totals grow with the square of the progress: 1106 * 64 * (64 / 180) / 1024 = 24.6 gives 25,
    // and 256 gives 393.2, so 393. They may exceed the width, because a column can be drawn more
    // than once.
    const int cases[][2] = {
        {0, 0}, {1, 0}, {64, 25}, {256, 393}, {512, 1573}, {768, 3539}, {1023, 6280}};
    for (const auto& c : cases)
        EXPECT_EQ(RandomPointsTotal(1106, c[0]), c[1]) << c[0];
}

TEST(RandomPoints, DrawsRowByRowFromTheGenerator)
{
    const int w = 1106, h = 3;
    TThreeFrames f(w, h);
    f.Start.Fill(0, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Target bytes are never 0, so they differ from the start frame in every channel; the
            // fixed 9 marks a pixel as taken.
            f.Target.Row(y)[3 * x] = static_cast<std::uint8_t>(1 + x % 200);
            f.Target.Row(y)[3 * x + 1] = static_cast<std::uint8_t>(y + 1);
            f.Target.Row(y)[3 * x + 2] = 9;
        }
    // The caller keeps this count of draws per row between ticks. Each call draws only the
    // difference to the new total and then updates it.
    std::int32_t drawn = 0;
    DrawRandomPoints(f.Rows(), 0, drawn);  // p = 0: a copy of the start
    EXPECT_EQ(drawn, 0);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < 3 * w; ++i)
            ASSERT_EQ(f.Current.Row(y)[i], 0);

    // 25 draws per row at p = 64, rows in order; then 393 - 25 more at p = 256.
    SetRandSeed(4242);
    // Sets, because a column drawn twice still shows as one pixel. The loops run tick, row, draw;
    // another order would give the same numbers to other rows.
    std::vector<std::set<int>> expected(h);
    for (int n : {25, 393 - 25})
        for (int y = 0; y < h; ++y)
            for (int k = 0; k < n; ++k)
                expected[y].insert(static_cast<int>(Random(w)));
    const std::uint32_t seedAfter = RandSeed();

    SetRandSeed(4242);
    DrawRandomPoints(f.Rows(), 64, drawn);
    EXPECT_EQ(drawn, 25);
    DrawRandomPoints(f.Rows(), 256, drawn);
    EXPECT_EQ(drawn, 393);
    // Equal seeds show that exactly as many numbers were used as in the model, which the pixels
    // alone could not tell when draws repeat.
    EXPECT_EQ(RandSeed(), seedAfter);
    // A second tick at the same progress draws nothing new.
    DrawRandomPoints(f.Rows(), 256, drawn);
    EXPECT_EQ(RandSeed(), seedAfter);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool taken = f.Current.Row(y)[3 * x + 2] == 9;
            ASSERT_EQ(taken, expected[y].count(x) == 1) << x << "," << y;
            if (taken) {
                ASSERT_EQ(f.Current.Row(y)[3 * x], 1 + x % 200);
                ASSERT_EQ(f.Current.Row(y)[3 * x + 1], y + 1);
            }
        }
}

TEST(RandomPoints, OnePixelWideAlwaysDrawsColumnZero)
{
    TThreeFrames f(1, 2);
    f.Start.Fill(0, 0, 0);
    f.Target.Fill(7, 7, 7);
    std::int32_t drawn = 0;
    DrawRandomPoints(f.Rows(), 0, drawn);
    // With a range of 1 the only possible draw is 0, so the five draws of a row all hit its single
    // pixel.
    DrawRandomPoints(f.Rows(), 1000, drawn);
    EXPECT_EQ(drawn, 5);  // round(1 * 1000 * (1000 / 180) / 1024) = round(5.43)
    EXPECT_EQ(f.Current.Row(0)[0], 7);
    EXPECT_EQ(f.Current.Row(1)[2], 7);
}

TEST(RandomRun, DrawsWhatRandomDraws)
{
    const std::uint32_t ranges[] = {0, 1, 2, 7, 1106, 3840, 0xFFFFFFFFu};
    SetRandSeed(31337);
    std::vector<std::uint32_t> want;
    for (int k = 0; k < 50; ++k)
        for (std::uint32_t n : ranges)
            want.push_back(Random(n));
    const std::uint32_t seedAfter = RandSeed();
    SetRandSeed(31337);
    std::vector<std::uint32_t> got;
    {
        // The block destroys run before the seed is read below, so the seed check sees the state
        // left once the run has ended.
        TRandomRun run;
        for (int k = 0; k < 50; ++k)
            for (std::size_t j = 0; j < std::size(ranges); ++j) {
                // Odd rounds take the seven ranges as three pairs and leave the last for a single
                // call; even rounds use single calls throughout. Both must continue the same
                // sequence.
                if (k % 2 == 1 && j + 1 < std::size(ranges)) {  // pairs, at even and odd positions
                    std::uint32_t a, b;
                    run.Next2(ranges[j], ranges[j + 1], a, b);
                    got.push_back(a);
                    got.push_back(b);
                    // The pair used up two ranges, so the index moves once more than the loop
                    // does.
                    ++j;
                } else {
                    got.push_back(run.Next(ranges[j]));
                }
            }
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(RandSeed(), seedAfter);
}
