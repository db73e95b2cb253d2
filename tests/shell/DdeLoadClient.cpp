// Load client for the command topic: posts execute requests to a running
// program over the session bus and watches the program's resident memory
// (from /proc). Two runs:
//
//   moravel_dde_load <bus name> <requests> [in flight] [max growth KiB]
//
// keeps a window of calls in flight, request i carrying "[load i][x]", two
// commands. Exit status 0 when all requests were acknowledged with DDE_FACK,
// the pending list holds the newest commands up to its bound, and the memory
// grew by at most <max growth KiB> between the end of the warm-up (the first
// tenth of the requests) and the end.
//
//   moravel_dde_load <bus name> --breaks <bytes> <max peak KiB> <max ms>
//
// sends one execute of <bytes> line breaks. A text over the request bound
// must be refused with org.tarnwick.Dde.Error.MessageTooLarge and leave the
// pending list as it was; one within it must be acknowledged and leave the
// list full of empty entries. Exit status 0 when that holds, the call took at
// most <max ms> and the program's peak resident memory (VmHWM, reset first
// through /proc/<pid>/clear_refs) rose by at most <max peak KiB> above its
// resident memory before the call.
#include "shell/DDEHandler.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

long StatusKiB(uint pid, const QByteArray& field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

long VmRssKiB(uint pid)
{
    return StatusKiB(pid, "VmRSS");
}

// Sets the peak resident memory back to the current one; false when the
// kernel does not allow it, and the peak then counts from the program's start.
bool ResetPeak(uint pid)
{
    QFile f(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

QDBusMessage ExecuteCall(const QString& bus, const QString& topic, const QByteArray& data)
{
    QDBusMessage m = QDBusMessage::createMethodCall(
        bus, QStringLiteral("/"), QStringLiteral("org.tarnwick.Dde"), QStringLiteral("Execute"));
    m << topic << data;
    return m;
}

QStringList PendingCommands(const QDBusConnection& conn, const QString& bus)
{
    QDBusMessage list =
        QDBusMessage::createMethodCall(bus, "/", "org.tarnwick.Dde", "PendingCommands");
    QDBusReply<QStringList> pending = conn.call(list);
    return pending.isValid() ? pending.value() : QStringList{QStringLiteral("<no answer>")};
}

int Breaks(const QDBusConnection& conn, const QString& bus, uint pid, long bytes, long maxPeak,
           long maxMs)
{
    const QByteArray data(static_cast<qsizetype>(bytes), '\n');
    const bool refuse = static_cast<std::size_t>(bytes) > moravel::TDDEHandler::MaxExecuteChars;
    const QStringList before = PendingCommands(conn, bus);
    const bool reset = ResetPeak(pid);
    const long rssBefore = VmRssKiB(pid);

    QElapsedTimer clock;
    clock.start();
    QDBusMessage reply = conn.call(ExecuteCall(bus, "Macros", data), QDBus::Block, 120000);
    const qint64 ms = clock.elapsed();
    const long peak = StatusKiB(pid, "VmHWM");
    const long rssAfter = VmRssKiB(pid);
    const QStringList after = PendingCommands(conn, bus);

    bool answerOk, listOk;
    if (refuse) {
        answerOk = reply.type() == QDBusMessage::ErrorMessage &&
                   reply.errorName() == QLatin1String("org.tarnwick.Dde.Error.MessageTooLarge");
        listOk = after == before;
    } else {
        answerOk = reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1 &&
                   reply.arguments().at(0).toUInt() == moravel::DDE_FACK;
        listOk = after.size() == qsizetype(moravel::TDDEHandler::MaxPendingCommands) &&
                 after.count(QString()) == after.size();
    }
    std::printf("%ld line breaks: answer %s%s%s, %lld ms (allowed %ld)\n",
                bytes,
                reply.type() == QDBusMessage::ErrorMessage ? "error " : "",
                qPrintable(reply.type() == QDBusMessage::ErrorMessage
                               ? reply.errorName()
                               : reply.arguments().value(0).toString()),
                answerOk ? "" : " (wrong)",
                static_cast<long long>(ms),
                maxMs);
    std::printf("pending entries %lld before, %lld after%s\n",
                static_cast<long long>(before.size()),
                static_cast<long long>(after.size()),
                listOk ? "" : " (wrong)");
    std::printf("program VmRSS KiB: before %ld, after %ld; peak %ld%s, rise %ld (allowed %ld)\n",
                rssBefore,
                rssAfter,
                peak,
                reset ? "" : " (since start: clear_refs refused)",
                peak - rssBefore,
                maxPeak);
    const bool memOk = rssBefore > 0 && peak > 0 && peak - rssBefore <= maxPeak;
    return answerOk && listOk && memOk && ms <= maxMs ? 0 : 1;
}

uint OwnerPid(const QDBusConnection& conn, const QString& bus)
{
    QDBusReply<uint> pidReply = conn.interface()->servicePid(bus);
    if (!pidReply.isValid()) {
        std::fprintf(stderr,
                     "no program owns %s: %s\n",
                     qPrintable(bus),
                     qPrintable(pidReply.error().message()));
        return 0;
    }
    return pidReply.value();
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s <bus name> <requests> [in flight] [max growth KiB]\n"
                     "       %s <bus name> --breaks <bytes> <max peak KiB> <max ms>\n",
                     argv[0],
                     argv[0]);
        return 2;
    }
    const QString bus = QString::fromLocal8Bit(argv[1]);
    QDBusConnection conn = QDBusConnection::sessionBus();

    if (QByteArray(argv[2]) == "--breaks") {
        if (argc != 6 || std::atol(argv[3]) < 1)
            return 2;
        const uint pid = OwnerPid(conn, bus);
        return pid ? Breaks(
                         conn, bus, pid, std::atol(argv[3]), std::atol(argv[4]), std::atol(argv[5]))
                   : 1;
    }

    const long total = std::atol(argv[2]);
    const long window = argc > 3 ? std::atol(argv[3]) : 32;
    const long maxGrowth = argc > 4 ? std::atol(argv[4]) : 2048;
    if (total < 10 || window < 1)
        return 2;

    const uint pid = OwnerPid(conn, bus);
    if (!pid)
        return 1;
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
    const QStringList entries = PendingCommands(conn, bus);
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
