// Replacing a file whole: the content, mode and owner it ends with, what a
// writer by name sees, links, failures, and what a writer killed midway
// leaves in the folder (nothing, or a leftover the next commit removes).
#include "sys/AtomicFile.h"

#include "sys/Errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

using namespace moravel;

namespace {

QByteArray Content(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void Put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

struct stat Stat(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// A folder on a memory file system, where every commit's flushes are cheap.
QString TempTemplate()
{
    return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/atomic-XXXXXX")
                                                     : QDir::tempPath() + "/atomic-XXXXXX";
}

class TUmask {
public:
    explicit TUmask(mode_t mask) : fOld(::umask(mask)) {}
    ~TUmask() { ::umask(fOld); }

private:
    mode_t fOld;
};

TEST(AtomicFile, CommitReplacesTheWholeFileAndKeepsItsModeWithNothingBeside)
{
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        QTemporaryDir dir(TempTemplate());
        const QString path = dir.filePath("a.conf");
        Put(path, "old content, longer than the new");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        const ino_t before = Stat(path).st_ino;

        TAtomicFile file(path, unnamed);
        EXPECT_EQ(file.Unnamed(), unnamed);
        file.Write("new ");
        file.Write("content");
        // Until the commit the old file is all there is to see.
        EXPECT_EQ(Content(path), "old content, longer than the new");
        if (unnamed) {
            EXPECT_EQ(Entries(dir.path()), QStringList{"a.conf"});
        }
        file.Commit();
        EXPECT_EQ(file.Fd(), -1);

        EXPECT_EQ(Content(path), "new content");
        EXPECT_NE(Stat(path).st_ino, before);
        EXPECT_EQ(Stat(path).st_mode & 07777, 0640u);
        EXPECT_EQ(Entries(dir.path()), QStringList{"a.conf"});
    }
}

TEST(AtomicFile, ANewFileGetsTheUmasksMode)
{
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        const TUmask umask(mask);
        QTemporaryDir dir(TempTemplate());
        const QString path = dir.filePath("new.txt");
        TAtomicFile::WriteFile(path, "x");
        EXPECT_EQ(Content(path), "x");
        EXPECT_EQ(Stat(path).st_mode & 07777, 0666u & ~mask) << mask;
        EXPECT_EQ(Entries(dir.path()), QStringList{"new.txt"});
    }
}

TEST(AtomicFile, WithoutCommitTheTargetAndFolderStayAsTheyWere)
{
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        QTemporaryDir dir(TempTemplate());
        const QString path = dir.filePath("keep.txt");
        Put(path, "kept");
        {
            TAtomicFile file(path, unnamed);
            file.Write("dropped");
        }
        EXPECT_EQ(Content(path), "kept");
        EXPECT_EQ(Entries(dir.path()), QStringList{"keep.txt"});
        {
            TAtomicFile file(dir.filePath("never.txt"), unnamed);
            file.Write("dropped");
        }
        EXPECT_EQ(Entries(dir.path()), QStringList{"keep.txt"});
    }
}

TEST(AtomicFile, AWriterByNameWritesTheNewFile)
{
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        QTemporaryDir dir(TempTemplate());
        const QString path = dir.filePath("picture.bin");
        Put(path, "old");
        TAtomicFile file(path, unnamed);
        {
            // As a library that opens, truncates and writes by name does.
            QFile writer(file.WritePath());
            ASSERT_TRUE(writer.open(QIODevice::ReadWrite | QIODevice::Truncate))
                << file.WritePath().toStdString();
            ASSERT_EQ(writer.write("written by name"), 15);
            ASSERT_TRUE(writer.seek(0));
            EXPECT_EQ(writer.read(7), "written");  // and reads it back
        }
        EXPECT_EQ(Content(path), "old");
        file.Commit();
        EXPECT_EQ(Content(path), "written by name");
        EXPECT_EQ(Entries(dir.path()), QStringList{"picture.bin"});
    }
}

