/*
 * Exercises TPictureList against real files: a test creates names on disk, points a list at a
 * path, and compares what the list reports. The checks run from reading a folder (which names
 * count, in what order) through pointing at files, folders, patterns and bad paths to stepping and
 * selecting. Much of this hangs on two pieces of state that outlive a single call: the mask, which
 * stays in force for the next folder, and the process's working directory, which a read moves to
 * the folder read. The fixture therefore restores the directory, and the order of calls inside a
 * test is part of what it checks.
 */
#include "core/PictureList.h"

#include "sys/Errors.h"
#include "sys/FileNames.h"

#include "RemoveTree.h"

#include <QChar>
#include <QCollator>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Readable failure messages.
QT_BEGIN_NAMESPACE
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

using namespace moravel;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

namespace {

// Goes through the raw bytes of getcwd, so a folder whose name is not UTF-8 can still be compared
// byte for byte. When getcwd fails, the result is an empty string rather than an error.
QString CurrentDir()
{
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? FileNameFromBytes(buffer) : QString();
}

// Every test works in a fresh temporary folder. Reading a folder changes the
// working directory, so the fixture puts it back.
class PictureListTest : public ::testing::Test {
protected:
    // The steps run from saving the old directory to entering the new root. A failed ASSERT stops
    // SetUp and skips the test body, but gtest still calls TearDown, so the directory to return to
    // is saved first.
    void SetUp() override
    {
        fSavedCwd = CurrentDir();
        ASSERT_TRUE(fTemp.isValid());
        // Links in the temporary path are resolved here because the tests compare Folder() and
        // getcwd with paths built on fRoot. Where the temporary folder lies behind a link, the
        // unresolved spelling would differ from what the system reports. With a null buffer
        // realpath allocates the result, which is freed once it is copied into fRoot.
        char* real = ::realpath(QFile::encodeName(fTemp.path()).constData(), nullptr);
        ASSERT_NE(real, nullptr);
        fRoot = QFile::decodeName(real);
        std::free(real);
        ASSERT_EQ(::chdir(QFile::encodeName(fRoot).constData()), 0);
    }

    // Leaves the temporary folder before deleting it, as the last read may have made it, or a
    // folder below it, the working directory.
    void TearDown() override
    {
        ASSERT_EQ(::chdir(FileNameBytes(fSavedCwd).constData()), 0);
        testing_support::RemoveTree(FileNameBytes(fRoot));
    }

    // An empty relative name gives the root with a trailing slash, which Touch("") relies on to
    // put files straight into the root.
    QString Path(const QString& relative) const { return fRoot + u'/' + relative; }

    // Unlike Touch, this fails when the folder already exists. The ASSERT returns from this helper
    // only: the test goes on with a recorded failure.
    void MakeDir(const QString& relative) const
    {
        ASSERT_EQ(::mkdir(QFile::encodeName(Path(relative)).constData(), 0755), 0)
            << relative.toStdString();
    }

    // Creates files under `folder` (relative to the root; made when missing).
    void Touch(const QString& folder, const QStringList& names) const
    {
        ::mkdir(QFile::encodeName(Path(folder)).constData(), 0755);
        // The result of mkdir above is ignored on purpose, so Touch can add files to a folder made
        // earlier. Parents are not created: for "d/sub", "d" has to exist already. If mkdir failed
        // for another reason, the open in TouchRaw reports it.
        for (const QString& n : names)
            TouchRaw(QFile::encodeName(Path(folder + u'/' + n)));
    }

    // Takes bytes instead of a QString so that tests can create names that are not valid UTF-8. An
    // existing file is emptied, not refused.
    static void TouchRaw(const QByteArray& path)
    {
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path.constData() << ": " << std::strerror(errno);
        ::close(fd);
    }

