// The picture list as a collection: the folders below the opened one, the
// shuffled order, further paths in the order given, and following files
// that come and go.
#include "core/PictureList.h"

#include "common/Random.h"
#include "sys/FileNames.h"

#include "RemoveTree.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace moravel;

namespace {

}  // namespace

QT_BEGIN_NAMESPACE
// Readable failures for lists of names.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

class CollectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fOldDir = QDir::currentPath();
        ASSERT_TRUE(fDir.isValid());
    }
    void TearDown() override
    {
        QDir::setCurrent(fOldDir);
        ::chmod(FileNameBytes(Path("locked")).constData(), 0755);
        testing_support::RemoveTree(FileNameBytes(fDir.path()));
    }
    QString Path(const QString& name) const { return fDir.filePath(name); }
    void Add(const QString& name)
    {
        const QString path = Path(name);
        QDir().mkpath(path.left(path.lastIndexOf(u'/')));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    }
    // The list's pictures in its order, as names relative to the root.
    QStringList Order(TPictureList& list)
    {
        QStringList names;
        for (int i = 0; i < list.PictureCount(); ++i)
            names << QDir(fDir.path()).relativeFilePath(list.PathAt(i));
        return names;
    }
    QString Selected(TPictureList& list)
    {
        return QDir(fDir.path()).relativeFilePath(list.SelectedPath());
    }

    QTemporaryDir fDir;
    QString fOldDir;
};

TEST_F(CollectionTest, FoldersBelowInOrderHiddenLoopsAndUnreadableLeftOut)
{
    for (const char* name : {"b.jpg",
                             "A.jpg",
                             "notes.txt",
                             ".hidden/x.jpg",
                             "sub1/c.jpg",
                             "sub1/deep/d.jpg",
                             "sub1/deep/.h.jpg",
                             "Sub2/e.TIF",
                             "Sub2/f.png",
                             "locked/g.jpg",
                             "sub1/deep/z.bmp"})
        Add(name);
    // A link back to the root (a loop) and a second way into sub1: each
    // folder is read once.
    ASSERT_EQ(::symlink(FileNameBytes(fDir.path()).constData(),
                        FileNameBytes(Path("sub1/deep/loop")).constData()),
              0);
    ASSERT_EQ(::symlink(FileNameBytes(Path("sub1")).constData(),
                        FileNameBytes(Path("zlink")).constData()),
              0);
    ::chmod(FileNameBytes(Path("locked")).constData(), 0);
    // As root every folder is readable: the unreadable one is met as an
    // ordinary user meets it, with the list read under that user's rights.
    const bool root = ::geteuid() == 0;
    if (root) {
        ::chmod(FileNameBytes(fDir.path()).constData(), 0755);
        ASSERT_EQ(::seteuid(65534), 0);
    }

    TPictureList list(QLocale(QLocale::English));
    list.SetSubfolders(true);
    list.PointListAt(Path("b.jpg"));
    // The folder's own pictures are there at once, the opened one selected.
    EXPECT_EQ(Order(list), QStringList({"A.jpg", "b.jpg"}));
    EXPECT_EQ(Selected(list), "b.jpg");
    EXPECT_TRUE(list.WalkPending());

    const bool merged = list.MergeWalk(true);
    if (root) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    EXPECT_TRUE(merged);
    const QStringList expected = {
        "A.jpg", "b.jpg", "sub1/c.jpg", "sub1/deep/d.jpg", "sub1/deep/z.bmp", "Sub2/e.TIF"};
    EXPECT_EQ(Order(list), expected);
    EXPECT_EQ(Selected(list), "b.jpg");
    EXPECT_EQ(list.SelectedIndex(), 1);
    const QStringList folders = list.Folders();
    EXPECT_TRUE(folders.contains(Path("sub1/deep")));
    EXPECT_FALSE(folders.contains(Path(".hidden")));

    // Without subfolders the list is the folder alone, as always.
    TPictureList flat(QLocale(QLocale::English));
    flat.PointListAt(Path("b.jpg"));
    EXPECT_EQ(Order(flat), QStringList({"A.jpg", "b.jpg"}));
    EXPECT_FALSE(flat.WalkPending());
}

