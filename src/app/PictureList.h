#pragma once
// The picture list: the ordered picture files of one folder that the viewer
// steps through. The main window keeps one, hidden; every other piece asks it
// for the current picture's path, its place and the number of pictures.
//
// Linux rules: "/" separates, paths and folders compare exactly, the patterns
// match names case-insensitively, names starting with "." are hidden, only
// regular files (or symbolic links to them) are listed, and the order is the
// user's collation (LC_COLLATE) without regard to case.
#include <QCollator>
#include <QLocale>
#include <QString>
#include <QStringList>

namespace moravel {

class TPictureList {
public:
    // The folder is the working directory at creation, read on the first query.
    TPictureList();
    // Same, ordering by the given locale's collation instead of the user's.
    explicit TPictureList(const QLocale& collationLocale);

    // Folder + "/" + the selected name; empty when nothing is selected.
    QString SelectedPath();
    // Zero-based, -1 when nothing is selected.
    int SelectedIndex();
    int PictureCount();
    // Selects entry i; an index outside the list selects nothing.
    void SelectIndex(int i);

    // Points the list at a file, a folder, or a folder and a wildcard pattern.
    // Relative paths count from the working directory. Throws EOSError with
    // the system's message, leaving the list as it was, when the folder (or
    // the subfolder a name stands for) does not exist or cannot be read.
    void PointListAt(const QString& path);

    // The steps select per the looping rules and return true when the caller
    // must show SelectedPath(); false means nothing changed.
    bool StepNext(bool autoLoop);
    bool StepPrevious(bool autoLoop);
    bool StepFirst();
    bool StepLast();

    // State for diagnostics and tests; Entries() reads the folder if needed.
    QString Folder() const { return fFolder; }
    QString Mask() const { return fMask; }
    QStringList Entries();

    // The patterns a new list starts with.
    static QString DefaultMask() { return QStringLiteral("*.jpg;*.tif;*.bmp;*.gif"); }

private:
    void EnsureRead();
    // Reads `folder` with `patterns`, making it the working directory. Throws
    // EOSError before anything of the list changes.
    QStringList ReadFolder(const QString& folder, const QStringList& patterns);
    int FindName(const QStringList& entries, const QString& name) const;

    QString fFolder;
    QString fMask;
    QStringList fPatterns;  // fMask split at ";", or the one file name it holds
    QStringList fEntries;
    int fSelected = -1;
    bool fRead = false;
    QCollator fCollator;
};

} // namespace moravel
