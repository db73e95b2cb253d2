// What tone-mapping HDR pictures costs against the SDR path, in the same
// run, per megapixel. A 12-megapixel (4000 x 3000) 16-bit RGB gradient is
// made at run time in /tmp and taken through
//   map PQ / HLG   TToneMapper::MapRow over its 16-bit codes, one thread
//   narrow         the SDR baseline for it: the same codes cut to 8-bit words
//   png            DecodePictureFile of the PNG without a colour chunk (SDR:
//                  Qt's reader, then its 16 to 8 bits) and with a cICP chunk
//                  saying PQ (Qt's reader, then the tone mapping)
//   avif           DecodePictureFile through moravel-decode of the picture
//                  encoded by avifenc at 10 bits, BT.2020, once with BT.2020's
//                  SDR curve (libheif's 8-bit output) and once with PQ (16-bit
//                  output tone-mapped in the helper); skipped without avifenc
// The methods take turns within each round; medians of the rounds are
// reported. Usage: bench_tone_map [rounds]
#include "TestJpeg.h"
#include "common/ToneMapping.h"
#include "imaging/PictureCodecs.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QString>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using moravel::bench::Median;
using moravel::bench::Milliseconds;
namespace hdr = moravel::hdr;

constexpr int kW = 4000;
constexpr int kH = 3000;
constexpr double kMegapixels = double(kW) * kH / 1e6;

QImage Gradient()
{
    QImage image(kW, kH, QImage::Format_RGBX64);
    for (int y = 0; y < kH; ++y) {
        auto* row = reinterpret_cast<std::uint16_t*>(image.scanLine(y));
        for (int x = 0; x < kW; ++x) {
            row[x * 4 + 0] = std::uint16_t(x * 65535 / (kW - 1));
            row[x * 4 + 1] = std::uint16_t(y * 65535 / (kH - 1));
            row[x * 4 + 2] = std::uint16_t(((x + y) * 7919) & 0xFFFF);
            row[x * 4 + 3] = 0xFFFF;
        }
    }
    return image;
}

std::uint32_t Crc(const unsigned char* p, std::size_t n)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

// The PNG with a cICP chunk (BT.2020, PQ, RGB, full range) after its header.
QByteArray WithPqChunk(const QByteArray& png)
{
    const unsigned char body[8] = {'c', 'I', 'C', 'P', 9, 16, 0, 1};
    const std::uint32_t crc = Crc(body, sizeof body);
    QByteArray chunk("\0\0\0\4", 4);
    chunk.append(reinterpret_cast<const char*>(body), sizeof body);
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.append(char((crc >> shift) & 0xFF));
    constexpr int kAfterHeader = 8 + 25;  // signature, IHDR
    return png.left(kAfterHeader) + chunk + png.mid(kAfterHeader);
}

