// The settings store over an INI file: reading without creating, values that
// are not plain text, committing in order, files that cannot be read or
// written, and hostile files that must neither hang nor crash the read.
#include "options/RegistryStore.h"

#include "SettingsHome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

using namespace moravel;
using moravel::test::TSettingsHome;

namespace {

// The text ReadValue gives for `name`, or the error it throws.
std::string ReadOrError(const TRegistryStore& store, const QString& name)
{
    // The prefix keeps the two outcomes apart, so one string comparison covers both: a stored 5
    // gives "text:5" and a list gives "error:Invalid data type for 'ImageTime'". Only
    // ERegistryException is turned into text; an exception of another kind passes through and
    // fails the test.
    try {
        return "text:" + store.ReadValue(name).toStdString();
    } catch (const ERegistryException& e) {
        return std::string("error:") + e.what();
    }
}

TEST(RegistryStoreTest, PathHonoursXdgConfigHomeAndFallsBackToHomeConfig)
{
    TSettingsHome home;
    // The temporary folder's path is absolute, so it is taken over as it stands and only the
    // folder and file names are added.
    EXPECT_EQ(TRegistryStore::SettingsPath(), home.Home() + "/Tarnwick/Moravel.conf");
    // An empty value and a relative path both count as if the variable were not set. SettingsPath
    // must look at the environment at each call, since the value changes here within one process.
    for (const char* ignored : {"", "relative/dir"}) {
        qputenv("XDG_CONFIG_HOME", ignored);
        // Only the path text is compared and nothing is opened, although it now points into the
        // real home folder. The destructor of TSettingsHome puts the variable back afterwards.
        EXPECT_EQ(TRegistryStore::SettingsPath(),
                  QDir::homePath() + "/.config/Tarnwick/Moravel.conf")
            << ignored;
    }
}

TEST(RegistryStoreTest, ReadingAMissingFileGivesEmptyTextAndCreatesNothing)
{
    TSettingsHome home;
    TRegistryStore store;
    EXPECT_EQ(store.ReadValue("ImageTime"), "");
    // Looking for the folder covers the file as well, because the file lies inside it. A read that
    // made the folder on its way would fail here.
    EXPECT_FALSE(QFileInfo::exists(home.Folder()));
}

TEST(RegistryStoreTest, ReadGivesPlainTextAndRefusesListsAndTypedValues)
{
    // `expected` has the form ReadOrError returns, so a case can ask for a text or for an error.
    struct Case {
        const char* file;
        std::string expected;
    };
    // A comma outside quotes splits an INI value into a list, so 1, 2 is refused while the quoted
    // "a, b" stays one text. A missing name and an empty value both read as empty text: callers
    // cannot tell the two apart through ReadValue. The typed @ forms are refused rather than
    // converted.
    const Case cases[] = {
        {"[General]\nImageTime=5\n", "text:5"},
        {"ImageTime=7\n", "text:7"},  // no section header: still top level
        {"[General]\nImageTime=\n", "text:"},
        {"[General]\nImageTime=\" \"\n", "text: "},
        {"[General]\nImageTime=\"a, b\"\n", "text:a, b"},
        {"[General]\nOther=5\n", "text:"},
        {"[Other]\nImageTime=5\n", "text:"},         // not top level
        {"[General]\nImageTime=a\\0b\n", "text:a"},  // cut at the first zero
        {"[General]\nImageTime=1, 2\n", "error:Invalid data type for 'ImageTime'"},
        {"[General]\nImageTime=@ByteArray(12)\n", "error:Invalid data type for 'ImageTime'"},
        {"[General]\nImageTime=@Rect(1 2 3 4)\n", "error:Invalid data type for 'ImageTime'"},
        {"[General]\nImageTime=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n",
         "error:Invalid data type for 'ImageTime'"},
    };
    for (const Case& c : cases) {
        // A new home for each case, so that no value of the case before can be read.
        TSettingsHome home;
        home.Write(c.file);
        TRegistryStore store;
        EXPECT_EQ(ReadOrError(store, "ImageTime"), c.expected) << c.file;
    }
}

TEST(RegistryStoreTest, CommitCreatesFolderAndFileAndKeepsOtherValues)
{
    TSettingsHome home;
    TRegistryStore store;
    store.QueueValue("ImageTime", "3");
    // TSettingsHome makes only the temporary root, so this commit has to create the settings
    // folder as well as the file.
    EXPECT_TRUE(store.CommitValues());
    EXPECT_EQ(store.ReadValue("ImageTime"), "3");

    // Texts the INI syntax treats specially come back unchanged.
    const QString texts[] = {"a, b", "@Rect(1 2 3 4)", " x", "\"q\"", "semi;colon", "Łódź", "-1"};
    // Unescaped, "a, b" would come back as a list and "@Rect(1 2 3 4)" as a rectangle, and
    // ReadValue refuses both. A blank at the start would be lost. So the writer must quote or
    // escape such texts.
    for (const QString& text : texts) {
        store.QueueValue("Fontname", text);
        EXPECT_TRUE(store.CommitValues());
        EXPECT_EQ(store.ReadValue("Fontname"), text);
    }
    // The seven commits above queued nothing but Fontname. ImageTime survives them only if a
    // commit carries over what the file already holds.
    EXPECT_EQ(store.ReadValue("ImageTime"), "3");
}

TEST(RegistryStoreTest, CommitWritesQueuedPairsInOrderOnce)
{
    TSettingsHome home;
    TRegistryStore store;
    store.QueueValue("AutoLoop", "1");
    // The same name is queued twice, 1 and then 0, and the later pair has to win. Writing the
    // pairs in another order, or keeping the first one for a name, would leave 1.
    store.QueueValue("AutoLoop", "0");
    store.QueueValue("BGColor", "-16777201");
    EXPECT_TRUE(store.CommitValues());
    EXPECT_EQ(store.ReadValue("AutoLoop"), "0");
    EXPECT_EQ(store.ReadValue("BGColor"), "-16777201");

    // The queue is empty after a commit: an outside change is not undone.
    QSettings(home.File(), QSettings::IniFormat).setValue("AutoLoop", "1");
    // The QSettings temporary has ended with its statement and so has written its 1 to disk. A
    // queue still holding the AutoLoop pairs would put 0 back here. A commit with nothing queued
    // still reports success.
    EXPECT_TRUE(store.CommitValues());
    EXPECT_EQ(store.ReadValue("AutoLoop"), "1");
}

TEST(RegistryStoreTest, CommitIsFalseAndWritesNothingWhenTheFolderCannotBeMade)
{
    {  // a plain file stands where the folder should be
        TSettingsHome home;
        QFile blocker(home.Folder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TRegistryStore store;
        store.QueueValue("ImageTime", "3");
        // A place that cannot be used gives false. ERegistryException is kept for a write that was
        // begun and failed, so callers have two kinds of failure to handle.
        EXPECT_FALSE(store.CommitValues());
        // The blocking file must be neither replaced by a folder nor written to, hence the check
        // of its type and of its size.
        EXPECT_TRUE(QFileInfo(home.Folder()).isFile());
        EXPECT_EQ(QFileInfo(home.Folder()).size(), 0);
    }
}

TEST(RegistryStoreTest, CommitIsFalseAndWritesNothingWithoutWritePermission)
{
    // Permission bits do not hold back an effective user id of 0, so the three blocks below would
    // see their commits succeed.
    if (moravel::test::IgnoresPermissions())
        GTEST_SKIP() << "running as root: permission cases left out";
    {  // the folder cannot be created
        TSettingsHome home;
        // Read and execute rights still let the path be searched but allow no new entry. The
        // destructor of TSettingsHome gives the write right back, without which the temporary
        // folder could not be emptied.
        ASSERT_TRUE(QFile::setPermissions(home.Home(), QFile::ReadOwner | QFile::ExeOwner));
        TRegistryStore store;
        store.QueueValue("ImageTime", "3");
        EXPECT_FALSE(store.CommitValues());
        EXPECT_FALSE(QFileInfo::exists(home.Folder()));
    }
    {  // the folder exists but takes no new file
        TSettingsHome home;
        ASSERT_TRUE(QDir().mkpath(home.Folder()));
        ASSERT_TRUE(QFile::setPermissions(home.Folder(), QFile::ReadOwner | QFile::ExeOwner));
        TRegistryStore store;
        store.QueueValue("ImageTime", "3");
        EXPECT_FALSE(store.CommitValues());
        EXPECT_FALSE(QFileInfo::exists(home.File()));
    }
    {  // a read-only file
        TSettingsHome home;
        home.Write("[General]\nImageTime=5\n");
        // The folder itself stays writable, and a rename onto a read-only file needs only the
        // folder's permission. A store that puts a new file in place by renaming must therefore
        // look at the file's own permission to refuse here.
        ASSERT_TRUE(QFile::setPermissions(home.File(), QFile::ReadOwner));
        TRegistryStore store;
        store.QueueValue("ImageTime", "3");
        EXPECT_FALSE(store.CommitValues());
        // The refused commit leaves the old value readable; the queued 3 must not show through.
        EXPECT_EQ(store.ReadValue("ImageTime"), "5");
    }
}

// Makes every write past `bytes` fail (EFBIG), for root too; restores the
// limit and the signal's handling afterwards.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes)
    {
        // By default SIGXFSZ ends the process. Ignored, it lets the write return EFBIG as an
        // ordinary error, so this has to happen before the limit is lowered.
        fOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &fOld);
        rlimit limit = fOld;
        // Only the soft limit goes down. The hard limit stays as it was, which lets the destructor
        // raise the soft one again without special rights.
        limit.rlim_cur = bytes;
        fSet = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~TFileSizeLimit()
    {
        // The reverse of the constructor's order: the limit is lifted first, so no write can meet
        // the limit with the old signal handling back in place.
        setrlimit(RLIMIT_FSIZE, &fOld);
        std::signal(SIGXFSZ, fOldHandler);
    }
    // A copy would restore the limit a second time, at the end of its own life, perhaps while
    // another object still needs it.
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
    // Lets a test make sure the limit is in force; without it the write would succeed and the test
    // would blame the store.
    bool Set() const { return fSet; }

private:
    rlimit fOld{};
    void (*fOldHandler)(int) = nullptr;
    bool fSet = false;
};

TEST(RegistryStoreTest, AWriteThatFailsNamesThePairAndLeavesTheOldFileWhole)
{
    // A well-formed and a malformed old file: both stay as they were.
    const QByteArray olds[] = {"[General]\nImageTime=5\n", "[General\nImageTime=5\n\"\n"};
    for (const QByteArray& old : olds) {
        TSettingsHome home;
        home.Write(old);
        TRegistryStore store;
        store.QueueValue("TransitionType", "4");
        // The old size is the limit, so a larger file cannot be written. The first text has 22
        // bytes and grows by the 17 of "TransitionType=4" with its line end, to 39. The malformed
        // one has 23, and the new pair under its header alone takes 27. Reading is not affected by
        // the limit.
        const TFileSizeLimit limit(static_cast<rlim_t>(old.size()));
        ASSERT_TRUE(limit.Set());
        try {
            store.CommitValues();
            ADD_FAILURE() << "no error for " << old.toStdString();
        } catch (const ERegistryException& e) {
            EXPECT_STREQ(e.what(), "Failed to set data for 'TransitionType'");
        }
        // Bytes are compared, not values, so a rewrite with the same meaning would be noticed too.
        // It also shows that the failed write went to another file than the old one.
        EXPECT_EQ(home.Content(), old);
    }
}

TEST(RegistryStoreTest, HostileFilesNeitherHangNorCrash)
{
    using Clock = std::chrono::steady_clock;
    // A folder, a FIFO, an oversized file: not read, and not rewritten.
    const auto start = Clock::now();
    {
        TSettingsHome home;
        // Makes a folder under the file's own name. Reading gives empty text and committing gives
        // false; neither may throw or remove the folder.
        ASSERT_TRUE(QDir().mkpath(home.File()));
        TRegistryStore store;
        EXPECT_EQ(store.ReadValue("ImageTime"), "");
        store.QueueValue("ImageTime", "3");
        EXPECT_FALSE(store.CommitValues());
        EXPECT_TRUE(QFileInfo(home.File()).isDir());
    }
    {
        TSettingsHome home;
        ASSERT_TRUE(QDir().mkpath(home.Folder()));
        // Opening a FIFO for reading normally waits until a writer opens it, and none ever does
        // here. The store has to find out what it faces before it can block on it.
        ASSERT_EQ(mkfifo(QFile::encodeName(home.File()).constData(), 0600), 0);
        TRegistryStore store;
        EXPECT_EQ(store.ReadValue("ImageTime"), "");
        store.QueueValue("ImageTime", "3");
        EXPECT_FALSE(store.CommitValues());
    }
    {
        TSettingsHome home;
        QByteArray big = "[General]\nImageTime=5\n";
        // The valid start is 22 bytes long, so the file ends 22 bytes past the limit. Although
        // ImageTime=5 stands at the very front, nothing of it is read: the size decides before the
        // content does.
        big.append(TRegistryStore::kMaxFileSize, 'x');
        home.Write(big);
        TRegistryStore store;
        EXPECT_EQ(store.ReadValue("ImageTime"), "");
        store.QueueValue("ImageTime", "3");
        // Content that was not read cannot be carried over into a new file, so the commit refuses
        // instead of replacing it.
        EXPECT_FALSE(store.CommitValues());
        EXPECT_EQ(home.Content().size(), big.size());
    }
    // One bound for the three blocks together, far above what they need even on a slow machine.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST(RegistryStoreTest, GarbageFilesReadAsMissingValuesAndTakeNewOnes)
{
    QByteArray binary;
    // 7919 is odd, so the low byte runs through all 256 values before it repeats. The 4096 bytes
    // hold each value 16 times, and they are the same in every run.
    for (int i = 0; i < 4096; ++i)
        binary.append(static_cast<char>((i * 7919) & 0xFF));
    // The two files of exactly kMaxFileSize are still accepted, since the limit itself is allowed.
    // The commas make one value that splits into a very long list.
    const QByteArray files[] = {
        binary,
        "[[[[\n=====\n\\\\\\\n[General\nImageTime\n\"unclosed\n@Variant(\n",
        QByteArray(TRegistryStore::kMaxFileSize, '['),
        QByteArray(TRegistryStore::kMaxFileSize, '\n'),
        QByteArray(TRegistryStore::kMaxFileSize / 4, ',').prepend("ImageTime="),
    };
    for (const QByteArray& file : files) {
        TSettingsHome home;
        home.Write(file);
        TRegistryStore store;
        // TransitionSpeed stands in none of these files, so the read must give empty text: a file
        // that cannot be parsed properly is no error for ReadValue.
        const std::string read = ReadOrError(store, "TransitionSpeed");
        EXPECT_EQ(read, "text:") << file.left(40).toStdString();
        store.QueueValue("TransitionSpeed", "300");
        // Unlike an oversized file or a folder, malformed content does not block a commit. The new
        // value is written and can be read back at once.
        EXPECT_TRUE(store.CommitValues()) << file.left(40).toStdString();
        EXPECT_EQ(store.ReadValue("TransitionSpeed"), "300") << file.left(40).toStdString();
    }
}

// The bytes QSettings itself writes for `values`, through a file of a name
// never used before (QSettings keeps the files it has read).
QByteArray QSettingsText(const QString& folder, const QMap<QString, QVariant>& values)
{
    static int files = 0;
    const QString path = folder + QStringLiteral("/written%1.conf").arg(++files);
    {
        // QSettings writes its changes at the latest when it is destroyed. The inner block ends it
        // before the file is opened below; otherwise the file could be missing or incomplete.
        QSettings settings(path, QSettings::IniFormat);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            settings.setValue(it.key(), it.value());
    }
    QFile file(path);
    // The fallback text matches no INI output, so a file that could not be opened shows up as a
    // difference with its cause in the message.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(not written)");
}

TEST(RegistryStoreTest, TheStoresIniTextIsByteForByteWhatQSettingsWrites)
{
    QTemporaryDir dir;
    // A fixed seed gives the same 400 rounds each time. The generator's sequence is laid down by
    // the C++ standard, while the results of the library's distributions are not, so the numbers
    // below come from a plain remainder.
    std::mt19937 random(20240611);
    // Gives 0 to n - 1; n must be at least 1.
    const auto pick = [&random](int n) {
        return static_cast<int>(random() % static_cast<unsigned>(n));
    };
    // Characters that each take another path through the escaping.
    const QString alphabet = QStringLiteral("aF09 ;,=\"\\@()xXgG-_.~%/") + QChar(0) + QChar(1) +
                             QChar(9) + QChar(10) + QChar(13) + QChar(0x1F) + QChar(0x7F) +
                             QChar(0x80) + QChar(0xE9) + QChar(0xFF) + QChar(0x141) +
                             QChar(0x20AC) + QChar(0x4E2D) + QChar(0xD83D) + QChar(0xDE00);
    const auto text = [&](int longest) {
        QString t;
        for (int i = pick(longest + 1); i > 0; --i) {
            // The last character of the alphabet, the second half of the surrogate pair, is left
            // out of the choice. It is added only behind its first half, so no text holds a lone
            // half. Such a pair counts as one pick but adds two units, so a text can be longer
            // than `longest`.
            const QChar c = alphabet[pick(static_cast<int>(alphabet.size()) - 1)];
            t += c;
            if (c == QChar(0xD83D))  // a whole surrogate pair
                t += QChar(0xDE00);
        }
        return t;
    };
    const auto key = [&] {
        static const char* const parts[] = {"ImageTime",
                                            "a",
                                            "B",
                                            "a b",
                                            "x~",
                                            "aA",
                                            "Łódź",
                                            "中",
                                            "k%20",
                                            "general",
                                            "General",
                                            "Sec"};
        // One to three parts joined by slashes, which QSettings takes as groups. "General" is the
        // delicate one: as a real group it has to be kept apart from the [General] section that
        // holds the top-level names.
        QString k = QString::fromUtf8(parts[pick(std::size(parts))]);
        for (int depth = pick(3); depth > 0; --depth)
            k += u'/' + QString::fromUtf8(parts[pick(std::size(parts))]);
        return k;
    };
    const auto value = [&]() -> QVariant {
        // Twelve equal chances: 0 to 10 pick the typed values, and 11 falls to the default, a
        // plain text.
        switch (pick(12)) {
        case 0: {
            QByteArray bytes;
            for (int i = pick(12); i > 0; --i)
                bytes += static_cast<char>(pick(256));
            return bytes;
        }
        case 1:
            return pick(100000) - 50000;
        case 2:
            // Most sevenths have no exact binary form, so the digits written for a number must
            // match too.
            return pick(1000) / 7.0;
        case 3:
            return pick(2) == 0;
        case 4:
            return QStringList{text(6), text(6), text(3)};
        case 5:
            // Lists of no, one, two and three items are tried in these cases. With no comma in it,
            // a one-item list looks much like a plain text in the file, so list length matters to
            // the writer.
            return QStringList{};
        case 6:
            return QVariantList{text(4)};
        case 7:
            return QVariantList{text(4), pick(10)};
        case 8:
            return QRect(pick(9) - 4, pick(9), pick(50), pick(50));
        case 9:
            return pick(2) ? QVariant(QSize(pick(9), pick(9)))
                           : QVariant(QPoint(-pick(9), pick(9)));
        case 10:
            return pick(2) ? QVariant() : QVariant(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)));
        default:
            return text(12);
        }
    };
    for (int round = 0; round < 400; ++round) {
        QMap<QString, QVariant> values;
        // One to eight insertions. A key drawn twice replaces the earlier value, so the map can
        // end up smaller.
        for (int i = 1 + pick(8); i > 0; --i)
            values.insert(key(), value());
        const QByteArray expected = QSettingsText(dir.path(), values);
        // Stopping at the first differing round keeps the output to one example; the round number
        // is enough to find it again because the sequence is fixed.
        ASSERT_EQ(IniText(values), expected) << "round " << round << ":\n"
                                             << expected.toStdString();
    }
}

