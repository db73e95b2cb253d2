// The topic rules of the bus side, tried without a bus: which topics exist,
// what each call answers on them, and the Latin-1 reading of the data.
#include "shell/DdeBus.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace moravel;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Each test gets its own windows, service and bus object, while the application object is shared
// by the whole suite. The tests call the topic manager directly and read the queue back through
// the bus object.
class DdeBusTopics : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static, because QApplication refers to argc and argv for as long as it lives. GoogleTest
        // runs this function before it constructs the first fixture, and the QWidget members need
        // the application to exist by then.
        static int argc = 1;
        static char arg0[] = "shell_dbus_tests";
        static char* argv[] = {arg0, nullptr};
        if (!QApplication::instance())
            fApp = new QApplication(argc, argv);
    }

    void SetUp() override
    {
        // Forms as the viewer has them: one shown, one created and never shown,
        // plus an untitled popup menu that is no form.
        fMain.setWindowTitle("Moravel by Tarnwick Software");
        fMain.show();
        fOptions.setWindowTitle("Options");
        fAssociations.setWindowTitle("File Associations");
    }

    QStringList Pending() { return fObject.PendingCommands(); }

    static inline QApplication* fApp = nullptr;
    QWidget fMain;
    QDialog fOptions;
    QWidget fAssociations;
    QMenu fMenu;
    // Declared before fObject, which is built from its manager and handler. Members are
    // constructed in this order and destroyed in reverse, so the service outlives the object.
    TDdeService fService{"moravel"};
    TDdeBusObject fObject{fService.Mgr(), fService.Handler()};
};

TEST_F(DdeBusTopics, FormCaptionsAreTitledWindowsShownOrNot)
{
    EXPECT_THAT(ApplicationFormCaptions(),
                ::testing::UnorderedElementsAre(
                    "Moravel by Tarnwick Software", "Options", "File Associations"));
}

