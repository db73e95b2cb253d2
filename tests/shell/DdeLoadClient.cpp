// Load client for the command topic: posts execute requests to a running
// program over the session bus, keeping a window of calls in flight, checks
// that every one is answered with DDE_FACK, and watches the program's
// resident memory (VmRSS from /proc) while the pending list sits at its bound.
//
//   moravel_dde_load <bus name> <requests> [in flight] [max growth KiB]
//
// Request i carries "[load i][x]", two commands. Exit status 0 when all
// requests were acknowledged, the pending list holds the newest commands up
// to its bound, and the memory grew by at most <max growth KiB> between the
// end of the warm-up (the first tenth of the requests) and the end.
#include "shell/DDEHandler.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

long VmRssKiB(uint pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

QDBusMessage ExecuteCall(const QString& bus, const QString& topic, const QByteArray& data)
{
    QDBusMessage m = QDBusMessage::createMethodCall(
        bus, QStringLiteral("/"), QStringLiteral("org.tarnwick.Dde"), QStringLiteral("Execute"));
    m << topic << data;
    return m;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(
            stderr, "usage: %s <bus name> <requests> [in flight] [max growth KiB]\n", argv[0]);
        return 2;
    }
    const QString bus = QString::fromLocal8Bit(argv[1]);
    const long total = std::atol(argv[2]);
    const long window = argc > 3 ? std::atol(argv[3]) : 32;
    const long maxGrowth = argc > 4 ? std::atol(argv[4]) : 2048;
    if (total < 10 || window < 1)
        return 2;

    QDBusConnection conn = QDBusConnection::sessionBus();
    QDBusReply<uint> pidReply = conn.interface()->servicePid(bus);
    if (!pidReply.isValid()) {
        std::fprintf(stderr,
                     "no program owns %s: %s\n",
                     qPrintable(bus),
                     qPrintable(pidReply.error().message()));
        return 1;
    }
    const uint pid = pidReply.value();
    const long rssStart = VmRssKiB(pid);
    long rssWarm = -1;

    long sent = 0, acked = 0, wrong = 0, inFlight = 0;
    std::function<void()> pump = [&] {
        while (inFlight < window && sent < total) {
            QByteArray data = "[load " + QByteArray::number(qlonglong(sent)) + "][x]";
            auto* w = new QDBusPendingCallWatcher(conn.asyncCall(ExecuteCall(bus, "Macros", data)));
            ++sent;
            ++inFlight;
            QObject::connect(w, &QDBusPendingCallWatcher::finished, [&, w] {
                QDBusPendingReply<uint> r = *w;
                if (r.isValid() && r.value() == moravel::DDE_FACK)
                    ++acked;
                else
                    ++wrong;
                w->deleteLater();
                --inFlight;
                if (acked + wrong == total / 10)
                    rssWarm = VmRssKiB(pid);
                if (acked + wrong == total)
                    QCoreApplication::quit();
                else
                    pump();
            });
        }
    };
    pump();
    app.exec();
    const long rssEnd = VmRssKiB(pid);

    // The newest commands must be the ones kept, in order.
    QDBusMessage list =
        QDBusMessage::createMethodCall(bus, "/", "org.tarnwick.Dde", "PendingCommands");
    QDBusReply<QStringList> pending = conn.call(list);
    const QStringList entries = pending.isValid() ? pending.value() : QStringList();
    const qsizetype expectSize =
        qsizetype(std::min<long>(2 * total, long(moravel::TDDEHandler::MaxPendingCommands)));
    bool listOk = entries.size() == expectSize && entries.size() >= 2 && entries.last() == "[x]" &&
                  entries.at(entries.size() - 2) == QStringLiteral("[load %1]").arg(total - 1);

    std::printf("requests %ld, acknowledged %ld, other answers %ld\n", total, acked, wrong);
    std::printf("pending entries %lld (expected %lld), last two \"%s\" \"%s\"\n",
                static_cast<long long>(entries.size()),
                static_cast<long long>(expectSize),
                entries.size() >= 2 ? qPrintable(entries.at(entries.size() - 2)) : "",
                entries.isEmpty() ? "" : qPrintable(entries.last()));
    std::printf("program VmRSS KiB: start %ld, after warm-up %ld, end %ld; growth after warm-up "
                "%ld (allowed %ld)\n",
                rssStart,
                rssWarm,
                rssEnd,
                rssEnd - rssWarm,
                maxGrowth);
    bool memOk = rssStart > 0 && rssWarm > 0 && rssEnd > 0 && rssEnd - rssWarm <= maxGrowth;
    return acked == total && listOk && memOk ? 0 : 1;
}