TEST(RegistryStoreTest, ACommitThatWouldOutgrowTheReadersLimitIsRefused)
{
    TSettingsHome home;
    TRegistryStore store;
    store.QueueValue("ImageTime", "5");
    ASSERT_TRUE(store.CommitValues());
    const QByteArray header = "[General]\nFontname=";
    // "Fontname=<n bytes>\n" after "ImageTime=5\n": the file at the limit is
    // written, and read back.
    const qsizetype room = TRegistryStore::kMaxFileSize - header.size() - 1 - 12;
    store.QueueValue("Fontname", QString(room, u'a'));
    ASSERT_TRUE(store.CommitValues());
    EXPECT_EQ(QFileInfo(home.File()).size(), TRegistryStore::kMaxFileSize);
    EXPECT_EQ(store.ReadValue("Fontname").size(), room);
    const QByteArray atLimit = home.Content();

    // One byte more, or a small value whose escapes triple it: refused, with
    // the file as it was.
    for (const QString& text : {QString(room + 1, u'a'), QString(400 * 1024, QChar(1))}) {
        // The second text has 409600 characters, each written as the three bytes \x1, which makes
        // 1228800 bytes and passes 1 MiB. The check must therefore count the encoded bytes, not
        // the length of the text.
        store.QueueValue("Fontname", text);
        // This small pair would fit by itself. It must be dropped with the large one, because a
        // commit writes the whole queue or nothing; the read below still finds 5.
        store.QueueValue("ImageTime", "6");
        try {
            store.CommitValues();
            ADD_FAILURE() << "written: " << text.size();
        } catch (const ERegistryException& e) {
            EXPECT_STREQ(e.what(), "Failed to set data for 'Fontname'");
        }
        // Compared with == inside EXPECT_TRUE so that a failure does not print a megabyte of text
        // twice.
        EXPECT_TRUE(home.Content() == atLimit);
        EXPECT_EQ(store.ReadValue("ImageTime"), "5");
    }
}

