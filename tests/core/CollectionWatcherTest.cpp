// The collection watcher: when a reading is due after changes, and which
// folders it watches. That a change reaches the list through it is the
// session's tests'.
#include "core/CollectionWatcher.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace moravel;

namespace {

TEST(CollectionWatcher, ReadsAfterAPauseButNeverLaterThanTheMaximumDelay)
{
    using std::chrono::milliseconds;
    const auto first = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    struct TCase {
        milliseconds sinceFirst;  // the change now, after the first not read yet
        milliseconds delay;
    };
    const TCase cases[] = {
        {milliseconds(0), kRefreshQuiet},        // the first of a burst
        {milliseconds(700), kRefreshQuiet},      // a pause still ends before the maximum
        {milliseconds(800), milliseconds(200)},  // the maximum comes first
        {milliseconds(999), milliseconds(1)},
        {kRefreshMaxDelay, milliseconds(0)},
        {milliseconds(5000), milliseconds(0)},  // overdue: at once, never negative
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RefreshDelay(first, first + c.sinceFirst), c.delay)
            << c.sinceFirst.count() << " ms after the first change";
}

TEST(CollectionWatcher, WatchesExactlyTheFoldersLastGiven)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a"), b = dir.filePath("b"), c = dir.filePath("c");
    for (const QString& folder : {a, b, c})
        ASSERT_TRUE(QDir().mkdir(folder));
    TCollectionWatcher watcher([] {});
    watcher.Watch({a, b});
    QStringList watched = watcher.Watched();
    watched.sort();
    EXPECT_EQ(watched, QStringList({a, b}));
    watcher.Watch({b, c});
    watched = watcher.Watched();
    watched.sort();
    EXPECT_EQ(watched, QStringList({b, c}));
    watcher.Stop();
    EXPECT_TRUE(watcher.Watched().isEmpty());
}

}  // namespace