TEST_F(CollectionTest, ShuffledRoundsStartAtTheOpenedPictureAndNeverRepeatWithinARound)
{
    QStringList all;
    for (int i = 0; i < 12; ++i) {
        const QString name = QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        Add(name);
        all << name;
    }
    // The program-wide generator belongs to the transitions and effects: no
    // shuffle, reshuffle or new picture's place may draw from it.
    SetRandSeed(12345);
    auto shuffled = [&](std::optional<std::uint64_t> seed) {
        TPictureList list(QLocale(QLocale::English));
        if (seed)
            list.SetShuffleRandom(TShuffleRandom(*seed));
        list.SetShuffle(true);
        list.PointListAt(Path("p05.jpg"));
        return Order(list);
    };
    const QStringList a = shuffled(1), b = shuffled(2), again = shuffled(1);
    EXPECT_EQ(a.first(), "p05.jpg");
    EXPECT_EQ(b.first(), "p05.jpg");
    EXPECT_EQ(QStringList(a).size(), 12);
    QStringList sorted = a;
    sorted.sort();
    EXPECT_EQ(sorted, all);  // a permutation
    EXPECT_NE(a, b);         // the seed makes the order
    EXPECT_EQ(a, again);
    // Unseeded, from the system's entropy: two lists (two runs) differ. The
    // eleven places after the first agree by chance once in 11! = 4e7.
    EXPECT_NE(shuffled(std::nullopt), shuffled(std::nullopt));

    TPictureList list(QLocale(QLocale::English));
    list.SetShuffleRandom(TShuffleRandom(7));
    list.SetShuffle(true);
    list.PointListAt(Path("p05.jpg"));
    QStringList round{Selected(list)};
    for (int i = 1; i < 12; ++i) {
        ASSERT_TRUE(list.StepNext(true));
        round << Selected(list);
    }
    EXPECT_EQ(std::set<QString>(round.begin(), round.end()).size(), 12u);
    // Page Up walks back through the same order.
    for (int i = 10; i >= 0; --i) {
        ASSERT_TRUE(list.StepPrevious(false));
        EXPECT_EQ(Selected(list), round[i]);
    }
    EXPECT_FALSE(list.StepPrevious(false));
    ASSERT_TRUE(list.StepLast());
    // Without looping the round ends; with it a new order begins, never with
    // the picture just shown.
    EXPECT_FALSE(list.StepNext(false));
    for (int r = 0; r < 20; ++r) {
        ASSERT_TRUE(list.StepLast());
        const QString shown = Selected(list);
        ASSERT_TRUE(list.StepNext(true));
        EXPECT_NE(Selected(list), shown);
        EXPECT_EQ(list.SelectedIndex(), 0);
        QStringList next = Order(list);
        next.sort();
        EXPECT_EQ(next, all);
    }
    // Off: name order again, at the picture shown.
    ASSERT_TRUE(list.StepNext(false));
    const QString shown = Selected(list);
    list.SetShuffle(false);
    EXPECT_EQ(Order(list), all);
    EXPECT_EQ(Selected(list), shown);
    EXPECT_EQ(list.SelectedIndex(), all.indexOf(shown));
    EXPECT_EQ(RandSeed(), 12345u);
}

// The folder the program starts in is read (and shuffled, with no picture
// first) before any picture is named: naming one of its pictures still
// begins the round there. Pointing at the selected picture again, or at the
// folder itself, keeps the order and the selection.
TEST_F(CollectionTest, ANamedPictureBeginsTheRoundInTheFolderAlreadyRead)
{
    for (int i = 0; i < 9; ++i)
        Add(QStringLiteral("p%1.jpg").arg(i));
    QDir::setCurrent(fDir.path());
    TPictureList list(QLocale(QLocale::English));
    list.SetShuffleRandom(TShuffleRandom(5));
    list.SetShuffle(true);
    ASSERT_EQ(list.PictureCount(), 9);  // read and shuffled, nothing selected
    for (const char* name : {"p4.jpg", "p0.jpg", "p8.jpg", "p4.jpg"}) {
        SCOPED_TRACE(name);
        list.PointListAt(QString::fromLatin1(name));  // relative, as on a command line
        EXPECT_EQ(list.SelectedIndex(), 0);
        EXPECT_EQ(Selected(list), QString::fromLatin1(name));
        ASSERT_TRUE(list.StepNext(false));
        ASSERT_TRUE(list.StepNext(false));
        const QStringList order = Order(list);
        const QString third = Selected(list);
        // The selected picture by its full path (full display's re-pointing),
        // and the folder it is in: nothing changes.
        list.PointListAt(list.SelectedPath());
        list.PointListAt(fDir.path());
        EXPECT_EQ(Order(list), order);
        EXPECT_EQ(Selected(list), third);
        EXPECT_EQ(list.SelectedIndex(), 2);
    }
}

