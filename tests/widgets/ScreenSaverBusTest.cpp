// The session bus's screen saver ways against a stand-in service on a
// private bus (the test runs under dbus-run-session): the cookie from a
// proper answer, no cookie from a missing service, a reply of the wrong type
// or none at all, the older object path, and a grant that comes only while
// the program ends handed back before it does.
#include "widgets/ScreenSaverInhibitors.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace moravel;

namespace {

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "screensaver_bus_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until `done` holds or `ms` have passed.
template <class F>
bool Until(F done, int ms = 10000)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class TStandIn {
public:
    explicit TStandIn(QStringList options)
    {
        fProcess.start(QStringLiteral(MORAVEL_STANDIN),
                       QStringList{QStringLiteral("--log"), LogPath()} + options);
        EXPECT_TRUE(Until([this] { return Log().contains(QStringLiteral("ready")); }))
            << fProcess.readAllStandardError().toStdString();
    }
    ~TStandIn()
    {
        fProcess.terminate();
        fProcess.waitForFinished(5000);
        // The name is free again before the next case begins.
        Until([] {
            return !QDBusConnection::sessionBus().interface()->isServiceRegistered(
                QLatin1String(ScreenSaverService));
        });
    }
    QString LogPath() const { return fDir.filePath(QStringLiteral("calls.log")); }
    QStringList Log() const
    {
        QFile file(LogPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir fDir;
    QProcess fProcess;
};

// Asks once and waits for the answer.
std::optional<std::optional<std::uint32_t>> Ask(IScreenSaverInhibitor& way)
{
    std::optional<std::optional<std::uint32_t>> answer;
    way.Inhibit([&answer](std::optional<std::uint32_t> cookie) { answer = cookie; });
    Until([&] { return answer.has_value(); });
    return answer;
}

class ScreenSaverBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "no session bus (the test runs under dbus-run-session)";
    }
};

TEST_F(ScreenSaverBus, ACookieOnlyFromAProperAnswer)
{
    struct TCase {
        const char* reply;  // the stand-in's answer; nullptr: no service at all
        bool bus;           // false: a connection to no bus
        bool cookie;
    };
    const QDBusConnection noBus = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no bus"));
    ASSERT_FALSE(noBus.isConnected());
    for (const TCase c : {TCase{"cookie", true, true},
                          TCase{"text", true, false},
                          TCase{"silent", true, false},
                          TCase{nullptr, true, false},
                          TCase{nullptr, false, false}}) {
        SCOPED_TRACE(c.reply ? c.reply : c.bus ? "no service" : "no bus");
        std::optional<TStandIn> standIn;
        if (c.reply)
            standIn.emplace(QStringList{QStringLiteral("--reply"), QString::fromLatin1(c.reply)});
        TBusScreenSaverInhibitor way(c.bus ? QDBusConnection::sessionBus() : noBus,
                                     QString::fromLatin1(ScreenSaverPath),
                                     QStringLiteral("Moravel"),
                                     QStringLiteral("Slideshow"));
        const auto answer = Ask(way);
        ASSERT_TRUE(answer.has_value()) << "no answer within the deadline";
        EXPECT_EQ(answer->has_value(), c.cookie);
        if (standIn) {
            EXPECT_TRUE(
                standIn->Log().value(1).startsWith(QStringLiteral("Inhibit Moravel|Slideshow")));
        }
        if (*answer) {
            way.UnInhibit(**answer);
            EXPECT_TRUE(Until([&] {
                return standIn->Log().contains(QStringLiteral("UnInhibit ") +
                                               QString::number(**answer) +
                                               QStringLiteral(" held=0"));
            }));
        }
        way.Finish();
    }
}

TEST_F(ScreenSaverBus, TheOlderObjectPathAnswersWhereTheNewOneDoesNot)
{
    TStandIn standIn({QStringLiteral("--path"), QLatin1String(ScreenSaverOldPath)});
    TScreenSaverGuard::TWays ways;
    for (const char* path : {ScreenSaverPath, ScreenSaverOldPath})
        ways.push_back(std::make_unique<TBusScreenSaverInhibitor>(QDBusConnection::sessionBus(),
                                                                  QString::fromLatin1(path),
                                                                  QStringLiteral("Moravel"),
                                                                  QStringLiteral("Slideshow")));
    TScreenSaverGuard guard(std::move(ways));
    guard.Follow(true);
    ASSERT_TRUE(Until([&] { return guard.Holding(); }));
    guard.Follow(false);
    EXPECT_TRUE(Until([&] { return standIn.Log().contains(QStringLiteral("UnInhibit 1 held=0")); }))
        << standIn.Log().join(QLatin1Char('\n')).toStdString();
}

TEST_F(ScreenSaverBus, AGrantStillOutWhenTheProgramEndsIsHandedBackBeforeIt)
{
    TStandIn standIn({QStringLiteral("--delay"), QStringLiteral("500")});
    {
        TScreenSaverGuard::TWays ways;
        ways.push_back(
            std::make_unique<TBusScreenSaverInhibitor>(QDBusConnection::sessionBus(),
                                                       QString::fromLatin1(ScreenSaverPath),
                                                       QStringLiteral("Moravel"),
                                                       QStringLiteral("Slideshow")));
        TScreenSaverGuard guard(std::move(ways));
        guard.Follow(true);
        EXPECT_FALSE(guard.Holding());
        // Gone without a turn of the event loop: the answer is not in yet.
    }
    // The late grant was handed back, and answered, before the guard was
    // gone (the stand-in writes a call down before it answers).
    EXPECT_TRUE(standIn.Log().contains(QStringLiteral("UnInhibit 1 held=0")))
        << standIn.Log().join(QLatin1Char('\n')).toStdString();
}

}  // namespace