bool Write(const std::string& path, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

double PerMegapixel(double ms)
{
    return ms / kMegapixels;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string stem = "/tmp/moravel-tonemap-" + std::to_string(::getpid());
    const QImage gradient = Gradient();

    QByteArray png;
    {
        QImageWriter writer;
        QFile out(QString::fromStdString(stem + "-src.png"));
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        writer.setDevice(&out);
        writer.setFormat("png");
        writer.setCompression(1);
        if (!writer.write(gradient))
            return 1;
        out.close();
        QFile in(out.fileName());
        if (!in.open(QIODevice::ReadOnly))
            return 1;
        png = in.readAll();
    }
    const std::string sdrPng = stem + "-sdr.png", pqPng = stem + "-pq.png";
    if (!Write(sdrPng, png) || !Write(pqPng, WithPqChunk(png)))
        return 1;
    const std::string sdrAvif = stem + "-sdr.avif", pqAvif = stem + "-pq.avif";
    const std::string encode = "avifenc -j all -s 10 -d 10 -y 444 --min 10 --max 10 ";
    const bool haveAvif =
        std::system((encode + "--cicp 9/14/9 " + stem + "-src.png " + sdrAvif + " >/dev/null 2>&1")
                        .c_str()) == 0 &&
        std::system((encode + "--cicp 9/16/9 " + stem + "-src.png " + pqAvif + " >/dev/null 2>&1")
                        .c_str()) == 0;

    // The codes, tightly packed, for the mapper alone.
    std::vector<std::uint16_t> codes(std::size_t(kW) * kH * 3);
    for (int y = 0; y < kH; ++y) {
        const auto* row = reinterpret_cast<const std::uint16_t*>(gradient.constScanLine(y));
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c)
                codes[(std::size_t(y) * kW + std::size_t(x)) * 3 + std::size_t(c)] = row[x * 4 + c];
    }
    std::vector<std::uint32_t> words(std::size_t(kW) * kH);
    hdr::THdrSignal pq, hlg;
    pq.transfer = hdr::ETransfer::kPq;
    hlg.transfer = hdr::ETransfer::kHlg;
    const hdr::TToneMapper pqMapper(pq, 16), hlgMapper(hlg, 16);

    std::vector<double> narrow, mapPq, mapHlg, build, pngSdr, pngPq, avifSdr, avifPq;
    std::uint32_t sink = 0;
    for (int round = 0; round < rounds; ++round) {
        narrow.push_back(Milliseconds([&] {
            const std::uint16_t* c = codes.data();
            for (std::size_t i = 0; i < words.size(); ++i, c += 3)
                words[i] = 0xFF000000u | std::uint32_t(c[0] >> 8) << 16 |
                           std::uint32_t(c[1] >> 8) << 8 | std::uint32_t(c[2] >> 8);
        }));
        sink ^= words[round];
        mapPq.push_back(
            Milliseconds([&] { pqMapper.MapRow(codes.data(), 3, words.data(), words.size()); }));
        sink ^= words[round];
        mapHlg.push_back(
            Milliseconds([&] { hlgMapper.MapRow(codes.data(), 3, words.data(), words.size()); }));
        sink ^= words[round];
        build.push_back(Milliseconds([&] {
            const hdr::TToneMapper fresh(pq, 16);
            std::uint32_t w = 0;
            const std::uint16_t one[3] = {1000, 2000, 3000};
            fresh.MapRow(one, 3, &w, 1);
            sink ^= w;
        }));
        pngSdr.push_back(Milliseconds([&] {
            sink ^= moravel::DecodePictureFile(QString::fromStdString(sdrPng))->image.pixel(7, 7);
        }));
        pngPq.push_back(Milliseconds([&] {
            sink ^= moravel::DecodePictureFile(QString::fromStdString(pqPng))->image.pixel(7, 7);
        }));
        if (haveAvif) {
            avifSdr.push_back(Milliseconds([&] {
                sink ^=
                    moravel::DecodePictureFile(QString::fromStdString(sdrAvif))->image.pixel(7, 7);
            }));
            avifPq.push_back(Milliseconds([&] {
                sink ^=
                    moravel::DecodePictureFile(QString::fromStdString(pqAvif))->image.pixel(7, 7);
            }));
        }
    }
    for (const std::string& path : {stem + "-src.png", sdrPng, pqPng, sdrAvif, pqAvif})
        std::remove(path.c_str());

    std::printf("picture %dx%d (%.0f megapixels), %d rounds, medians (checksum %08x)\n",
                kW,
                kH,
                kMegapixels,
                rounds,
                sink);
    std::printf("                                       ms    ms/MP\n");
    const auto line = [](const char* what, const std::vector<double>& v) {
        std::printf("%-32s %9.1f %8.2f\n", what, Median(v), PerMegapixel(Median(v)));
    };
    line("narrow 16 to 8 bits (SDR)", narrow);
    line("tone-map PQ", mapPq);
    line("tone-map HLG", mapHlg);
    std::printf("%-32s %9.2f\n", "mapper tables (once a picture)", Median(build));
    line("PNG 16-bit, SDR", pngSdr);
    line("PNG 16-bit, PQ", pngPq);
    std::printf("PNG: PQ costs %.2f ms/MP more than SDR (%.2fx)\n",
                PerMegapixel(Median(pngPq) - Median(pngSdr)),
                Median(pngPq) / Median(pngSdr));
    if (haveAvif) {
        line("AVIF 10-bit, SDR (helper)", avifSdr);
        line("AVIF 10-bit, PQ (helper)", avifPq);
        std::printf("AVIF: PQ costs %.2f ms/MP more than SDR (%.2fx)\n",
                    PerMegapixel(Median(avifPq) - Median(avifSdr)),
                    Median(avifPq) / Median(avifSdr));
    } else {
        std::printf("AVIF: avifenc is missing, skipped\n");
    }
    return 0;
}
