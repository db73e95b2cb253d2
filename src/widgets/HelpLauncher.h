#pragma once
// The help launcher: opens the HTML manual in the user's browser at its
// contents.
#include <QString>
#include <QUrl>

#include <functional>

namespace moravel {

// The manual's file name.
inline constexpr const char* kManualName = "Moravel.html";

// Where the manual is for a program in `programDir`: the copy beside the
// program when there is one (a build tree, an unpacked folder), else the
// installed copy in the share folder next to the program's bin folder. When
// neither exists, the path beside the program, so the error names it.
QString ManualPath(const QString& programDir);

class THelpLauncher {
public:
    // The manual's full path.
    QString Helpfile = QString::fromLatin1(kManualName);

    // Hands the URL to the desktop (QDesktopServices); tests replace it to
    // record the URL. False when nothing could open it.
    std::function<bool(const QUrl&)> OpenUrl;

    THelpLauncher();

    // The URL of the manual's contents.
    QUrl ContentsUrl() const;

    // Opens the manual at its contents. A manual that cannot be read throws
    // EOSError with the system's message for its path; a desktop with no
    // program for it throws a plain error.
    void ShowContents() const;
};

}  // namespace moravel
