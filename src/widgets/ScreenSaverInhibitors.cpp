#include "widgets/ScreenSaverInhibitors.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QGuiApplication>

#include <algorithm>
#include <utility>

// Last: Xlib's macros (None, Bool, Status) would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace moravel {

std::optional<std::uint32_t> InhibitCookie(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("u"))
        return std::nullopt;
    const QVariantList arguments = reply.arguments();
    if (arguments.size() != 1 || arguments.first().metaType().id() != QMetaType::UInt)
        return std::nullopt;
    return arguments.first().toUInt();
}

TBusScreenSaverInhibitor::TBusScreenSaverInhibitor(const QDBusConnection& bus, QString path,
                                                   QString application, QString reason)
    : fBus(bus),
      fPath(std::move(path)),
      fApplication(std::move(application)),
      fReason(std::move(reason))
{
}

// The watchers go with this object (their parent); no answer runs after.
TBusScreenSaverInhibitor::~TBusScreenSaverInhibitor() = default;

void TBusScreenSaverInhibitor::Send(const QString& method, const QVariantList& arguments,
                                    int timeoutMs, std::function<void(const QDBusMessage&)> done)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(ScreenSaverService), fPath, QLatin1String(ScreenSaverInterface), method);
    call.setArguments(arguments);
    // Without a bus a call would never end (its watcher never fires): no
    // answer is the answer, now.
    if (!fBus.isConnected()) {
        if (done)
            done(QDBusMessage());
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(fBus.asyncCall(call, timeoutMs), this);
    fCalls.push_back({watcher, std::move(done)});
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] { Answered(watcher); });
}

void TBusScreenSaverInhibitor::Answered(QDBusPendingCallWatcher* watcher)
{
    const auto found = std::find_if(
        fCalls.begin(), fCalls.end(), [watcher](const TCall& c) { return c.watcher == watcher; });
    if (found == fCalls.end())
        return;  // answered already (in Finish)
    const std::function<void(const QDBusMessage&)> done = std::move(found->done);
    fCalls.erase(found);
    watcher->deleteLater();
    if (done)
        done(watcher->reply());
}

void TBusScreenSaverInhibitor::Inhibit(TReply reply)
{
    Send(QStringLiteral("Inhibit"),
         {fApplication, fReason},
         kInhibitTimeoutMs,
         [reply = std::move(reply)](const QDBusMessage& answer) { reply(InhibitCookie(answer)); });
}

void TBusScreenSaverInhibitor::UnInhibit(std::uint32_t cookie)
{
    // The answer carries nothing: a service that has forgotten the cookie
    // (it restarted) has nothing to release either.
    Send(QStringLiteral("UnInhibit"), {QVariant::fromValue<uint>(cookie)}, kUnInhibitTimeoutMs, {});
}

void TBusScreenSaverInhibitor::Finish()
{
    // Each wait ends with the answer or the call's own timeout; an answer
    // may send a call of its own (a late grant handed back), waited for too.
    while (!fCalls.empty()) {
        QDBusPendingCallWatcher* watcher = fCalls.front().watcher;
        watcher->waitForFinished();
        Answered(watcher);
    }
}

namespace {

// The application's own connection to the X server; none off X11.
Display* ApplicationDisplay()
{
    auto* app = qGuiApp;
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

// The server suspends its screen saver for a client from version 1.1 on.
bool CanSuspend(Display* display)
{
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    return XScreenSaverQueryExtension(display, &eventBase, &errorBase) &&
           XScreenSaverQueryVersion(display, &major, &minor) &&
           (major > 1 || (major == 1 && minor >= 1));
}

}  // namespace

TX11ScreenSaverInhibitor::~TX11ScreenSaverInhibitor()
{
    Finish();
}

void TX11ScreenSaverInhibitor::Inhibit(TReply reply)
{
    Display* display = ApplicationDisplay();
    if (!display || !CanSuspend(display)) {
        reply(std::nullopt);
        return;
    }
    // The server counts the suspensions of each client.
    XScreenSaverSuspend(display, True);
    XFlush(display);
    const std::uint32_t cookie = ++fLastCookie;
    fHeld.insert(cookie);
    reply(cookie);
}

void TX11ScreenSaverInhibitor::UnInhibit(std::uint32_t cookie)
{
    if (fHeld.erase(cookie) == 0)
        return;
    if (Display* display = ApplicationDisplay()) {
        XScreenSaverSuspend(display, False);
        XFlush(display);
    }
}

void TX11ScreenSaverInhibitor::Finish()
{
    while (!fHeld.empty())
        UnInhibit(*fHeld.begin());
}

TScreenSaverGuard::TWays DesktopScreenSaverWays(const QString& application, const QString& reason)
{
    TScreenSaverGuard::TWays ways;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    for (const char* path : {ScreenSaverPath, ScreenSaverOldPath})
        ways.push_back(std::make_unique<TBusScreenSaverInhibitor>(
            bus, QString::fromLatin1(path), application, reason));
    ways.push_back(std::make_unique<TX11ScreenSaverInhibitor>());
    return ways;
}

}  // namespace moravel
