#pragma once
// The help launcher: opens the HTML manual in the user's browser at its
// contents.
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QObject;

namespace moravel {

// The manual's file name.
inline constexpr const char* kManualName = "Moravel.html";

// Where the manual is for a program in `programDir`: the copy beside the
// program when there is one (a build tree, an unpacked folder), else the
// installed copy in the share folder next to the program's bin folder. When
// neither exists, the path beside the program, so the error names it.
QString ManualPath(const QString& programDir);

// What xdg-open's exit code says when it wrote nothing of its own.
QString OpenerExitText(int code);

class THelpLauncher {
public:
    // The manual's full path.
    QString Helpfile = QString::fromLatin1(kManualName);

    // Hands the URL to the desktop: runs xdg-open (found on PATH) without
    // waiting for it. False when there is none to run. Tests replace it to
    // record the URL.
    std::function<bool(const QUrl&)> OpenUrl;

    // Told what xdg-open said when it ended without opening the manual (a
    // desktop with no browser, or one that will not start, as Chromium
    // will not for root); the window shows it in the error report. This
    // comes later, from the event loop, when ShowContents has long returned.
    std::function<void(const QString&)> ReportFailure;

    THelpLauncher();
    ~THelpLauncher();
    THelpLauncher(const THelpLauncher&) = delete;
    THelpLauncher& operator=(const THelpLauncher&) = delete;

    // The URL of the manual's contents.
    QUrl ContentsUrl() const;

    // Opens the manual at its contents. A manual that cannot be read throws
    // EOSError with the system's message for its path; a desktop with no
    // program for it throws a plain error.
    void ShowContents() const;

    // xdg-open runs started by OpenUrl that have not ended yet.
    int OpenersRunning() const;

private:
    bool RunOpener(const QUrl& url);

    // Owns the xdg-open processes while they run.
    std::unique_ptr<QObject> fOpeners;
};

}  // namespace moravel
