#pragma once
// The desktop's ways of keeping the screen saver off, for the guard of
// core/ScreenSaverGuard.h:
//   the session bus: org.freedesktop.ScreenSaver, Inhibit(s application,
//     s reason) -> u cookie, UnInhibit(u cookie), at /org/freedesktop/ScreenSaver
//     and at the older /ScreenSaver (GNOME, KDE and Xfce answer one of them);
//   X11: the MIT-SCREEN-SAVER extension's suspension on the application's own
//     display connection (it lapses with the connection, so it cannot outlive
//     the program).
// Replies from the bus are untrusted: anything but a method return carrying
// one uint32 is no cookie, and every call has a short timeout.
#include "core/ScreenSaverGuard.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <set>
#include <vector>

class QDBusMessage;
class QDBusPendingCallWatcher;

namespace moravel {

inline constexpr char ScreenSaverService[] = "org.freedesktop.ScreenSaver";
inline constexpr char ScreenSaverInterface[] = "org.freedesktop.ScreenSaver";
inline constexpr char ScreenSaverPath[] = "/org/freedesktop/ScreenSaver";
inline constexpr char ScreenSaverOldPath[] = "/ScreenSaver";
// How long a call may wait for its answer: a service that starts on demand
// has time to come up; one that hangs costs the program no more at its end.
inline constexpr int kInhibitTimeoutMs = 3000;
inline constexpr int kUnInhibitTimeoutMs = 1000;

// The cookie in an Inhibit reply: a method return whose arguments are one
// uint32, nothing else.
std::optional<std::uint32_t> InhibitCookie(const QDBusMessage& reply);

class TBusScreenSaverInhibitor final : public QObject, public IScreenSaverInhibitor {
    Q_OBJECT
public:
    TBusScreenSaverInhibitor(const QDBusConnection& bus, QString path, QString application,
                             QString reason);
    ~TBusScreenSaverInhibitor() override;

    void Inhibit(TReply reply) override;
    void UnInhibit(std::uint32_t cookie) override;
    void Finish() override;

private:
    struct TCall {
        QDBusPendingCallWatcher* watcher;
        std::function<void(const QDBusMessage&)> done;
    };
    void Send(const QString& method, const QVariantList& arguments, int timeoutMs,
              std::function<void(const QDBusMessage&)> done);
    void Answered(QDBusPendingCallWatcher* watcher);

    QDBusConnection fBus;
    const QString fPath;
    const QString fApplication;
    const QString fReason;
    std::vector<TCall> fCalls;  // sent, not answered yet
};

class TX11ScreenSaverInhibitor final : public IScreenSaverInhibitor {
public:
    ~TX11ScreenSaverInhibitor() override;
    void Inhibit(TReply reply) override;
    void UnInhibit(std::uint32_t cookie) override;
    void Finish() override;

private:
    std::set<std::uint32_t> fHeld;
    std::uint32_t fLastCookie = 0;
};

// The ways in the order they are tried: the bus service at either path, then
// the X11 extension (on an X11 display only).
TScreenSaverGuard::TWays DesktopScreenSaverWays(const QString& application, const QString& reason);

}  // namespace moravel
