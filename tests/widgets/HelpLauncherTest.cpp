// Where the help launcher finds the manual, beside the program or in the
// installed share folder, and what it does when the desktop's xdg-open (a
// stand-in on PATH here) cannot open it.
#include "widgets/HelpLauncher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace moravel;

namespace {

void Touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// The end of an xdg-open run comes through the event loop.
QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "help_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

bool RunEventsUntil(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(20000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// PATH holds only a folder of the test's own while it lives: xdg-open is
// what the test puts there, or nothing.
class TStandInPath {
public:
    TStandInPath() : fOld(qgetenv("PATH"))
    {
        EXPECT_TRUE(fDir.isValid());
        qputenv("PATH", QFile::encodeName(fDir.path()));
    }
    ~TStandInPath() { qputenv("PATH", fOld); }
    TStandInPath(const TStandInPath&) = delete;
    TStandInPath& operator=(const TStandInPath&) = delete;

    // An xdg-open running `body` under /bin/sh.
    void Opener(const QByteArray& body)
    {
        QFile script(fDir.filePath("xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\n" + body + "\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString Path(const char* name) const { return fDir.filePath(QLatin1StringView(name)); }

private:
    QTemporaryDir fDir;
    QByteArray fOld;
};

}  // namespace

TEST(ManualPath, BesideTheProgramFirstThenTheShareFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir dir(root.path());
    ASSERT_TRUE(dir.mkpath("usr/bin"));
    ASSERT_TRUE(dir.mkpath("usr/share/moravel"));
    const QString bin = root.filePath("usr/bin");
    const QString shared = root.filePath("usr/share/moravel/Moravel.html");

    // Neither copy: the path beside the program, for the error to name.
    EXPECT_EQ(ManualPath(bin), bin + "/Moravel.html");
    Touch(shared);
    EXPECT_EQ(ManualPath(bin), shared);
    Touch(bin + "/Moravel.html");
    EXPECT_EQ(ManualPath(bin), bin + "/Moravel.html");
}

TEST(HelpLauncher, OpensTheAbsoluteUrlAtTheContents)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString manual = root.filePath("a b#c.html");
    Touch(manual);
    THelpLauncher launcher;
    launcher.Helpfile = manual;
    QUrl opened;
    launcher.OpenUrl = [&](const QUrl& url) {
        opened = url;
        return true;
    };
    launcher.ShowContents();
    // The blank and the '#' of the name are escaped, not taken for the anchor.
    EXPECT_EQ(opened.toLocalFile(), manual);
    EXPECT_EQ(opened.fragment(), "contents");
    EXPECT_TRUE(opened.toEncoded().endsWith("a%20b%23c.html#contents"));
}

// A browser that will not start (Chromium as root) or no browser at all:
// xdg-open fails after ShowContents has returned, and what it said (else
// what its exit code means) is reported once. A run that opens the manual
// reports nothing.
TEST(HelpLauncher, ReportsWhatAFailedXdgOpenSaidOnceItEnds)
{
    App();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString manual = root.filePath("Moravel.html");
    Touch(manual);
    TStandInPath path;
    const QByteArray held =
        "while [ ! -e '" + QFile::encodeName(path.Path("go")) + "' ]; do /bin/sleep 0.02; done\n";
    const QByteArray record =
        "printf '%s\\n' \"$#\" \"$1\" >'" + QFile::encodeName(path.Path("args")) + "'\n";
    const struct {
        const char* name;
        QByteArray body;
        QString report;  // empty: none
    } cases[] = {
        {"no sandbox as root",
         "echo '[1:1:ERROR:zygote_host_impl_linux.cc(100)] Running as root without --no-sandbox "
         "is not supported.' >&2\necho \"xdg-open: no method available for opening '$1'\" >&2\n"
         "exit 3",
         "[1:1:ERROR:zygote_host_impl_linux.cc(100)] Running as root without --no-sandbox is not "
         "supported.\nxdg-open: no method available for opening '" +
             QString::fromLatin1(QUrl::fromLocalFile(manual).toEncoded()) + "#contents'"},
        {"silent, no tool",
         "exit 3",
         "xdg-open: no program to open it with was found (file://" + manual + "#contents)"},
        {"silent, action failed",
         "exit 4",
         "xdg-open: the program to open it with failed (file://" + manual + "#contents)"},
        {"killed", "kill -9 $$", "xdg-open crashed (file://" + manual + "#contents)"},
        {"opened, with chatter", "echo 'Gtk-Message: Failed to load module' >&2\nexit 0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path.Path("go"));
        path.Opener(record + held + c.body);
        THelpLauncher launcher;
        std::vector<QString> reports;
        launcher.ReportFailure = [&](const QString& text) { reports.push_back(text); };
        launcher.Helpfile = manual;
        launcher.ShowContents();
        // Returned with xdg-open still held: nothing waited for it.
        EXPECT_EQ(launcher.OpenersRunning(), 1);
        ASSERT_TRUE(RunEventsUntil([&] { return QFile::exists(path.Path("args")); }));
        EXPECT_TRUE(reports.empty());
        Touch(path.Path("go"));
        ASSERT_TRUE(RunEventsUntil([&] { return launcher.OpenersRunning() == 0; }));
        // The report follows the end from a call of its own.
        if (!c.report.isEmpty()) {
            ASSERT_TRUE(RunEventsUntil([&] { return !reports.empty(); }));
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(reports,
                  c.report.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.report});
        // xdg-open had the URL as its one argument, as the desktop's own
        // launcher gives it.
        QFile args(path.Path("args"));
        ASSERT_TRUE(args.open(QIODevice::ReadOnly));
        EXPECT_EQ(args.readAll(), "1\n" + QUrl::fromLocalFile(manual).toEncoded() + "#contents\n");
        args.remove();
    }
}

// No xdg-open on PATH and no other way: the plain error at once, as before.
TEST(HelpLauncher, NoXdgOpenAtAllIsAnErrorAtOnce)
{
    App();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString manual = root.filePath("Moravel.html");
    Touch(manual);
    TStandInPath path;
    THelpLauncher launcher;
    launcher.Helpfile = manual;
    try {
        launcher.ShowContents();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "No program to open file://" + manual.toStdString() + "#contents");
    }
    EXPECT_EQ(launcher.OpenersRunning(), 0);
}
