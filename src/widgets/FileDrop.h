#pragma once
// A panel that takes files and folders dropped from the desktop and hands
// their local paths on, however many were dropped.
#include <QMimeData>
#include <QStringList>
#include <QWidget>

namespace moravel {

class TDropPanel : public QWidget {
    Q_OBJECT
public:
    explicit TDropPanel(QWidget* parent = nullptr);

signals:
    void FilesDropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// The local paths of a drop's URLs (non-local URLs are left out).
QStringList DroppedPaths(const QMimeData& data);

}  // namespace moravel