TEST_F(DdeBusTopics, TopicKindsIgnoreCase)
{
    using K = TDdeMgr::TTopicKind;
    // The whole name must match and only the letter case is free: "Option" is a prefix of a
    // caption, "Macros " has one blank too many, and neither finds a topic.
    struct Case {
        const char* topic;
        K kind;
    } cases[] = {
        {"Macros", K::Conversation},
        {"MACROS", K::Conversation},
        {"macros", K::Conversation},
        {"options", K::FormCaption},
        {"FILE ASSOCIATIONS", K::FormCaption},
        {"Option", K::None},
        {"Macros ", K::None},
        {"", K::None},
        {"Nope", K::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fService.Mgr().FindTopic(QString::fromUtf8(c.topic)), c.kind) << c.topic;
}

TEST_F(DdeBusTopics, MacrosQueuesAndAcknowledges)
{
    TDdeMgr& m = fService.Mgr();
    EXPECT_EQ(m.Execute("Macros", "[A][B]").Code, DDE_FACK);
    EXPECT_EQ(m.Execute("MACROS", "[C]").Code, DDE_FACK);
    // An empty text and one that starts with a zero hold no command, yet both are acknowledged.
    // The length 4 keeps the bytes after the zero, so "[D]" is passed along and still not queued.
    EXPECT_EQ(m.Execute("macros", QByteArray()).Code, DDE_FACK);
    EXPECT_EQ(m.Execute("macros", QByteArray("\0[D]", 4)).Code, DDE_FACK);
    EXPECT_THAT(Pending(), ElementsAre("[A]", "[B]", "[C]"));

    TDdeAnswer r = m.Request("Macros", "anything");
    EXPECT_TRUE(r.ErrorName.isEmpty());
    EXPECT_TRUE(r.Data.isEmpty());
    EXPECT_EQ(m.Poke("Macros", "x", "[E]").Code, DDE_FNOTPROCESSED);
    EXPECT_EQ(m.Advise("Macros", "x").ErrorName, DdeErrorAdviseRefused);
    EXPECT_THAT(Pending(), ElementsAre("[A]", "[B]", "[C]"));
}

TEST_F(DdeBusTopics, ExecuteTextOverTheBoundIsAnError)
{
    TDdeMgr& m = fService.Mgr();
    const auto bound = static_cast<qsizetype>(TDDEHandler::MaxExecuteChars);
    const QByteArray breaks(bound + 1, '\n');
    TDdeAnswer refused = m.Execute("Macros", breaks);
    EXPECT_EQ(refused.ErrorName, DdeErrorMessageTooLarge);
    // The error text names the size of the refused text, here bound + 1.
    EXPECT_TRUE(refused.ErrorText.contains(QString::number(bound + 1)));
    EXPECT_THAT(Pending(), IsEmpty());

    // A form caption processes nothing, whatever the size.
    TDdeAnswer caption = m.Execute("Options", breaks);
    EXPECT_TRUE(caption.ErrorName.isEmpty());
    EXPECT_EQ(caption.Code, DDE_FNOTPROCESSED);

    TDdeAnswer atBound = m.Execute("Macros", breaks.left(bound));
    EXPECT_TRUE(atBound.ErrorName.isEmpty());
    EXPECT_EQ(atBound.Code, DDE_FACK);
    EXPECT_EQ(Pending().size(), static_cast<qsizetype>(TDDEHandler::MaxPendingCommands));
}

TEST_F(DdeBusTopics, FormCaptionTopicProcessesNothing)
{
    TDdeMgr& m = fService.Mgr();
    TDdeAnswer e = m.Execute("OPTIONS", "[A]");
    EXPECT_TRUE(e.ErrorName.isEmpty());
    EXPECT_EQ(e.Code, DDE_FNOTPROCESSED);
    EXPECT_EQ(m.Poke("Options", "x", "[A]").Code, DDE_FNOTPROCESSED);
    TDdeAnswer r = m.Request("options", "x");
    EXPECT_TRUE(r.ErrorName.isEmpty());
    EXPECT_TRUE(r.Data.isEmpty());
    EXPECT_EQ(m.Advise("Options", "x").ErrorName, DdeErrorAdviseRefused);
    EXPECT_THAT(Pending(), IsEmpty());
}

TEST_F(DdeBusTopics, UnknownTopicIsAnErrorOnEveryCall)
{
    TDdeMgr& m = fService.Mgr();
    for (QString topic : {QString("Nope"), QString(), QString("Option")}) {
        EXPECT_EQ(m.Execute(topic, "[A]").ErrorName, DdeErrorNoSuchTopic);
        EXPECT_EQ(m.Request(topic, "x").ErrorName, DdeErrorNoSuchTopic);
        EXPECT_EQ(m.Poke(topic, "x", "[A]").ErrorName, DdeErrorNoSuchTopic);
        EXPECT_EQ(m.Advise(topic, "x").ErrorName, DdeErrorNoSuchTopic);
    }
    EXPECT_THAT(Pending(), IsEmpty());
}

TEST_F(DdeBusTopics, CaptionChangesCountAtTheMomentOfTheCall)
{
    TDdeMgr& m = fService.Mgr();
    // No window has this title yet. The same topic is found once the title changes, so captions
    // must be looked up on each call and not kept from an earlier one.
    EXPECT_EQ(m.Execute("Slideshow", "[A]").ErrorName, DdeErrorNoSuchTopic);
    fMain.setWindowTitle("Slideshow");
    EXPECT_EQ(m.Execute("slideshow", "[A]").Code, DDE_FNOTPROCESSED);
}

TEST_F(DdeBusTopics, TopicsForWildcardOrOwnService)
{
    TDdeMgr& m = fService.Mgr();
    const TDdeTopicPair pair{"moravel", "Macros"};
    // Form captions can be called as topics but are not listed here: the answer is the Macros pair
    // alone, for the empty service name and for the own name in upper or lower case.
    EXPECT_THAT(m.Topics(""), ElementsAre(pair));
    EXPECT_THAT(m.Topics("moravel"), ElementsAre(pair));
    EXPECT_THAT(m.Topics("MORAVEL"), ElementsAre(pair));
    EXPECT_THAT(m.Topics("viewer"), IsEmpty());
}

TEST_F(DdeBusTopics, PendingCommandsReadDataAsLatin1)
{
    // Each byte becomes the character of the same number: \xE9 is U+00E9 and \xFF is U+00FF. Read
    // as UTF-8 these bytes would be malformed and the letters lost.
    fService.Mgr().Execute("Macros", QByteArray("[\xE9t\xE9][\xFF]"));
    EXPECT_THAT(Pending(), ElementsAre(QString::fromUtf8("[été]"), QString::fromUtf8("[ÿ]")));
}

TEST_F(DdeBusTopics, RegisteringWithoutABusFailsQuietly)
{
    QString why;
    // A QDBusConnection made from a name that no connection has is simply not connected, so no bus
    // is needed to try the failure. The refusal must give a reason, and the bus name can be read
    // all the same.
    EXPECT_FALSE(fService.RegisterOn(QDBusConnection("no such connection"), &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(fService.BusName(), "org.tarnwick.moravel");
}

}  // namespace
