/*
 * Turns a drop of local files on the panel into one FilesDropped signal; a drag whose URLs name no
 * local file is not accepted on entry.
 */
#include "FileDrop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace moravel {

TDropPanel::TDropPanel(QWidget* parent) : QWidget(parent)
{
    setAcceptDrops(true);
}

QStringList DroppedPaths(const QMimeData& data)
{
    QStringList paths;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

void TDropPanel::dragEnterEvent(QDragEnterEvent* event)
{
    if (!DroppedPaths(*event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TDropPanel::dragMoveEvent(QDragMoveEvent* event)
{
    // The paths were already checked in dragEnterEvent, and Qt sends moves to the widget that
    // accepted it.
    event->acceptProposedAction();
}

void TDropPanel::dropEvent(QDropEvent* event)
{
    const QStringList paths = DroppedPaths(*event->mimeData());
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    emit FilesDropped(paths);
}

}  // namespace moravel