    // Owns the folder on disk. It is destroyed after TearDown, when the tree has already been
    // removed.
    QTemporaryDir fTemp;
    // The resolved path of fTemp, without a trailing slash; expected paths are built from this and
    // not from fTemp.path().
    QString fRoot;
    QString fSavedCwd;
};

// The observable state of a list, for "nothing changed" checks.
struct TSnapshot {
    QString folder, mask, selected;
    QStringList entries;
    int index;
    // Part of the comparison because a call that is meant to change nothing must not move the
    // process to another folder either.
    QString cwd;
    bool operator==(const TSnapshot&) const = default;
};

// Braced initialisers are evaluated from left to right, and the values must follow the order of
// the fields. CurrentDir() comes last, so it sees the directory after the queries on the list, the
// first of which may itself read a folder and change it.
TSnapshot Snap(TPictureList& list)
{
    return TSnapshot{list.Folder(),
                     list.Mask(),
                     list.SelectedPath(),
                     list.Entries(),
                     list.SelectedIndex(),
                     CurrentDir()};
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading a folder

TEST_F(PictureListTest, OrderIsCaseInsensitiveAndOnlyThePatternsCount)
{
    struct TCase {
        const char* what;
        QStringList files;
        QStringList expected;
    };
    // In the last case "A.jpg" and "a.jpg" are equal without case, so their bytes decide: 'A' is
    // 0x41 and 'a' is 0x61, which puts the capital first. In the near misses the pattern has to
    // cover the whole name, so "x.jpg.bak" and "x.tiff" do not count.
    const std::vector<TCase> cases = {
        {"mixed case, png left out",
         {"b.JPG", "A.jpg", "c.gif", "d.png"},
         {"A.jpg", "b.JPG", "c.gif"}},
        {"the patterns' order does not decide",
         {"z.bmp", "a.tif", "m.jpg", "k.gif"},
         {"a.tif", "k.gif", "m.jpg", "z.bmp"}},
        {"near misses are not pictures",
         {"x.jpeg", "x.jpg.bak", "xjpg", "x.jp", "x.tiff", "x.gif~"},
         {}},
        {"names equal but for case keep a fixed order",
         {"a.jpg", "B.jpg", "A.jpg"},
         {"A.jpg", "a.jpg", "B.jpg"}},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder of its own for each case keeps the files of one case out of the next one's
        // list.
        const QString folder = QString("case%1").arg(n++);
        Touch(folder, c.files);
        TPictureList list;
        list.PointListAt(Path(folder));
        EXPECT_THAT(list.Entries(), ElementsAreArray(c.expected));
        EXPECT_EQ(list.PictureCount(), c.expected.size());
        EXPECT_EQ(list.SelectedIndex(), -1);
        EXPECT_EQ(list.Mask(), "*.jpg;*.tif;*.bmp;*.gif");
    }
}

// Type is judged after following links: "link.jpg" leads to a regular file and is listed, while
// "dangling.jpg" leads nowhere and "dirlink.jpg" to a folder. The folder, the pipe and the hidden
// file have matching extensions, so the pattern alone would not keep them out.
TEST_F(PictureListTest, ListsRegularFilesOnlyAndNoHiddenOnes)
{
    Touch("d", {".x.jpg", "y.jpg", "é.jpg"});
    // A file without write permission is still a picture to be listed.
    ASSERT_EQ(::chmod(QFile::encodeName(Path("d/y.jpg")).constData(), 0444), 0);
    MakeDir("d/folder.jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("d/pipe.jpg")).constData(), 0644), 0);
    ASSERT_EQ(::symlink("y.jpg", QFile::encodeName(Path("d/link.jpg")).constData()), 0);
    ASSERT_EQ(::symlink("gone.jpg", QFile::encodeName(Path("d/dangling.jpg")).constData()), 0);
    ASSERT_EQ(::symlink("folder.jpg", QFile::encodeName(Path("d/dirlink.jpg")).constData()), 0);
    TPictureList list;
    list.PointListAt(Path("d"));
    EXPECT_THAT(list.Entries(),
                UnorderedElementsAreArray(QStringList{"y.jpg", "é.jpg", "link.jpg"}));
}

// Names are the file system's bytes: one that is not UTF-8 is listed, and
// its path names the same file again.
TEST_F(PictureListTest, NamesThatAreNotUtf8AreListedAndOpenAgain)
{
    MakeDir("d");
    const QByteArray folder = FileNameBytes(Path("d"));
    // A hex escape swallows as many hex digits as follow it. In these literals it is ended by 't',
    // '.' or another backslash; a name such as "\xe9a" would be read as one larger number.
    for (const char* name : {"/\xff\xfe.jpg", "/a\xe9t\xe9.jpg", "/b.jpg", "/\xff.png"})
        TouchRaw(folder + name);

    TPictureList list;
    list.PointListAt(Path("d"));
    // Three of the four files: "\xff.png" is outside the default patterns.
    ASSERT_EQ(list.PictureCount(), 3);
    for (int i = 0; i < list.PictureCount(); ++i) {
        list.SelectIndex(i);
        struct stat st;
        EXPECT_EQ(::stat(FileNameBytes(list.SelectedPath()).constData(), &st), 0)
            << DisplayFileNameUtf8(list.SelectedPath());
    }

    // Pointing at such a name selects it.
    const QString ete = FileNameFromBytes(folder.toStdString() + "/a\xe9t\xe9.jpg");
    // The path is turned from bytes into a QString and back again by the next check, so a lossy
    // conversion would show up either as no selection or as different bytes.
    list.PointListAt(ete);
    ASSERT_GE(list.SelectedIndex(), 0);
    EXPECT_EQ(FileNameBytes(list.SelectedPath()), folder + "/a\xe9t\xe9.jpg");

    // One outside the patterns: the list becomes that file alone.
    list.PointListAt(FileNameFromBytes(folder.toStdString() + "/\xff.png"));
    EXPECT_EQ(list.PictureCount(), 1);
    EXPECT_EQ(FileNameBytes(list.SelectedPath()), folder + "/\xff.png");

    // A folder whose name is not UTF-8.
    const QByteArray odd = FileNameBytes(fRoot) + "/\xfe\xfd";
    ASSERT_EQ(::mkdir(odd.constData(), 0755), 0);
    TouchRaw(odd + "/p.jpg");
    list.PointListAt(FileNameFromBytes(odd.toStdString() + "/p.jpg"));
    EXPECT_EQ(FileNameBytes(list.SelectedPath()), odd + "/p.jpg");
    // The working directory is compared as bytes too, which proves that the folder was entered
    // under its real name and not under a replacement spelling.
    EXPECT_EQ(FileNameBytes(CurrentDir()), odd);
}

TEST_F(PictureListTest, WildcardPatternsMatchCharactersWithoutCase)
{
    struct TCase {
        QString pattern;
        QStringList files;
        QStringList expected;
    };
    const std::vector<TCase> cases = {
        {"?.jpg", {"a.jpg", "ab.jpg", "é.jpg", "日.JPG", ".jpg"}, {"a.jpg", "é.jpg", "日.JPG"}},
        {"*", {"a", "B.txt", "c.JPEG"}, {"a", "B.txt", "c.JPEG"}},
        {"a*b*.PNG",
         {"axxbyy.png", "ab.png", "ba.png", "a.b.PnG", "ab.pngx"},
         {"axxbyy.png", "ab.png", "a.b.PnG"}},
        {"*.JPG;*.Gif", {"a.jpg", "b.gif", "c.bmp"}, {"a.jpg", "b.gif"}},
        {"*.jpg;a*", {"a.jpg", "b.jpg", "ax"}, {"a.jpg", "b.jpg", "ax"}},  // listed once
        {"É*", {"é1.jpg", "E2.jpg", "xé.jpg"}, {"é1.jpg"}},
        {"*.k", {"x.\u212A", "y.K", "z.q"}, {"x.\u212A", "y.K"}},  // KELVIN SIGN folds to k
        {"*x**y", {"xy", "axby", "axbycy", "yx", "xyz"}, {"xy", "axby", "axbycy"}},
        {"??*?", {"ab", "abc", "abcd", "日本語"}, {"abc", "abcd", "日本語"}},
        {"IMG_??.jpg", {"IMG_01.JPG", "img_1.jpg", "IMG_001.jpg"}, {"IMG_01.JPG"}},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.pattern.toStdString());
        const QString folder = QString("case%1").arg(n++);
        Touch(folder, c.files);
        TPictureList list;
        list.PointListAt(Path(folder + u'/' + c.pattern));
        // Compared without order, since these cases are about matching; the order has tests of its
        // own.
        EXPECT_THAT(list.Entries(), UnorderedElementsAreArray(c.expected));
        // The mask is reported as it was typed, with its case kept, even though matching ignores
        // case.
        EXPECT_EQ(list.Mask(), c.pattern);
        EXPECT_EQ(list.SelectedIndex(), -1);
    }
}

// The byte-wise fast path for "*.jpg"-like patterns assumes that only a few
// ASCII letters have non-ASCII characters folding to them. Check every
// such character against a one-letter pattern.
TEST_F(PictureListTest, EveryCharacterFoldingToAsciiMatchesItsLetter)
{
    MakeDir("f");
    std::vector<std::pair<char, QString>> found;
    // Starts at 0x80 because ASCII letters are not in question, and runs to the last Unicode code
    // point.
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        // Surrogates are not characters by themselves and have no valid UTF-8 form, so they cannot
        // serve as file names here.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        const char32_t folded = QChar::toCaseFolded(cp);
        if (folded >= 0x80)
            continue;
        const QString name = "a." + QString::fromUcs4(&cp, 1);
        Touch("f", {name});
        found.emplace_back(static_cast<char>(folded), name);
    }
    // Without this the loop below could run zero times and the test would pass having checked
    // nothing.
    ASSERT_FALSE(found.empty());  // at least the KELVIN SIGN
    for (const auto& [letter, name] : found) {
        SCOPED_TRACE(name.toStdString());
        TPictureList list;
        list.PointListAt(Path("f/*.") + QChar(letter));
        EXPECT_TRUE(list.Entries().contains(name));
        TPictureList upper;
        // The capital pattern letter is tried as well, so that folding is proved for the pattern's
        // side and not just for the name's.
        upper.PointListAt(Path("f/*.") + QChar(letter).toUpper());
        EXPECT_TRUE(upper.Entries().contains(name));
    }
}

TEST_F(PictureListTest, OrderFollowsTheCollationLocale)
{
    struct TCase {
        QLocale locale;
        QStringList expected;
    };
    // The same five files sort differently by language: German places "Ä" beside "a", Swedish
    // places it after "z". In the C locale the code points decide, so "Ä" (U+00C4) comes before
    // "é" (U+00E9), and both come after "z" (U+007A).
    const std::vector<TCase> cases = {
        {QLocale(QLocale::German, QLocale::Germany), {"a.jpg", "Ä.jpg", "e.jpg", "é.jpg", "z.jpg"}},
        {QLocale(QLocale::Swedish, QLocale::Sweden), {"a.jpg", "e.jpg", "é.jpg", "z.jpg", "Ä.jpg"}},
        {QLocale::c(), {"a.jpg", "e.jpg", "z.jpg", "Ä.jpg", "é.jpg"}},  // code point order
    };
    Touch("d", {"z.jpg", "é.jpg", "Ä.jpg", "e.jpg", "a.jpg"});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        TPictureList list(c.locale);
        list.PointListAt(Path("d"));
        EXPECT_THAT(list.Entries(), ElementsAreArray(c.expected));
    }
}

