// Program entry: the application object, then the windows in their fixed
// order, then the message loop.
#include "SlideMain.h"
#include "ViewerOptions.h"
#include "shell/DdeBus.h"
#include "uAbout.h"
#include "uAssociate.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Other programs can post commands from here on, before any window exists.
    auto commandTopic = moravel::StartCommandTopic(QCoreApplication::applicationFilePath());
    QApplication::setApplicationName(QStringLiteral("Moravel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Moravel"));
    QApplication::setOrganizationName(QStringLiteral("Tarnwick"));

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();

    moravel::TFirstRunOptions options;
    moravel::TfrmMoraSlideShow frmMoraSlideShow(arguments, options);
    moravel::TfrmAbout frmAbout(&frmMoraSlideShow);
    moravel::TfrmAssociations frmAssociations(&frmMoraSlideShow);
    frmMoraSlideShow.ShowAbout = [&frmAbout] { frmAbout.exec(); };

    frmMoraSlideShow.show();
    return app.exec();
}