TEST(RegistryStoreTest, UnusableFilesAreSetAsideAndUsableOnesLeftAlone)
{
    QByteArray controls = "[General]\nFontname=";
    // The file has about 600 KiB and is within the limit as it stands. Each control byte would be
    // written back as \x2, three bytes, so the value alone would grow to 1843200 bytes.
    controls += QByteArray(600 * 1024, '\x02') + "\n";
    struct Case {
        QByteArray content;
        const char* reason;  // null: the file is used as it is
    };
    // An empty file and one with only a comment or blank lines count as usable. The limit is
    // inclusive: kMaxFileSize line ends pass, one more does not. A line without an equals sign
    // makes the whole file unusable.
    const Case cases[] = {
        {"[General]\nImageTime=5\n", nullptr},
        {"", nullptr},
        {"; only a comment\n\n", nullptr},
        {QByteArray(TRegistryStore::kMaxFileSize, '\n'), nullptr},
        {QByteArray(TRegistryStore::kMaxFileSize + 1, '\n'), "it is larger than 1 MiB"},
        {"[General\nImageTime=5\n", "it is not an INI file"},
        {"ImageTime\n", "it is not an INI file"},
        {controls, "saved again it would be larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        TSettingsHome home;
        home.Write(c.content);
        TRegistryStore store;
        // The returned text doubles as the result: empty means that nothing was moved, otherwise
        // it is the message for the user.
        const QString message = store.SetAsideUnusableFile();
        const std::string what = c.content.left(24).toStdString();
        if (!c.reason) {
            EXPECT_EQ(message, "") << what;
            EXPECT_TRUE(home.Content() == c.content) << what;
            EXPECT_FALSE(QFileInfo::exists(home.File() + ".bak")) << what;
            continue;
        }
        EXPECT_TRUE(message.contains(QString::fromLatin1(c.reason))) << message.toStdString();
        EXPECT_TRUE(message.contains(home.File() + ".bak")) << message.toStdString();
        // The file is moved, not copied, so the next read starts with no file at all and finds no
        // value.
        EXPECT_FALSE(QFileInfo::exists(home.File())) << what;
        QFile backup(home.File() + ".bak");
        ASSERT_TRUE(backup.open(QIODevice::ReadOnly)) << what;
        EXPECT_TRUE(backup.readAll() == c.content) << what;
        EXPECT_EQ(store.ReadValue("ImageTime"), "") << what;
    }
}

TEST(RegistryStoreTest, PresentMeansSortingAfterOneSpace)
{
    struct Case {
        QString text;
        bool present;
    };
    // A text is present when it sorts after a single space, compared character by character.
    // "\x1f" sorts before the space, so "abc" behind it does not help; two spaces are longer than
    // one and so count. That literal is split because the hex escape would otherwise swallow the
    // letters a, b and c.
    const Case cases[] = {
        {"", false},
        {" ", false},
        {"\t", false},
        {"\x1f"
         "abc",
         false},
        {"  ", true},
        {" x", true},
        {"!", true},
        {"0", true},
        {"abc", true},
        {QString::fromUtf8("é"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPresent(c.text), c.present) << c.text.toStdString();
}

}  // namespace

namespace {

const char* const kNames[] = {"ImageTime",
                              "TransitionType",
                              "TransitionSpeed",
                              "BGColor",
                              "AutoLoop",
                              "AutoRotate",
                              "EXIFBackground",
                              "Fontname",
                              "Fontsize",
                              "Fontcolor",
                              "Fontbold",
                              "Fontitalic"};

// Writes all twelve names with `prefix` + round, one commit per round, for
// `rounds` rounds (forever when 0); ends the process. When `committedFd` is
// given, one byte goes there after the first commit.
[[noreturn]] void WriterProcess(const std::string& prefix, int rounds, int committedFd = -1)
{
    TRegistryStore store;
    // With `rounds` at 0 the loop never ends by itself, and the process has to be killed. All
    // twelve names get the same text in a round, so a file mixing two rounds can be recognised.
    for (int round = 1; rounds == 0 || round <= rounds; ++round) {
        const QString text = QString::fromStdString(prefix) + QString::number(round);
        for (const char* name : kNames)
            store.QueueValue(QLatin1String(name), text);
        try {
            store.CommitValues();
        } catch (...) {
            // _exit leaves the forked copy without running exit handlers or flushing output
            // buffers inherited from the test process. The exit codes tell the causes apart: 2 for
            // an exception from the commit, 3 for a failed write to the pipe.
            _exit(2);
        }
        if (round == 1 && committedFd >= 0 && ::write(committedFd, "c", 1) != 1)
            _exit(3);
    }
    _exit(0);
}

// The twelve values of a copy of the settings file (a fresh path each time,
// so no cached read stands in for the file), or an error text.
std::map<std::string, std::string> ValuesOfCopy(const TSettingsHome& home, int copy)
{
    const QString path = home.Home() + QStringLiteral("/copy%1.conf").arg(copy);
    // QFile::copy refuses to overwrite, so an older copy of that number must go first. The copies
    // lie in the home folder and not in the settings folder, where FolderEntries would count them.
    QFile::remove(path);
    QFile::copy(home.File(), path);
    const QSettings settings(path, QSettings::IniFormat);
    std::map<std::string, std::string> values;
    for (const QString& key : settings.allKeys())
        values[key.toStdString()] = settings.value(key).toString().toStdString();
    // A format error becomes one more entry in the map, so a check for exactly twelve values fails
    // on it too.
    if (settings.status() != QSettings::NoError)
        values["(status)"] = "format error";
    return values;
}

QStringList FolderEntries(const TSettingsHome& home)
{
    // Temporary names begin with a dot, so hidden entries have to be listed.
    return QDir(home.Folder())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

TEST(RegistryStoreTest, AWriterKilledMidWriteLeavesTheOldOrTheNewFile)
{
    TSettingsHome home;
    {
        TRegistryStore store;
        for (const char* name : kNames)
            store.QueueValue(QLatin1String(name), "old");
        ASSERT_TRUE(store.CommitValues());
    }
    pid_t lastWriter = 0;
    for (int kill = 0; kill < 30; ++kill) {
        int committed[2];
        ASSERT_EQ(pipe(committed), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(committed[0]);
            WriterProcess("w", 0, committed[1]);
        }
        close(committed[1]);
        // The kill lands at a varying point after the writer's first commit,
        // however slowly the machine runs, so every kill interrupts writing.
        char byte = 0;
        const bool wrote = ::read(committed[0], &byte, 1) == 1;
        close(committed[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(300 * kill));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        lastWriter = pid;
        ASSERT_TRUE(wrote) << "the writer made no commit before kill " << kill;

        // Nothing is left beside the file but, at most, the new file under
        // its temporary name when the kill fell between naming it and the
        // rename.
        const QString leftover = QStringLiteral(".Moravel.conf.tmp-%1-").arg(pid);
        for (const QString& entry : FolderEntries(home))
            EXPECT_TRUE(entry == "Moravel.conf" || entry.startsWith(leftover))
                << entry.toStdString() << " after kill " << kill;

        const auto values = ValuesOfCopy(home, kill);
        ASSERT_EQ(values.size(), 12u) << "after kill " << kill;
        // One commit wrote all twelve: a whole file holds one round only.
        const std::string round = values.begin()->second;
        for (const auto& [name, text] : values)
            EXPECT_EQ(text, round) << name << " after kill " << kill;
        EXPECT_NE(round, "old") << "after kill " << kill;
    }
    // The store's start takes such a leftover away, before any write: one
    // planted under the name of the last writer killed, which is gone.
    QFile planted(home.Folder() + QStringLiteral("/.Moravel.conf.tmp-%1-%2")
                                      .arg(lastWriter)
                                      .arg(QString(16, QLatin1Char('0'))));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.close();
    EXPECT_EQ(TRegistryStore().SetAsideUnusableFile(), "");
    EXPECT_EQ(FolderEntries(home), QStringList{"Moravel.conf"});
    // And so does the next commit.
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.close();
    TRegistryStore store;
    store.QueueValue("ImageTime", "last");
    ASSERT_TRUE(store.CommitValues());
    EXPECT_EQ(FolderEntries(home), QStringList{"Moravel.conf"});
}

TEST(RegistryStoreTest, TwoWritersNeverCorruptTheFile)
{
    TSettingsHome home;
    const int rounds = 40;
    pid_t writers[2];
    const char* const prefixes[] = {"a", "b"};
    for (int i = 0; i < 2; ++i) {
        writers[i] = fork();
        ASSERT_GE(writers[i], 0);
        // WriterProcess never returns, so the child neither starts the second writer nor runs the
        // checks below.
        if (writers[i] == 0)
            WriterProcess(prefixes[i], rounds);
    }
    // While they write, every read finds a whole file.
    int reads = 0;
    bool running = true;
    while (running) {
        running = false;
        for (pid_t& writer : writers) {
            int status = 0;
            // WNOHANG makes this a poll, so reading goes on while the writers work. An ended
            // writer is set to 0 and skipped from then on, as waitpid with 0 would wait for any
            // child of the process group.
            if (writer > 0 && waitpid(writer, &status, WNOHANG) == writer) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                writer = 0;
            }
            running = running || writer > 0;
        }
        // Before the first commit of either writer there is no file yet, which is not an error.
        if (!QFileInfo::exists(home.File()))
            continue;
        const auto values = ValuesOfCopy(home, reads++);
        EXPECT_EQ(values.count("(status)"), 0u);
        // A valid value is a writer's letter and at least one digit, such as "a1"; an empty or cut
        // text fails the length test.
        for (const auto& [name, text] : values)
            EXPECT_TRUE(text.size() > 1 && (text[0] == 'a' || text[0] == 'b')) << name << text;
    }
    // Each value holds a round of one writer; the last commit's values won.
    const auto values = ValuesOfCopy(home, reads);
    ASSERT_EQ(values.size(), 12u);
    // Whichever writer finishes last ends with its round 40 and writes all twelve names, so no
    // earlier round can remain.
    for (const auto& [name, text] : values)
        EXPECT_TRUE(text == "a40" || text == "b40") << name << " " << text;
}

}  // namespace