TEST(AtomicFile, ALinkStaysAndTheFileItNamesIsReplaced)
{
    QTemporaryDir dir(TempTemplate());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("real")));
    const QString real = dir.filePath("real/settings.conf");
    Put(real, "old");
    const QString link = dir.filePath("settings.conf");
    ASSERT_EQ(::symlink("real/settings.conf", QFile::encodeName(link).constData()), 0);
    TAtomicFile file(link);
    EXPECT_EQ(file.ReplacedPath(), QFileInfo(real).canonicalFilePath());
    file.Write("new");
    file.Commit();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(Content(real), "new");
    EXPECT_EQ(Entries(dir.filePath("real")), QStringList{"settings.conf"});
}

TEST(AtomicFile, FailuresNameTheTargetAndLeaveItWhole)
{
    QTemporaryDir dir(TempTemplate());
    // No folder to make the file in.
    try {
        TAtomicFile file(dir.filePath("missing/x.txt"));
        ADD_FAILURE() << "no error for a missing folder";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("missing/x.txt"), std::string::npos) << e.what();
    }
    EXPECT_THROW(TAtomicFile(dir.path() + "/"), EOSError);

    // A write past the file size limit (EFBIG, for root too).
    const QString path = dir.filePath("limited.txt");
    Put(path, "old");
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool thrown = false;
    try {
        TAtomicFile file(path);
        file.Write("more than four bytes");
        file.Commit();
    } catch (const EOSError& e) {
        thrown = true;
        EXPECT_EQ(e.ErrorCode(), EFBIG);
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(Content(path), "old");
    EXPECT_EQ(Entries(dir.path()), QStringList{"limited.txt"});
}

// The number of a process that has ended and been reaped.
pid_t DeadPid()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return pid;
}

// Forks a writer that writes part of a new file to `path`, tells the parent,
// and waits to be killed; returns once it is dead.
void KillAWriterMidway(const QString& path, bool unnamed)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        TAtomicFile file(path, unnamed);
        file.Write("half of the new");
        if (::write(ready[1], "w", 1) != 1)
            ::_exit(3);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
}

TEST(AtomicFile, AWriterKilledMidwayLeavesNothingOrALeftoverTheNextCommitRemoves)
{
    QTemporaryDir dir(TempTemplate());
    const QString path = dir.filePath("t.conf");
    Put(path, "old");

    KillAWriterMidway(path, true);
    EXPECT_EQ(Content(path), "old");
    EXPECT_EQ(Entries(dir.path()), QStringList{"t.conf"});

    // A named temporary file outlives its writer, until the next commit to
    // any target in the folder, which removes it as its writer is gone.
    KillAWriterMidway(path, false);
    EXPECT_EQ(Content(path), "old");
    ASSERT_EQ(Entries(dir.path()).size(), 2);
    // So is another target's leftover of a dead writer; a temporary name of a
    // live writer (process 1) is left alone, and so are other files.
    const QString hex(16, QLatin1Char('a'));
    const QString dead = QStringLiteral(".u.png.tmp-%1-%2").arg(DeadPid()).arg(hex);
    const QStringList others = {QStringLiteral(".u.png.tmp-1-") + hex,
                                ".t.conf.tmp-99999999-00",
                                "t.conf.tmp-99999999-" + hex,
                                ".t.conf.tmp-9x9-" + hex};
    for (const QString& name : others + QStringList{dead})
        Put(dir.filePath(name), "");
    TAtomicFile::WriteFile(dir.filePath("elsewhere.txt"), "new");
    EXPECT_EQ(Content(path), "old");
    QStringList expected = others + QStringList{"elsewhere.txt", "t.conf"};
    expected.sort();
    EXPECT_EQ(Entries(dir.path()), expected);

    // Without a commit, at the start of a store that writes through this class.
    Put(dir.filePath(dead), "");
    TAtomicFile::RemoveLeftovers(dir.path());
    EXPECT_EQ(Entries(dir.path()), expected);
}

}  // namespace
