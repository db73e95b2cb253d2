#include "HelpLauncher.h"

#include "sys/Errors.h"
#include "sys/FileNames.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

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

const QString kOpener = QStringLiteral("xdg-open");

// What a failed xdg-open leaves for the report: the end of what it (and the
// browser it tried) wrote, at most this much of it.
constexpr qint64 kMessageBytes = 2048;
constexpr int kMessageLines = 8;

// The last lines of `file`'s last bytes, trimmed.
QString MessageTail(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return QString();
    const qint64 size = in.size();
    if (size > kMessageBytes)
        in.seek(size - kMessageBytes);
    QByteArray bytes = in.read(kMessageBytes);
    if (size > kMessageBytes) {
        const qsizetype cut = bytes.indexOf('\n');
        bytes = cut < 0 ? QByteArray() : bytes.mid(cut + 1);  // whole lines only
    }
    QStringList lines = QString::fromLocal8Bit(bytes).split(u'\n');
    QStringList kept;
    for (QString& line : lines) {
        line = line.trimmed();
        if (!line.isEmpty())
            kept << line;
    }
    if (kept.size() > kMessageLines)
        kept = kept.mid(kept.size() - kMessageLines);
    return kept.join(u'\n');
}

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

QString OpenerExitText(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("xdg-open: error in command line syntax");
    case 2:
        return QStringLiteral("xdg-open: the file to open does not exist");
    case 3:
        return QStringLiteral("xdg-open: no program to open it with was found");
    case 4:
        return QStringLiteral("xdg-open: the program to open it with failed");
    default:
        return QStringLiteral("xdg-open ended with exit code %1").arg(code);
    }
}

THelpLauncher::THelpLauncher()
    : OpenUrl([this](const QUrl& url) { return RunOpener(url); }),
      ReportFailure([](const QString& text) { qWarning("%s", qPrintable(text)); }),
      fOpeners(std::make_unique<QObject>())
{
}

THelpLauncher::~THelpLauncher()
{
    // An xdg-open still running waits on the browser it started (the
    // generic desktop's way); it ends with the program, unreported. The
    // browser stays.
    for (QProcess* process : fOpeners->findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        QObject::disconnect(process, nullptr, nullptr, nullptr);
        process->kill();
        process->waitForFinished(1000);
    }
}

int THelpLauncher::OpenersRunning() const
{
    return static_cast<int>(fOpeners->findChildren<QProcess*>(Qt::FindDirectChildrenOnly).size());
}

bool THelpLauncher::RunOpener(const QUrl& url)
{
    const QString program = QStandardPaths::findExecutable(kOpener);
    if (program.isEmpty())  // a desktop that opens files its own way, if any
        return QDesktopServices::openUrl(url);
    auto* process = new QProcess(fOpeners.get());
    // Its messages go to a file rather than a pipe: a browser it starts
    // keeps writing to what it inherited long after xdg-open has ended, and
    // a pipe closed by then would end it with SIGPIPE.
    auto* messages =
        new QTemporaryFile(QDir::tempPath() + QStringLiteral("/moravel-help-XXXXXX.log"), process);
    if (!messages->open()) {
        delete process;
        return QDesktopServices::openUrl(url);
    }
    process->setProgram(program);
    process->setArguments({QString::fromLatin1(url.toEncoded())});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(messages->fileName());
    // Ends the run; `failure` (empty when the manual was opened) is what
    // the report says when xdg-open wrote nothing itself.
    auto end = [this, process, messages, shown = url.toString()](const QString& failure) {
        QString text;
        if (!failure.isEmpty()) {
            text = MessageTail(messages->fileName());
            if (text.isEmpty())
                text = failure + QStringLiteral(" (") + shown + QLatin1Char(')');
        }
        process->setParent(nullptr);  // no longer running
        process->deleteLater();
        // Reported from a call of its own: the report's message box runs an
        // event loop, which must not find this process half gone.
        if (!text.isEmpty())
            QMetaObject::invokeMethod(
                fOpeners.get(),
                [this, text] {
                    if (ReportFailure)
                        ReportFailure(text);
                },
                Qt::QueuedConnection);
    };
    QObject::connect(
        process, &QProcess::finished, fOpeners.get(), [end](int code, QProcess::ExitStatus status) {
            if (status == QProcess::CrashExit)
                end(QStringLiteral("xdg-open crashed"));
            else
                end(code == 0 ? QString() : OpenerExitText(code));
        });
    QObject::connect(process,
                     &QProcess::errorOccurred,
                     fOpeners.get(),
                     [end, process](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart)
                             end(kOpener + QStringLiteral(": ") + process->errorString());
                     });
    process->start();
    return true;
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