// Many mixed names, checked pair by pair against Qt's own collator set to
// ignore case; names it finds equal must follow in byte order.
TEST_F(PictureListTest, OrderAgreesWithQtCollatorOnMixedNames)
{
    const QStringList alphabet = {"a",
                                  "B",
                                  "é",
                                  "É",
                                  "z",
                                  "Ä",
                                  "ä",
                                  "-",
                                  "_",
                                  "1",
                                  "9",
                                  " ",
                                  "ø",
                                  "ß",
                                  "Ж",
                                  "ж",
                                  "日",
                                  "e",
                                  "E"};
    // A constant seed gives the same names on each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    auto next = [&](std::uint32_t n) {
        // The multiplication is meant to wrap, which is well defined for unsigned integers. The
        // result is taken from the upper half because the low bits of such a generator repeat
        // after short periods.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    QStringList names;
    for (int i = 0; i < 400; ++i) {
        QString name;
        // One to six characters. At least one is needed: an empty stem would give ".jpg", a hidden
        // file that is not listed, and the size check below would fail.
        const std::uint32_t length = 1 + next(6);
        for (std::uint32_t k = 0; k < length; ++k)
            name +=
                alphabet[static_cast<qsizetype>(next(static_cast<std::uint32_t>(alphabet.size())))];
        name += next(2) ? ".jpg" : ".GIF";
        // The comparison is exact, so names that differ in case alone both stay in and exercise
        // the tie rule. Dropping repeats keeps names.size() equal to the number of files on disk,
        // which may be below 400.
        if (!names.contains(name))
            names << name;
    }
    Touch("mixed", names);
    for (const QLocale& locale : {QLocale(QLocale::German, QLocale::Germany),
                                  QLocale(QLocale::Swedish, QLocale::Sweden),
                                  QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale::c()}) {
        SCOPED_TRACE(locale.name().toStdString());
        QCollator collator(locale);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        TPictureList list(locale);
        list.PointListAt(Path("mixed"));
        const QStringList entries = list.Entries();
        ASSERT_EQ(entries.size(), names.size());
        // Checking neighbours is enough for the whole order, given that the collator's comparison
        // is transitive.
        for (qsizetype i = 1; i < entries.size(); ++i) {
            const int c = collator.compare(entries[i - 1], entries[i]);
            // Equality is not accepted: two names the collator finds equal must still differ in
            // their UTF-8 bytes, with the smaller one first.
            EXPECT_TRUE(c < 0 || (c == 0 && entries[i - 1].toUtf8() < entries[i].toUtf8()))
                << entries[i - 1].toStdString() << " before " << entries[i].toStdString();
        }
    }
}

