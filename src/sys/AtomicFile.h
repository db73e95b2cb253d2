#pragma once
// Replacing a file whole: its path names the old content or the complete new
// one, never half of it, and a process killed while writing leaves nothing
// beside it. The new content goes into an unnamed file in the target's folder
// (O_TMPFILE), which the kernel drops if the process dies; Commit flushes it
// to disk, names it under a temporary name and renames that over the target.
// Where the file system refuses unnamed files (some network and FUSE file
// systems), a named temporary file stands in, removed again by the destructor.
//
//   TAtomicFile file(path);
//   file.Write(bytes);        // or write into file.Fd(), or have a writer
//   file.Commit();            //   open file.WritePath() by name
//
// A writer that only takes a file name (ImageMagick, QImageWriter, QFile)
// opens WritePath(), "/proc/self/fd/N": the same file, reopened. That name
// has no extension, so such a writer must be told the format explicitly
// ("png:/proc/self/fd/7" for ImageMagick, the format argument of
// QImageWriter). It must write in place: a writer that makes its own
// temporary file beside the name and renames it (QSaveFile) cannot work there.
#include <QByteArray>
#include <QString>

namespace moravel {

class TAtomicFile {
public:
    // Opens the new, empty file (read and write) in the folder of `target`.
    // A target that is a symbolic link is followed: the file it names is
    // replaced and the link stays. Throws EOSError "<folder>: <message>" when
    // no file can be made there. `unnamed` false skips the unnamed file and
    // makes a named one at once, as on a file system that refuses unnamed
    // files (for the tests of that path).
    explicit TAtomicFile(QString target, bool unnamed = true);
    // Discards the new file unless Commit succeeded.
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    // The path given, and the path that Commit replaces (links followed).
    const QString& Target() const { return fTarget; }
    const QString& ReplacedPath() const { return fReplaced; }
    // The open new file; it stays open and owned by this object until Commit
    // or the destructor. Writers may write, seek and truncate through it.
    int Fd() const { return fFd; }
    // A path that opens the same new file, for writers that write by name.
    QString WritePath() const;
    // Whether the new file is unnamed (false: the named fallback).
    bool Unnamed() const { return fUnnamed; }

    // Writes all of `bytes` at the descriptor's offset. Throws EOSError
    // "<target>: <message>" (a full disk, a file size limit).
    void Write(const QByteArray& bytes);

    // Makes the new file the target: flushes it to disk, gives it the old
    // file's permission bits and owner (a new file gets 0666 less the umask),
    // puts it in the target's place in one rename and flushes the folder.
    // Temporary names that dead writers left in the folder go first.
    // Throws EOSError with the target as it was. After a successful Commit
    // the descriptor is closed and Fd() is -1.
    void Commit();

    // Removes from `folder` the temporary names that writers killed between
    // naming their new file and renaming it left, for any target: only those
    // whose process is gone. Commit does the same in its target's folder.
    static void RemoveLeftovers(const QString& folder);

    // Replaces `target` by `bytes` through a TAtomicFile.
    static void WriteFile(const QString& target, const QByteArray& bytes);

private:
    void Discard();

    QString fTarget;
    QString fReplaced;
    QByteArray fFolder;  // the folder's path, as bytes
    QByteArray fName;    // the replaced file's name in its folder
    QByteArray fTempName;
    int fDirFd = -1;
    int fFd = -1;
    bool fUnnamed = true;
    bool fCommitted = false;
};

}  // namespace moravel
