// What colour management costs against the decode it follows, in the same
// run: a 24-megapixel JPEG made at run time in /tmp is decoded by
// DecodePictureFile (untagged on an sRGB display: nothing converted), then
//   full     the decoded picture converted from Adobe RGB (1998) to sRGB
//   fitted   its 1080p rendition (1620 x 1080) converted the same way
//   build    a transform made from the profile (once per profile; cached)
// The transforms are lcms2's with its precomputed table; Convert splits a
// large picture over the cores. The methods take turns within each round;
// the median of the rounds is reported, as wall time and as the CPU time of
// the whole process (Convert's helper threads included; the decode runs on
// one). On a machine shared with other work the CPU times are the figures
// to compare. Usage: bench_color [rounds]
#include "TestJpeg.h"
#include "imaging/ColorManagement.h"
#include "imaging/PictureCodecs.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using moravel::bench::Median;
using moravel::bench::Milliseconds;

double ProcessCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Wall milliseconds of `work`; the process's CPU milliseconds in `cpuMs`.
template <typename TWork>
double Timed(TWork work, double& cpuMs)
{
    const double cpu = ProcessCpuMs();
    const double wall = Milliseconds(work);
    cpuMs = ProcessCpuMs() - cpu;
    return wall;
}

QByteArray ReadProfile(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const QByteArray adobe = ReadProfile("/usr/share/color/icc/colord/AdobeRGB1998.icc");
    if (adobe.isEmpty()) {
        std::fprintf(stderr, "bench_color: AdobeRGB1998.icc (colord-data) is missing\n");
        return 1;
    }
    const std::string path = moravel::bench::WriteTestJpeg();
    const QString file = QString::fromStdString(path);

    std::vector<double> decode, full, fitted, build, decodeCpu, fullCpu, fittedCpu;
    double cpu = 0;
    for (int round = 0; round < rounds; ++round) {
        QImage picture;
        decode.push_back(Timed([&] { picture = moravel::DecodePictureFile(file)->image; }, cpu));
        decodeCpu.push_back(cpu);
        QImage rendition =
            picture.scaled(1920, 1080, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const moravel::TColorManager manager;
        QImage one(1, 1, QImage::Format_RGB32);
        one.fill(Qt::gray);
        build.push_back(Milliseconds([&] { manager.Convert(one, adobe); }));
        full.push_back(Timed([&] { manager.Convert(picture, adobe); }, cpu));
        fullCpu.push_back(cpu);
        fitted.push_back(Timed([&] { manager.Convert(rendition, adobe); }, cpu));
        fittedCpu.push_back(cpu);
        if (round == 0)
            std::printf("picture %dx%d, rendition %dx%d, %u cores\n",
                        picture.width(),
                        picture.height(),
                        rendition.width(),
                        rendition.height(),
                        std::thread::hardware_concurrency());
    }
    std::remove(path.c_str());

    const double decodeMs = Median(decode);
    const double decodeCpuMs = Median(decodeCpu);
    std::printf("                                           wall ms    cpu ms\n");
    std::printf("decode (DecodePictureFile, untagged)   %9.1f %9.1f\n", decodeMs, decodeCpuMs);
    std::printf("convert full picture (Adobe RGB->sRGB) %9.1f %9.1f  (%.0f %% of the decode's "
                "wall, %.0f %% of its cpu)\n",
                Median(full),
                Median(fullCpu),
                100 * Median(full) / decodeMs,
                100 * Median(fullCpu) / decodeCpuMs);
    std::printf(
        "convert 1080p rendition                %9.2f %9.2f\n", Median(fitted), Median(fittedCpu));
    std::printf("build transform (first use of profile) %9.2f\n", Median(build));
    return 0;
}