TEST_F(PictureListTest, FirstQueryReadsTheWorkingFolderOfCreation)
{
    Touch("start", {"b.jpg"});
    ASSERT_EQ(::chdir(QFile::encodeName(Path("start")).constData()), 0);
    // Must be created while "start" is the working directory, since that is the folder it
    // remembers. The chdir back to the root before the first query shows that the remembered
    // folder counts and not the current one.
    TPictureList list;
    Touch("start", {"a.gif", "c.png"});  // after creation, before the first query
    ASSERT_EQ(::chdir(QFile::encodeName(fRoot).constData()), 0);
    EXPECT_EQ(list.Folder(), Path("start"));
    // "a.gif" was added after the list was created, so its presence shows that the constructor did
    // not read the folder yet.
    EXPECT_THAT(list.Entries(), ElementsAreArray(QStringList{"a.gif", "b.jpg"}));
    EXPECT_EQ(list.SelectedIndex(), -1);
    EXPECT_EQ(list.SelectedPath(), "");
    EXPECT_EQ(CurrentDir(), Path("start"));  // reading made it the working directory
}

TEST_F(PictureListTest, ManyFilesAreAllListedInOrder)
{
    MakeDir("big");
    QStringList expected;
    for (int i = 0; i < 6000; ++i) {
        // Numbers are padded to five digits, so name order equals number order: 3 gives
        // "P00003.JPG" and 1230 gives "p01230.jpg". The alternating case would split the list in
        // two if sorting took case into account.
        const QString name = QString(i % 2 ? "P%1.JPG" : "p%1.jpg").arg(i, 5, 10, QChar('0'));
        // Two of every ten names are pictures, one even and one odd, hence one in each case: 1200
        // in all. The others get ".txt" appended and must be left out.
        const bool picture = i % 10 == 0 || i % 10 == 3;
        TouchRaw(QFile::encodeName(Path("big/") + (picture ? name : name + ".txt")));
        if (picture)
            expected << name;
    }
    TPictureList list;
    list.PointListAt(Path("big/p01230.jpg"));
    EXPECT_THAT(list.Entries(), ElementsAreArray(expected));
    // Pictures before 1230 come from 123 full tens with two each, so the expected index is 246.
    EXPECT_EQ(list.SelectedIndex(), expected.indexOf("p01230.jpg"));
}

