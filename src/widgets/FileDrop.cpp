/*
 * Filters drags by whether they carry a local path, then extracts the paths again at the drop and
 * emits them together in one signal.
 */
#include "FileDrop.h"

#include "sys/FileNames.h"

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
        if (url.isLocalFile()) {
            // The path's bytes from their percent-encoded form: toLocalFile()
            // would turn bytes that are not UTF-8 into U+FFFD.
            const QByteArray bytes =
                QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
            paths << FileNameFromBytes(
                std::string_view(bytes.constData(), std::size_t(bytes.size())));
        }
    return paths;
}

void TDropPanel::dragEnterEvent(QDragEnterEvent* event)
{
    if (!DroppedPaths(*event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TDropPanel::dragMoveEvent(QDragMoveEvent* event)
{
    // No second look at the data: moves follow only an enter event that was accepted.
    event->acceptProposedAction();
}

void TDropPanel::dropEvent(QDropEvent* event)
{
    const QStringList paths = DroppedPaths(*event->mimeData());
    // Without a local path the drop stays unaccepted and no signal goes out.
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    emit FilesDropped(paths);
}

}  // namespace moravel
