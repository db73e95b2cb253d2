/*
 * Puts the command conversation on the D-Bus session bus. A bus call enters a slot of the bus
 * object, which asks the manager; the manager resolves the topic and either forwards to the
 * conversation or makes up the answer itself. Answers travel back as one struct, in which a
 * non-empty error name means a D-Bus error instead of a normal reply. The service object holds
 * handler, manager and bus object together, and ties the object path and bus name to its own
 * lifetime.
 */
#include "shell/DdeBus.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QWidget>

#include <cstdio>
#include <exception>

namespace moravel {

// The field order is the wire format: the reading operator below must take Service and Topic in
// the same order.
QDBusArgument& operator<<(QDBusArgument& arg, const TDdeTopicPair& pair)
{
    arg.beginStructure();
    arg << pair.Service << pair.Topic;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, TDdeTopicPair& pair)
{
    arg.beginStructure();
    arg >> pair.Service >> pair.Topic;
    arg.endStructure();
    return arg;
}

QStringList ApplicationFormCaptions()
{
    QStringList captions;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        Qt::WindowType type = w->windowType();
        // Popups, tool windows and splash screens have other window types and are left out; hidden
        // windows count, since visibility is not tested.
        if ((type == Qt::Window || type == Qt::Dialog) && !w->windowTitle().isEmpty())
            captions << w->windowTitle();
    }
    return captions;
}

namespace {

// The view borrows the array's memory, so the array must outlive it unchanged.
std::string_view Bytes(const QByteArray& data)
{
    return std::string_view(data.constData(), static_cast<std::size_t>(data.size()));
}

TDdeAnswer Code(uint code)
{
    TDdeAnswer a;
    a.Code = code;
    return a;
}

}  // namespace

TDdeMgr::TDdeMgr(QString serviceName, TDdeServerConv& conv, TCaptionSource captions)
    : fServiceName(std::move(serviceName)), fConv(conv), fCaptions(std::move(captions))
{
}

TDdeMgr::TTopicKind TDdeMgr::FindTopic(const QString& topic) const
{
    // The conversation is tested before the captions, so a window titled "macros" cannot hide it.
    // Captions are fetched anew on each lookup that gets past this test, so the result follows the
    // windows open at that moment.
    if (topic.compare(QString::fromLatin1(fConv.Name()), Qt::CaseInsensitive) == 0)
        return TTopicKind::Conversation;
    if (!topic.isEmpty() && fCaptions) {
        for (const QString& caption : fCaptions())
            if (topic.compare(caption, Qt::CaseInsensitive) == 0)
                return TTopicKind::FormCaption;
    }
    return TTopicKind::None;
}

TDdeAnswer TDdeMgr::NoSuchTopic(const QString& topic) const
{
    TDdeAnswer a;
    a.ErrorName = QString::fromLatin1(DdeErrorNoSuchTopic);
    // The two-argument form of arg fills both places in one pass, so a "%1" inside the client's
    // topic stays literal text.
    a.ErrorText = QStringLiteral("Service %1 has no topic \"%2\"").arg(fServiceName, topic);
    return a;
}

TDdeAnswer TDdeMgr::Execute(const QString& topic, const QByteArray& data)
{
    switch (FindTopic(topic)) {
    case TTopicKind::Conversation: {
        // Only the text before the first zero byte counts towards the limit of 1048576 + 2 * 4096
        // = 1056768 characters. The conversation refuses longer texts too, but with a bare
        // DDE_FNOTPROCESSED; testing here first gives the client a named error.
        const std::size_t length = ExecuteText(Bytes(data)).size();
        if (length > TDDEHandler::MaxExecuteChars) {
            TDdeAnswer a;
            a.ErrorName = QString::fromLatin1(DdeErrorMessageTooLarge);
            a.ErrorText = QStringLiteral("An execute text holds at most %1 characters; this one "
                                         "holds %2")
                              .arg(TDDEHandler::MaxExecuteChars)
                              .arg(length);
            return a;
        }
        return Code(fConv.Execute(Bytes(data)));
    }
    case TTopicKind::FormCaption:
        // The topic exists as a window but takes no commands, so the client gets a refusal code
        // and not the unknown-topic error.
        return Code(DDE_FNOTPROCESSED);
    case TTopicKind::None:
        break;
    }
    return NoSuchTopic(topic);
}

TDdeAnswer TDdeMgr::Request(const QString& topic, const QString& item) const
{
    switch (FindTopic(topic)) {
    case TTopicKind::Conversation: {
        TDdeAnswer a;
        std::string data = fConv.Request(item.toLatin1().toStdString());
        a.Data = QByteArray(data.data(), static_cast<qsizetype>(data.size()));
        return a;
    }
    case TTopicKind::FormCaption:
        // An empty answer without an error name: the topic is known but has no data.
        return {};
    case TTopicKind::None:
        break;
    }
    return NoSuchTopic(topic);
}

TDdeAnswer TDdeMgr::Poke(const QString& topic, const QString& item, const QByteArray& data) const
{
    switch (FindTopic(topic)) {
    case TTopicKind::Conversation:
        return Code(fConv.Poke(item.toLatin1().toStdString(), Bytes(data)));
    case TTopicKind::FormCaption:
        return Code(DDE_FNOTPROCESSED);
    case TTopicKind::None:
        break;
    }
    return NoSuchTopic(topic);
}