// ---------------------------------------------------------------------------
// Pointing the list at a path

TEST_F(PictureListTest, PointingAtAFileSelectsItInItsFolder)
{
    Touch("d", {"b.JPG", "A.jpg", "c.gif", "d.png"});
    TPictureList list;
    list.PointListAt(Path("d/b.JPG"));
    EXPECT_EQ(list.Folder(), Path("d"));
    // The list is "A.jpg", "b.JPG", "c.gif", with "d.png" left out by the mask, which puts the
    // file at index 1.
    EXPECT_EQ(list.SelectedIndex(), 1);
    EXPECT_EQ(list.SelectedPath(), Path("d/b.JPG"));
    EXPECT_EQ(list.Mask(), TPictureList::DefaultMask());
    EXPECT_EQ(CurrentDir(), Path("d"));
}

TEST_F(PictureListTest, EmptyPathChangesNothing)
{
    Touch("d", {"a.jpg", "b.jpg"});
    TPictureList list;
    list.PointListAt(Path("d/b.jpg"));
    const TSnapshot before = Snap(list);
    list.PointListAt("");
    EXPECT_EQ(Snap(list), before);
}

TEST_F(PictureListTest, SameFolderIsNotReadAgain)
{
    Touch("d", {"a.jpg", "b.jpg"});
    TPictureList list;
    list.PointListAt(Path("d/a.jpg"));
    // Added behind the list's back as a probe: if any of the calls below read the folder again,
    // "new.jpg" would turn up in the entries.
    Touch("d", {"new.jpg"});
    list.PointListAt(Path("d/a.jpg"));  // the selected path itself
    EXPECT_THAT(list.Entries(), ElementsAreArray(QStringList{"a.jpg", "b.jpg"}));
    list.PointListAt(Path("d/b.jpg"));  // another listed file of the same folder
    EXPECT_THAT(list.Entries(), ElementsAreArray(QStringList{"a.jpg", "b.jpg"}));
    EXPECT_EQ(list.SelectedPath(), Path("d/b.jpg"));
    list.PointListAt(Path("d"));  // the folder alone keeps the selection
    EXPECT_EQ(list.SelectedPath(), Path("d/b.jpg"));
    EXPECT_EQ(list.PictureCount(), 2);
}