TEST_F(CollectionTest, PicturesThatComeAndGo)
{
    for (const char* name : {"a.jpg", "c.jpg", "e.jpg"})
        Add(name);
    TPictureList list(QLocale(QLocale::English));
    list.PointListAt(Path("c.jpg"));

    // Name order: a new file at its place, a removed one gone, the
    // selection on its picture.
    Add("d.jpg");
    QFile::remove(Path("a.jpg"));
    list.Refresh();
    EXPECT_EQ(Order(list), QStringList({"c.jpg", "d.jpg", "e.jpg"}));
    EXPECT_EQ(Selected(list), "c.jpg");
    // The shown picture's own file gone: the one before it stays selected,
    // so the next step shows the one after.
    QFile::remove(Path("c.jpg"));
    list.Refresh();
    EXPECT_EQ(list.SelectedIndex(), -1);
    ASSERT_TRUE(list.StepNext(false));
    EXPECT_EQ(Selected(list), "d.jpg");

    // A step onto a file that is gone drops it and goes on in its direction.
    Add("f.jpg");
    list.Refresh();
    QFile::remove(Path("e.jpg"));
    ASSERT_TRUE(list.StepNext(false));
    EXPECT_EQ(Selected(list), "e.jpg");
    EXPECT_TRUE(list.DropSelected(true, false));
    EXPECT_EQ(Selected(list), "f.jpg");
    EXPECT_EQ(Order(list), QStringList({"d.jpg", "f.jpg"}));
    // Back from the first, without looping: nothing to step to, and the
    // selection stays within the list.
    ASSERT_TRUE(list.StepFirst());
    QFile::remove(Path("d.jpg"));
    EXPECT_FALSE(list.DropSelected(false, false));
    EXPECT_EQ(Order(list), QStringList({"f.jpg"}));
    EXPECT_EQ(Selected(list), "f.jpg");

    // Shuffled: a new picture joins at a place still ahead in the round.
    SetRandSeed(3);
    list.SetShuffleRandom(TShuffleRandom(3));
    list.SetShuffle(true);
    ASSERT_EQ(Selected(list), "f.jpg");
    for (const char* name : {"g.jpg", "h.jpg", "i.jpg"})
        Add(name);
    list.Refresh();
    EXPECT_EQ(list.SelectedIndex(), 0);
    EXPECT_EQ(Selected(list), "f.jpg");
    EXPECT_EQ(list.PictureCount(), 4);
    EXPECT_EQ(RandSeed(), 3u);
}

TEST_F(CollectionTest, FurtherPathsFollowInTheOrderGiven)
{
    for (const char* name : {"one/b.jpg", "one/a.jpg", "two/z.jpg", "two/y.gif", "x.jpg"})
        Add(name);
    TPictureList list(QLocale(QLocale::English));
    list.PointListAt(Path("one/b.jpg"));
    list.AddPaths({Path("x.jpg"), Path("two"), Path("missing.jpg"), Path("one/a.jpg")});
    // The first argument's folder, then each further path; a picture
    // already in the list is not listed twice.
    EXPECT_EQ(Order(list),
              QStringList({"one/a.jpg", "one/b.jpg", "x.jpg", "two/y.gif", "two/z.jpg"}));
    EXPECT_EQ(Selected(list), "one/b.jpg");
    EXPECT_TRUE(list.Folders().contains(Path("two")));
}

}  // namespace
