#pragma once
// The picture list: the ordered picture files of one folder that the viewer
// steps through. The main window keeps one, hidden; every other piece asks it
// for the current picture's path, its place and the number of pictures.
//
// Linux rules: "/" separates, paths and folders compare exactly, the patterns
// match names case-insensitively, names starting with "." are hidden, only
// regular files (or symbolic links to them) are listed, and the order is the
// user's collation (LC_COLLATE) without regard to case.
#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace moravel {

class TPictureList {
public:
    // The folder is the working directory at creation, read on the first query.
    TPictureList();
    // Same, ordering by the given locale's collation instead of the user's.
    explicit TPictureList(const QLocale& collationLocale);
    ~TPictureList();
    TPictureList(const TPictureList&) = delete;
    TPictureList& operator=(const TPictureList&) = delete;

    // Folder + "/" + the selected name; empty when nothing is selected.
    QString SelectedPath();
    // Zero-based, -1 when nothing is selected.
    int SelectedIndex();
    int PictureCount();
    // Selects entry i; an index outside the list selects nothing.
    void SelectIndex(int i);
    // Folder + "/" + the name of entry i; empty outside the list.
    QString PathAt(int i);

    // Points the list at a file, a folder, or a folder and a wildcard pattern.
    // Relative paths count from the working directory, and every folder read
    // becomes the working directory (so a later relative path counts from the
    // last folder read). Throws EOSError with
    // the system's message, leaving the list as it was, when the folder (or
    // the subfolder a name stands for) does not exist or cannot be read.
    void PointListAt(const QString& path);

    // The index StepNext and StepPrevious would select, by the same looping
    // rules; -1 when they would change nothing. With looping on, a list of
    // one picture gives that picture itself (its step shows it again).
    int NextIndex(bool autoLoop);
    int PreviousIndex(bool autoLoop);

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
    // A piece of a packed buffer.
    struct TSpan {
        std::uint32_t offset;
        std::uint32_t length;
    };
    // Names as the file system gave them (bytes, not always UTF-8), packed
    // in one buffer in list order: a big folder costs no allocation per name.
    struct TNames {
        std::string bytes;
        std::vector<TSpan> spans;
        int Count() const;
        std::string_view At(int i) const;
        QString Text(int i) const;
        int Find(const QString& name) const;
    };
    class TSorter;

    void EnsureRead();
    // Reads `folder` with `patterns`, making it the working directory. Throws
    // EOSError before anything of the list changes.
    TNames ReadFolder(const QString& folder, const QStringList& patterns);

    QString fFolder;
    QString fMask;
    QStringList fPatterns;  // fMask split at ";", or the one file name it holds
    TNames fEntries;
    int fSelected = -1;
    bool fRead = false;
    std::unique_ptr<TSorter> fSorter;
};

}  // namespace moravel