TEST_F(PictureListTest, PointingAtAFolderSelectsNothing)
{
    Touch("d", {"a.jpg", "b.jpg"});
    Touch("d/sub", {"s.jpg"});
    Touch("d/album.jpg", {"x.bmp", "y.gif"});  // a folder with a picture's name
    Touch("start", {"s0.jpg"});
    struct TCase {
        QString path;
        QString folder;
        QStringList entries;
    };
    // The cases cover a trailing slash, a folder named like a picture, and "..", which must be
    // resolved in the reported folder.
    const std::vector<TCase> cases = {
        {Path("d"), Path("d"), {"a.jpg", "b.jpg"}},
        {Path("d/"), Path("d"), {"a.jpg", "b.jpg"}},
        {Path("d/sub"), Path("d/sub"), {"s.jpg"}},
        {Path("d/album.jpg"), Path("d/album.jpg"), {"x.bmp", "y.gif"}},
        {Path("d/sub/.."), Path("d"), {"a.jpg", "b.jpg"}},
        {"/", "/", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        TPictureList list;
        // Begins with a selection in another folder, so that the index of -1 below proves it was
        // cleared and not merely never set.
        list.PointListAt(Path("start/s0.jpg"));
        list.PointListAt(c.path);
        EXPECT_EQ(list.Folder(), c.folder);
        EXPECT_EQ(list.SelectedIndex(), -1);
        EXPECT_EQ(list.SelectedPath(), "");
        // What lies in the system's root folder depends on the machine, so its entries are not
        // compared.
        if (c.folder != "/") {
            EXPECT_THAT(list.Entries(), ElementsAreArray(c.entries));
        }
        EXPECT_EQ(CurrentDir(), c.folder);
    }
}

TEST_F(PictureListTest, PatternReplacesTheMaskAndRereads)
{
    Touch("d", {"a.jpg", "b.png"});
    TPictureList list;
    list.PointListAt(Path("d/a.jpg"));
    // Created after the first read; its appearance below proves that a new pattern reads the
    // folder again even though the folder is the same.
    Touch("d", {"c.png"});
    list.PointListAt(Path("d/*.PNG"));
    EXPECT_EQ(list.Mask(), "*.PNG");
    EXPECT_THAT(list.Entries(), ElementsAreArray(QStringList{"b.png", "c.png"}));
    EXPECT_EQ(list.SelectedIndex(), -1);
    // The mask stays for the next folder.
    Touch("e", {"x.jpg", "y.png"});
    list.PointListAt(Path("e"));
    EXPECT_THAT(list.Entries(), ElementsAreArray(QStringList{"y.png"}));
}

TEST_F(PictureListTest, MissingFolderLeavesTheListUnchanged)
{
    Touch("d", {"a.jpg", "b.jpg", "file.jpg"});
    struct TCase {
        QString path;
        int error;
    };
    const std::vector<TCase> cases = {
        {"/no-such-folder-for-moravel/a.jpg", ENOENT},
        {Path("missing/a.jpg"), ENOENT},
        {Path("missing/*.jpg"), ENOENT},
        {Path("d/missing"), ENOENT},  // neither a file nor a subfolder
        {Path("d/B.JPG"), ENOENT},    // names compare exactly: b.jpg is not B.JPG
        {Path("d/file.jpg/x.jpg"), ENOTDIR},
        {"missing-relative/a.jpg", ENOENT},
    };
    // One list goes through all the cases, so anything a failed call left behind would also show
    // in the cases after it.
    TPictureList list;
    list.PointListAt(Path("d/b.jpg"));
    const TSnapshot before = Snap(list);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        try {
            // The call must throw. ADD_FAILURE records a missing error without ending the test, so
            // the remaining cases still run.
            list.PointListAt(c.path);
            ADD_FAILURE() << "no error";
        } catch (const EOSError& e) {
            EXPECT_EQ(e.ErrorCode(), c.error);
            EXPECT_THAT(e.what(), HasSubstr(std::strerror(c.error)));
        }
        // The snapshot holds the working directory as well, so a failed attempt must not leave the
        // process in a folder it entered on the way. The relative case depends on that too, as it
        // is resolved from there.
        EXPECT_EQ(Snap(list), before);
    }
}

