/*
 * Finds the HTML manual and shows it through a replaceable opener. ManualPath only computes a
 * path; nothing here stores it, so a caller assigns the result to Helpfile before ShowContents.
 * ShowContents first proves the file readable, then builds the URL and calls OpenUrl, so a missing
 * manual is reported with its errno instead of being left to the desktop.
 */
#include "HelpLauncher.h"

#include "sys/Errors.h"
#include "sys/FileNames.h"

#include <QDesktopServices>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MORAVEL_MANUAL_FROM_BIN
#define MORAVEL_MANUAL_FROM_BIN "../share/moravel"
#endif

namespace moravel {

namespace {

// The anchor of the manual's contents list.
const QString kContents = QStringLiteral("contents");

// Zero when `path` opens for reading as a regular file, else the errno
// value the system gives.
int ReadableError(const QString& path)
{
    const QByteArray bytes = FileNameBytes(path);
    const int fd = ::open(bytes.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat info {};
    int error = 0;
    // A directory opens read-only without error, so only its mode reveals it. The error is saved
    // before close, which may overwrite errno.
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        error = EISDIR;
    ::close(fd);
    return error;
}

}  // namespace

QString ManualPath(const QString& programDir)
{
    const QString name = QString::fromLatin1(kManualName);
    const QString beside = programDir + QLatin1Char('/') + name;
    if (QFileInfo::exists(beside))
        return beside;
    // From /opt/m/bin the default gives /opt/m/share/moravel/Moravel.html.
    const QString shared =
        QFileInfo(programDir + QStringLiteral("/") + QStringLiteral(MORAVEL_MANUAL_FROM_BIN) +
                  QLatin1Char('/') + name)
            .absoluteFilePath();
    if (QFileInfo::exists(shared))
        return shared;
    return beside;
}

THelpLauncher::THelpLauncher()
    : OpenUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
}

QUrl THelpLauncher::ContentsUrl() const
{
    QUrl url = QUrl::fromLocalFile(QFileInfo(Helpfile).absoluteFilePath());
    // Set separately, because fromLocalFile would take a # as part of the file name.
    url.setFragment(kContents);
    return url;
}

void THelpLauncher::ShowContents() const
{
    if (const int error = ReadableError(Helpfile))
        throw MakeOSError(FileNameBytes(Helpfile).toStdString(), error);
    const QUrl url = ContentsUrl();
    // An empty OpenUrl counts as a failure; calling it would throw bad_function_call.
    if (!OpenUrl || !OpenUrl(url))
        throw std::runtime_error("No program to open " + url.toString().toStdString());
}

}  // namespace moravel
