// Program entry: the application object, then the windows in their fixed
// order, then the message loop.
#include "SlideMain.h"
#include "core/Rendition.h"
#include "core/StartPreview.h"
#include "core/WindowPlacement.h"
#include "imaging/ColorManagement.h"
#include "shell/DdeBus.h"
#include "sys/FileNames.h"
#include "uAbout.h"
#include "uAssociate.h"
#include "widgets/ScreenSaverInhibitors.h"

#include <QApplication>
#include <QDir>

int main(int argc, char* argv[])
{
    // The command line's picture begins decoding small at once, while the
    // application object and the windows are made. Qt has not taken out its
    // own options yet: a first argument that is one (they begin with "-")
    // leaves it to the window. The pixel ratio is a guess until there is a
    // screen (QT_SCALE_FACTOR, else 1); the window decodes again when the
    // guess falls short.
    if (argc > 1 && argv[1][0] != '-') {
        bool given = false;
        const double ratio = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&given);
        const double guess = given && ratio > 0 ? ratio : 1.0;
        moravel::StartPreview().Begin(
            QDir::current().absoluteFilePath(moravel::FileNameFromBytes(argv[1])),
            moravel::DeviceSize(moravel::kWindowSize, guess));
    }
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
    // The screen stays awake while a slide show runs.
    frmMoraSlideShow.KeepAwake(std::make_unique<moravel::TScreenSaverGuard>(
        moravel::DesktopScreenSaverWays(QStringLiteral("Moravel"), QStringLiteral("Slideshow"))));

    frmMoraSlideShow.show();
    return app.exec();
}
