// A stand-in for the desktop's screen saver service on the session bus, for
// the tests: owns org.freedesktop.ScreenSaver, answers Inhibit and UnInhibit
// at one object path and writes every call to a log, one line each:
//   ready
//   Inhibit <application>|<reason> cookie=<n> held=<count>
//   UnInhibit <n> held=<count>          (or "UnInhibit <n> unknown held=...")
// where held counts the cookies granted and not released yet.
// Options: --log FILE (required), --path PATH (/org/freedesktop/ScreenSaver),
// --reply cookie|text|silent (a uint32 cookie; a string where the cookie
// belongs; no answer at all), --delay MS (the cookie comes this much later).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <set>

namespace {

class TStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QFile log;
    QString reply = QStringLiteral("cookie");
    int delayMs = 0;

    void Write(const QString& line)
    {
        log.write(line.toUtf8() + '\n');
        log.flush();
    }

public slots:
    uint Inhibit(const QString& application, const QString& reason)
    {
        const uint cookie = ++fLast;
        const QString call = QStringLiteral("Inhibit ") + application + QLatin1Char('|') + reason;
        if (reply == QLatin1String("silent")) {
            setDelayedReply(true);
            Write(call + QStringLiteral(" unanswered"));
            return 0;
        }
        QDBusMessage answer = reply == QLatin1String("text")
                                  ? message().createReply(QVariant(QStringLiteral("cookie")))
                                  : message().createReply(QVariant::fromValue(cookie));
        if (reply == QLatin1String("cookie"))
            fHeld.insert(cookie);
        Write(call + QStringLiteral(" cookie=") + QString::number(cookie) + Held());
        setDelayedReply(true);
        QTimer::singleShot(delayMs, this, [answer] { QDBusConnection::sessionBus().send(answer); });
        return 0;
    }
    void UnInhibit(uint cookie)
    {
        const bool known = fHeld.erase(cookie) > 0;
        Write(QStringLiteral("UnInhibit ") + QString::number(cookie) +
              (known ? QString() : QStringLiteral(" unknown")) + Held());
    }

private:
    QString Held() const { return QStringLiteral(" held=") + QString::number(fHeld.size()); }

    uint fLast = 0;
    std::set<uint> fHeld;
};

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    TStandIn standIn;
    QString path = QStringLiteral("/org/freedesktop/ScreenSaver");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--log"))
            standIn.log.setFileName(args[i + 1]);
        else if (args[i] == QLatin1String("--path"))
            path = args[i + 1];
        else if (args[i] == QLatin1String("--reply"))
            standIn.reply = args[i + 1];
        else if (args[i] == QLatin1String("--delay"))
            standIn.delayMs = args[i + 1].toInt();
    }
    if (standIn.log.fileName().isEmpty() || !standIn.log.open(QIODevice::Append)) {
        std::fprintf(stderr, "screensaver stand-in: --log FILE needed\n");
        return 2;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(path, &standIn, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver"))) {
        std::fprintf(stderr, "screensaver stand-in: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    standIn.Write(QStringLiteral("ready"));
    return app.exec();
}

#include "ScreenSaverStandIn.moc"