TDdeAnswer TDdeMgr::Advise(const QString& topic, const QString& item) const
{
    TTopicKind kind = FindTopic(topic);
    if (kind == TTopicKind::None)
        return NoSuchTopic(topic);
    // An answer without an error name means the advise loop was accepted; a form caption never
    // gets that far and is refused below.
    if (kind == TTopicKind::Conversation && fConv.Advise(item.toLatin1().toStdString()))
        return {};
    TDdeAnswer a;
    a.ErrorName = QString::fromLatin1(DdeErrorAdviseRefused);
    a.ErrorText = QStringLiteral("Topic \"%1\" has no item \"%2\" to advise on").arg(topic, item);
    return a;
}

QList<TDdeTopicPair> TDdeMgr::Topics(const QString& service) const
{
    // An empty service name asks about any service. Form captions are not listed, although
    // FindTopic recognises them.
    if (!service.isEmpty() && service.compare(fServiceName, Qt::CaseInsensitive) != 0)
        return {};
    return {TDdeTopicPair{fServiceName, QString::fromLatin1(fConv.Name())}};
}

TDdeBusObject::TDdeBusObject(TDdeMgr& mgr, const TDDEHandler& handler, QObject* parent)
    : QObject(parent), fMgr(mgr), fHandler(handler)
{
}

TDdeAnswer TDdeBusObject::Reply(TDdeAnswer answer)
{
    // Outside a D-Bus call there is no message to answer, so the error stays in the returned
    // struct. After sendErrorReply, Qt does not send the slot's return value, so callers can
    // return Code or Data regardless.
    if (!answer.ErrorName.isEmpty() && calledFromDBus())
        sendErrorReply(answer.ErrorName, answer.ErrorText);
    return answer;
}

uint TDdeBusObject::Execute(const QString& topic, const QByteArray& data)
{
    // The request is acknowledged whatever happens to its commands; an
    // exception must not cross into Qt's event loop.
    try {
        return Reply(fMgr.Execute(topic, data)).Code;
    } catch (const std::exception&) {
        return DDE_FACK;
    }
}

QByteArray TDdeBusObject::Request(const QString& topic, const QString& item)
{
    return Reply(fMgr.Request(topic, item)).Data;
}

uint TDdeBusObject::Poke(const QString& topic, const QString& item, const QByteArray& data)
{
    return Reply(fMgr.Poke(topic, item, data)).Code;
}

void TDdeBusObject::Advise(const QString& topic, const QString& item)
{
    Reply(fMgr.Advise(topic, item));
}

QList<TDdeTopicPair> TDdeBusObject::Topics(const QString& service)
{
    return fMgr.Topics(service);
}

// Returns a copy; reading the list neither removes nor delivers commands.
QStringList TDdeBusObject::PendingCommands()
{
    QStringList list;
    list.reserve(static_cast<qsizetype>(fHandler.PendingCommands().size()));
    for (const std::string& s : fHandler.PendingCommands())
        list << QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
    return list;
}

// The manager refers to the handler's conversation, and the bus object is built from both, so the
// members must be declared in the order handler, manager, object.
TDdeService::TDdeService(const QString& serviceName, TDdeMgr::TCaptionSource captions)
    : fMgr(serviceName, fHandler.Conversation(), std::move(captions)), fObject(fMgr, fHandler)
{
    // Qt must know how to marshal these types before the object's slots are exported.
    qDBusRegisterMetaType<TDdeTopicPair>();
    qDBusRegisterMetaType<QList<TDdeTopicPair>>();
}

TDdeService::~TDdeService()
{
    if (fRegistered && fBus && fBus->isConnected()) {
        fBus->unregisterObject(QString::fromLatin1(DdeBusPath));
        if (QDBusConnectionInterface* bus = fBus->interface())
            bus->unregisterService(BusName());
    }
}

bool TDdeService::RegisterOn(const QDBusConnection& bus, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!bus.isConnected())
        return fail(QStringLiteral("no session bus"));
    fBus = bus;
    if (!fBus->registerObject(
            QString::fromLatin1(DdeBusPath), &fObject, QDBusConnection::ExportAllSlots))
        return fail(QStringLiteral("object path / is taken"));
    // Set before the name is requested, so the destructor also removes the object when a later
    // step fails.
    fRegistered = true;
    QDBusConnectionInterface* iface = fBus->interface();
    if (!iface)
        return fail(QStringLiteral("the bus has no name service"));
    QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        iface->registerService(BusName(),
                               QDBusConnectionInterface::QueueService,
                               QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid())
        return fail(QStringLiteral("cannot own %1: %2").arg(BusName(), reply.error().message()));
    if (reply.value() == QDBusConnectionInterface::ServiceQueued)
        return fail(QStringLiteral("%1 is owned by another program; waiting in line for it")
                        .arg(BusName()));
    return true;
}

std::unique_ptr<TDdeService> StartCommandTopic(const QString& executablePath)
{
    QString service = QString::fromStdString(DdeServiceName(executablePath.toStdString()));
    auto topic = std::make_unique<TDdeService>(service);
    QString why;
    // Failure is only reported, and the topic is returned either way; the caller must keep it,
    // since its destructor unregisters it. A path such as "/opt/.x" gives an empty service name,
    // hence the substitute in the message.
    if (!topic->RegisterOn(QDBusConnection::sessionBus(), &why)) {
        std::fprintf(stderr,
                     "%s: command topic not reachable on the session bus: %s\n",
                     qPrintable(service.isEmpty() ? QStringLiteral("moravel") : service),
                     qPrintable(why));
    }
    return topic;
}

}  // namespace moravel