TEST_F(PictureListTest, FileOutsideThePatternsCollapsesTheList)
{
    Touch("d", {"a.jpg", "b.jpg", "e.png"});
    Touch("other", {"x.jpg", "y.jpg"});
    TPictureList list;
    list.PointListAt(Path("d/a.jpg"));
    list.PointListAt(Path("d/e.png"));
    EXPECT_EQ(list.Mask(), "e.png");
    EXPECT_THAT(list.Entries(), ElementsAreArray(QStringList{"e.png"}));
    EXPECT_EQ(list.SelectedPath(), Path("d/e.png"));

    // It stays collapsed: the next file becomes the mask in turn.
    list.PointListAt(Path("other/x.jpg"));
    EXPECT_EQ(list.Mask(), "x.jpg");
    EXPECT_THAT(list.Entries(), ElementsAreArray(QStringList{"x.jpg"}));
    EXPECT_EQ(list.SelectedPath(), Path("other/x.jpg"));
    // With a single entry a looping step lands on the same picture and still counts as a step.
    EXPECT_TRUE(list.StepNext(true));
    EXPECT_EQ(list.SelectedIndex(), 0);

    // And a folder alone is read with that one name.
    list.PointListAt(Path("d"));
    // The mask is still "x.jpg", and "d" has no file of that name.
    EXPECT_EQ(list.PictureCount(), 0);
}

TEST_F(PictureListTest, FileCreatedAfterTheReadCollapsesTheList)
{
    Touch("d", {"a.jpg", "b.jpg"});
    TPictureList list;
    list.PointListAt(Path("d/a.jpg"));
    Touch("d", {"new.jpg"});
    list.PointListAt(Path("d/new.jpg"));
    // "new.jpg" would fit the default patterns, but the list was read before it existed. An
    // unlisted file becomes the mask, and the list shrinks to it instead of growing by one.
    EXPECT_EQ(list.Mask(), "new.jpg");
    EXPECT_THAT(list.Entries(), ElementsAreArray(QStringList{"new.jpg"}));
    EXPECT_EQ(list.SelectedIndex(), 0);
}

TEST_F(PictureListTest, CollapsedNameIsOnePatternEvenWithASemicolon)
{
    // The two extra files are bait: split at the semicolon, the name would give the patterns "a"
    // and "b.png" and list these two instead of the file asked for.
    Touch("d", {"a;b.png", "a", "b.png"});
    TPictureList list;
    list.PointListAt(Path("d/a;b.png"));
    EXPECT_THAT(list.Entries(), ElementsAreArray(QStringList{"a;b.png"}));
    EXPECT_EQ(list.SelectedPath(), Path("d/a;b.png"));
}

TEST_F(PictureListTest, ExactNameWinsOverCaseTwin)
{
    Touch("d", {"a.jpg", "A.jpg", "x.png", "X.PNG"});
    TPictureList list;
    // "A.jpg" comes up twice so that the selection has to move between the twins in both
    // directions. The first three names fit the default mask; "x.png" then collapses the list.
    for (const QString name : {"A.jpg", "a.jpg", "A.jpg", "x.png", "X.PNG"}) {
        list.PointListAt(Path("d/") + name);
        EXPECT_EQ(list.SelectedPath(), Path("d/") + name);
    }
    // The collapsed mask matches both case twins; the named one is selected.
    EXPECT_THAT(list.Entries(), ElementsAreArray(QStringList{"X.PNG", "x.png"}));
}

TEST_F(PictureListTest, RelativePathsCountFromTheWorkingDirectory)
{
    // The empty folder name stands for the root, which already exists, so the mkdir inside Touch
    // fails without effect.
    Touch("", {"top.jpg"});
    Touch("sub", {"pic.jpg", "other.jpg"});
    ASSERT_EQ(::symlink("sub", QFile::encodeName(Path("link")).constData()), 0);
    TPictureList list;
    // The order of the calls below matters: each one moves the working directory, and the next
    // relative path is resolved from there.
    list.PointListAt("top.jpg");
    EXPECT_EQ(list.SelectedPath(), Path("top.jpg"));
    list.PointListAt("sub/pic.jpg");
    EXPECT_EQ(list.SelectedPath(), Path("sub/pic.jpg"));
    // The working directory is now sub: a bare name resolves there.
    list.PointListAt("other.jpg");
    EXPECT_EQ(list.SelectedPath(), Path("sub/other.jpg"));
    list.PointListAt("../top.jpg");
    EXPECT_EQ(list.SelectedPath(), Path("top.jpg"));
    // A folder reached through a link is spelled as the system reports it.
    list.PointListAt("link/pic.jpg");
    EXPECT_EQ(list.Folder(), Path("sub"));
    EXPECT_EQ(list.SelectedPath(), Path("sub/pic.jpg"));
}

// ---------------------------------------------------------------------------
// Steps

