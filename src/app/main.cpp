// Program entry: the application object, then the windows in their fixed
// order, then the message loop.
#include "SlideMain.h"
#include "imaging/ColorManagement.h"
#include "shell/DdeBus.h"
#include "sys/FileNames.h"
#include "uAbout.h"
#include "uAssociate.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Other programs can post commands from here on, before any window exists.
    auto commandTopic = moravel::StartCommandTopic(QCoreApplication::applicationFilePath());
    // The application title. No display name: Qt would append it to the
    // caption of every window, and each window's caption is exact.
    QApplication::setApplicationName(QStringLiteral("Moravel"));
    QApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    // Names the installed desktop entry, whose icon the desktop then shows.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tarnwick.Moravel"));
    // The display's colour profile, read once from the X server on this
    // thread before any picture is decoded.
    moravel::TColorManager::Instance();

    // The arguments as bytes (Qt has taken out its own options): a picture
    // path need not be UTF-8, and Qt's own list would lose such bytes.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << moravel::FileNameFromBytes(argv[i]);

    // The main window, and right after it the Options dialog, which loads
    // and applies the stored settings.
    moravel::TfrmMoraSlideShow frmMoraSlideShow(arguments);
    moravel::TfrmAbout frmAbout(&frmMoraSlideShow);
    moravel::TfrmAssociations frmAssociations(&frmMoraSlideShow);
    frmMoraSlideShow.ShowAbout = [&frmAbout] { frmAbout.exec(); };

    frmMoraSlideShow.show();
    return app.exec();
}
