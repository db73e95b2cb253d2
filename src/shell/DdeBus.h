#pragma once
// The command topic on the D-Bus session bus, where Windows has DDE.
//
// Bus name  org.tarnwick.<service>   (service: DdeServiceName of the executable)
// Object    /
// Interface org.tarnwick.Dde
//   Execute(s topic, ay data) -> u         32768 (DDE_FACK) on "Macros",
//                                          0 (DDE_FNOTPROCESSED) on a form caption
//   Request(s topic, s item) -> ay         always empty
//   Poke(s topic, s item, ay data) -> u    0 (DDE_FNOTPROCESSED)
//   Advise(s topic, s item)                error org.tarnwick.Dde.Error.AdviseRefused
//   Topics(s service) -> a(ss)             [(service, "Macros")] for "" or our service
//   PendingCommands() -> as                the pending command list, read-only
// A topic is "Macros" or the caption of one of the program's forms, both
// compared without regard to case; any other topic gets the error
// org.tarnwick.Dde.Error.NoSuchTopic. The data counts up to its first zero
// byte and is read as Latin-1 text. An Execute on "Macros" whose text is
// longer than TDDEHandler::MaxExecuteChars is refused whole with the error
// org.tarnwick.Dde.Error.MessageTooLarge and queues nothing. Calls run on the thread that created
// the service: the user-interface thread.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "shell/DDEHandler.h"

namespace moravel {

inline constexpr char DdeBusNamePrefix[] = "org.tarnwick.";
inline constexpr char DdeBusPath[] = "/";
inline constexpr char DdeBusInterface[] = "org.tarnwick.Dde";
inline constexpr char DdeErrorNoSuchTopic[] = "org.tarnwick.Dde.Error.NoSuchTopic";
inline constexpr char DdeErrorAdviseRefused[] = "org.tarnwick.Dde.Error.AdviseRefused";
inline constexpr char DdeErrorMessageTooLarge[] = "org.tarnwick.Dde.Error.MessageTooLarge";

struct TDdeTopicPair {
    QString Service;
    QString Topic;
    friend bool operator==(const TDdeTopicPair&, const TDdeTopicPair&) = default;
};
QDBusArgument& operator<<(QDBusArgument& arg, const TDdeTopicPair& pair);
const QDBusArgument& operator>>(const QDBusArgument& arg, TDdeTopicPair& pair);

// The captions of the program's forms: titled top-level windows and dialogs
// of the application, shown or not (menus and tool tips are not forms).
QStringList ApplicationFormCaptions();

// One answer of the topic: either an error (ErrorName set) or a code and data.
struct TDdeAnswer {
    QString ErrorName;
    QString ErrorText;
    uint Code = DDE_FNOTPROCESSED;
    QByteArray Data;
};

// The service side without the bus: finds the topic of a call and answers
// it. Kept apart from the bus object so it can be tried without a bus.
class TDdeMgr {
public:
    using TCaptionSource = std::function<QStringList()>;
    enum class TTopicKind { None, Conversation, FormCaption };

    TDdeMgr(QString serviceName, TDdeServerConv& conv, TCaptionSource captions);

    const QString& ServiceName() const { return fServiceName; }
    TTopicKind FindTopic(const QString& topic) const;

    TDdeAnswer Execute(const QString& topic, const QByteArray& data);
    TDdeAnswer Request(const QString& topic, const QString& item) const;
    TDdeAnswer Poke(const QString& topic, const QString& item, const QByteArray& data) const;
    TDdeAnswer Advise(const QString& topic, const QString& item) const;
    QList<TDdeTopicPair> Topics(const QString& service) const;

private:
    TDdeAnswer NoSuchTopic(const QString& topic) const;

    QString fServiceName;
    TDdeServerConv& fConv;
    TCaptionSource fCaptions;
};

// The object exported at "/".
class TDdeBusObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tarnwick.Dde")

public:
    TDdeBusObject(TDdeMgr& mgr, const TDDEHandler& handler, QObject* parent = nullptr);

public slots:
    uint Execute(const QString& topic, const QByteArray& data);
    QByteArray Request(const QString& topic, const QString& item);
    uint Poke(const QString& topic, const QString& item, const QByteArray& data);
    void Advise(const QString& topic, const QString& item);
    QList<moravel::TDdeTopicPair> Topics(const QString& service);
    QStringList PendingCommands();

private:
    TDdeAnswer Reply(TDdeAnswer answer);

    TDdeMgr& fMgr;
    const TDDEHandler& fHandler;
};

// The command topic with its handler, its bus object and its bus name.
// Free it before the QApplication goes.
class TDdeService {
public:
    explicit TDdeService(const QString& serviceName,
                         TDdeMgr::TCaptionSource captions = ApplicationFormCaptions);
    ~TDdeService();
    TDdeService(const TDdeService&) = delete;
    TDdeService& operator=(const TDdeService&) = delete;

    TDDEHandler& Handler() { return fHandler; }
    TDdeMgr& Mgr() { return fMgr; }
    QString BusName() const { return DdeBusNamePrefix + fMgr.ServiceName(); }
    bool Registered() const { return fRegistered; }

    // Exports the object and asks for the bus name. When another instance
    // holds the name, this one waits in the bus's queue for it. On failure
    // returns false and says why in `error`.
    bool RegisterOn(const QDBusConnection& bus, QString* error);

private:
    TDDEHandler fHandler;
    TDdeMgr fMgr;
    TDdeBusObject fObject;
    std::optional<QDBusConnection> fBus;
    bool fRegistered = false;
};

// Start-up entry: creates the handler and puts the topic on the session bus
// under the service name of `executablePath`. Call it after the QApplication
// exists and before the first form is created; keep the result until the
// message loop has ended. Without a session bus the handler still exists and
// one line on stderr says the topic is unreachable.
std::unique_ptr<TDdeService> StartCommandTopic(const QString& executablePath);

}  // namespace moravel

Q_DECLARE_METATYPE(moravel::TDdeTopicPair)