TEST_F(PictureListTest, StepsFollowTheLoopingRules)
{
    enum class TOp { Next, Previous, First, Last };
    // A from of -1 means that nothing is selected at the start, shows is the result expected from
    // the step, and to is the index expected afterwards. From 2 of three, Next with looping gives
    // true and 0; without looping it gives false and stays at 2.
    struct TCase {
        const char* folder;
        int from;
        TOp op;
        bool loop;
        bool shows;
        int to;
    };
    // "d" holds three pictures, "one" a single one, "none" none.
    const std::vector<TCase> cases = {
        {"d", -1, TOp::Next, false, true, 0},
        {"d", 0, TOp::Next, false, true, 1},
        {"d", 2, TOp::Next, false, false, 2},
        {"d", 2, TOp::Next, true, true, 0},
        {"d", 1, TOp::Previous, false, true, 0},
        {"d", 0, TOp::Previous, false, false, 0},
        {"d", 0, TOp::Previous, true, true, 2},
        {"d", -1, TOp::Previous, true, true, 2},
        {"d", -1, TOp::Previous, false, false, -1},
        {"d", 1, TOp::First, false, true, 0},
        {"d", 0, TOp::First, false, true, 0},
        {"d", -1, TOp::Last, false, true, 2},
        {"d", 2, TOp::Last, false, true, 2},
        // One picture loops onto itself, and shows it again.
        {"one", 0, TOp::Next, true, true, 0},
        {"one", 0, TOp::Previous, true, true, 0},
        {"one", 0, TOp::Next, false, false, 0},
        {"one", 0, TOp::Previous, false, false, 0},
        {"one", -1, TOp::Next, false, true, 0},
        {"none", -1, TOp::Next, true, false, -1},
        {"none", -1, TOp::Previous, true, false, -1},
    };
    Touch("d", {"a.jpg", "b.jpg", "c.jpg"});
    Touch("one", {"a.jpg"});
    Touch("none", {"not-a-picture.txt"});
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.folder << " from " << c.from << " op " << int(c.op)
                                        << " loop " << c.loop);
        TPictureList list;
        list.PointListAt(Path(c.folder));
        // Pointing at a folder leaves nothing selected, which is already the starting state for
        // -1.
        if (c.from >= 0)
            list.SelectIndex(c.from);
        // What a step would select, asked before it; -1 when it would do nothing.
        const int expectedIndex = c.shows ? c.to : -1;
        bool shows = false;
        switch (c.op) {
        case TOp::Next:
            // Asked before the step, and must not move the selection itself: the step right after
            // it still has to start from the original index. The test thus ties the query and the
            // step to the same answer.
            EXPECT_EQ(list.NextIndex(c.loop), expectedIndex);
            shows = list.StepNext(c.loop);
            break;
        case TOp::Previous:
            EXPECT_EQ(list.PreviousIndex(c.loop), expectedIndex);
            shows = list.StepPrevious(c.loop);
            break;
        case TOp::First:
            shows = list.StepFirst();
            break;
        case TOp::Last:
            shows = list.StepLast();
            break;
        }
        EXPECT_EQ(shows, c.shows);
        EXPECT_EQ(list.SelectedIndex(), c.to);
    }
}

TEST_F(PictureListTest, StepsOnAnEmptyListDoNothing)
{
    Touch("empty", {"not-a-picture.txt"});
    TPictureList list;
    list.PointListAt(Path("empty"));
    // Looping must not help here: with no entries there is nothing to wrap round to.
    for (const bool loop : {false, true}) {
        EXPECT_FALSE(list.StepNext(loop));
        EXPECT_FALSE(list.StepPrevious(loop));
    }
    EXPECT_FALSE(list.StepFirst());
    EXPECT_FALSE(list.StepLast());
    EXPECT_EQ(list.SelectedIndex(), -1);
    EXPECT_EQ(list.SelectedPath(), "");
}

TEST_F(PictureListTest, SelectIndexOutsideTheListSelectsNothing)
{
    Touch("d", {"a.jpg", "b.jpg"});
    TPictureList list;
    list.PointListAt(Path("d/b.jpg"));
    // Two entries have the indices 0 and 1, so 2 is the first one past the end. The selection on
    // "b.jpg" is cleared, not kept or moved to the nearest entry.
    list.SelectIndex(2);
    EXPECT_EQ(list.SelectedIndex(), -1);
    list.SelectIndex(0);
    EXPECT_EQ(list.SelectedPath(), Path("d/a.jpg"));
    // Any negative index acts like -1, and the path of an empty selection is an empty string.
    list.SelectIndex(-5);
    EXPECT_EQ(list.SelectedPath(), "");
}
