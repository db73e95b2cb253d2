#pragma once
// The picture list: the ordered picture files the viewer steps through, those
// of a folder and, in a collection, of the folders below it and of further
// paths. The main window keeps one, hidden; every other piece asks it for the
// current picture's path, its place and the number of pictures. The list
// holds the selection, the order (name order or shuffled) and the merging of
// what is read again; the reading is FolderWalk's, the patterns NameMatch's
// and the name order NameOrder's.
//
// Linux rules: "/" separates, paths and folders compare exactly, the patterns
// match names case-insensitively, names starting with "." are hidden, only
// regular files (or symbolic links to them) are listed, and the order is the
// user's collation (LC_COLLATE) without regard to case.
#include "common/Random.h"
#include "core/PackedNames.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace moravel {

class TFolderWalk;
class TNameSorter;

class TPictureList {
public:
    // The folder is the working directory at creation, read on the first query.
    TPictureList();
    // Same, ordering by the given locale's collation instead of the user's.
    explicit TPictureList(const QLocale& collationLocale);
    ~TPictureList();
    TPictureList(const TPictureList&) = delete;
    TPictureList& operator=(const TPictureList&) = delete;

    // The selected picture's path: the folder's joined with the entry (a
    // further path is its own); empty when nothing is selected.
    QString SelectedPath();
    // Zero-based, -1 when nothing is selected.
    int SelectedIndex();
    int PictureCount();
    // Selects entry i; an index outside the list selects nothing.
    void SelectIndex(int i);
    // The same for entry i; empty outside the list.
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

    // Collections. With subfolders on, a folder's list holds its own
    // pictures, then those of each folder below it, folder by folder in the
    // same collation (hidden folders left out, a folder reached twice through
    // links read once, unreadable ones skipped). The folders below are read
    // on a worker thread after PointListAt has returned with the folder's own
    // pictures, so the opened picture shows at once; `notify` runs on that
    // thread when the reading is done, and MergeWalk then takes its result
    // into the list. Takes effect at the next reading of the folder.
    void SetSubfolders(bool on);
    bool Subfolders() const { return fSubfolders; }
    void SetWalkNotify(std::function<void()> notify);
    bool WalkPending() const;
    // Takes a finished reading of the folders below into the list (waiting
    // for it when `wait`); true when the list changed.
    bool MergeWalk(bool wait);

    // Shuffled, the list's order is a random permutation (Fisher-Yates, from
    // the shuffle's own generator) that starts at the selected picture;
    // pointing the list at a picture begins a new one that starts there, and
    // a step past the end with looping begins one whose first picture is not
    // the one just shown. Switched off, the list is in name order again at
    // the selected picture. Indexes are places in this order.
    void SetShuffle(bool on);
    bool Shuffled() const { return fShuffle; }
    // The generator the orders are drawn from (tests give a seeded one).
    void SetShuffleRandom(const TShuffleRandom& random) { fShuffleRandom = random; }

    // Further files and folders after the list's own pictures, in the order
    // given (each folder's pictures in name order). Missing ones are skipped.
    void AddPaths(const QStringList& paths);
    // Reads the folders again: pictures gone leave the list, new ones join
    // it at their place in name order, or at a random later place when
    // shuffled. The selection stays on its picture (on the one before it in
    // the list when it is gone).
    void Refresh();
    // The selected picture's file is gone: it leaves the list, and what a
    // step in that direction selects now is selected; false when there is
    // nothing to step to (the selection then stays within the list).
    bool DropSelected(bool forward, bool autoLoop);
    // The place of `path` in the list, -1 when it is not there.
    int IndexOf(const QString& path);
    // The folders the list was read from.
    QStringList Folders();

    // State for diagnostics and tests; Entries() reads the folder if needed.
    QString Folder() const { return fFolder; }
    QString Mask() const { return fMask; }
    QStringList Entries();

    // The patterns a new list starts with.
    static QString DefaultMask() { return QStringLiteral("*.jpg;*.tif;*.bmp;*.gif"); }
    // The patterns of a folder's list when no wildcard was given:
    // DefaultMask(), or every type the decoders read. A list on the former
    // patterns is read again with the new ones.
    void SetBaseMask(const QString& mask);

private:
    // Names as the file system gave them, in list order.
    using TNames = TPackedNames;

    void EnsureRead();
    int Entry(int position) const;
    int PositionOf(int entry) const;
    // A new permutation of every entry beginning with `first` (-1: any).
    void Shuffle(int first, int avoidFirst = -1);
    // Takes `fresh` (names in list order) as the entries: pictures gone leave
    // the order, new ones join it (at a random place still ahead when
    // shuffled), and the selection stays on its picture, or on the nearest
    // one before it that is still there.
    void ReplaceEntries(TNames fresh);
    void StartWalk();
    void StopWalk();
    // Where an entry comes from: the folder itself (a plain name), a folder
    // below it (a relative path) or a further path (an absolute one).
    enum class TPart { Own, Below, Extra };
    static TPart PartOf(std::string_view name);
    // Appends the entries of one part, in list order.
    void AppendPart(TNames& into, TPart part) const;
    TNames ReadExtras() const;
    // Reads `folder` with `patterns`, making it the working directory when
    // `enter`. Throws EOSError before anything of the list changes.
    TNames ReadFolder(const QString& folder, const QStringList& patterns, bool enter = true) const;

    QString fFolder;
    QString fMask;
    QString fBaseMask;
    QStringList fPatterns;  // fMask split at ";", or the one file name it holds
    TNames fEntries;
    int fSelected = -1;  // a place in the list's order
    bool fRead = false;
    QLocale fLocale;
    std::unique_ptr<TNameSorter> fSorter;
    bool fSubfolders = false;
    bool fShuffle = false;
    // Shuffled: the entry at each place; empty in name order.
    std::vector<int> fOrder;
    TShuffleRandom fShuffleRandom;
    QStringList fExtraPaths;
    QStringList fWalkedFolders;
    std::function<void()> fWalkNotify;
    std::unique_ptr<TFolderWalk> fWalk;
    bool fWalkStarted = false;  // for the folder as it was last read
};

}  // namespace moravel
