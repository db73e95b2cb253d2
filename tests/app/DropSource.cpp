// A drag source for end-to-end tests: a small window in the screen's upper
// left corner that, when pressed, drags the file named on its command line
// as a file URL. It prints "accepted" once the target under the pointer has
// said it takes the copy (a caller lets go only then: the drop is refused
// when the target's answer has not come), and whether the drop was taken.
// It keeps running afterwards: the target asks the source for the data after
// the drop, so the caller ends it.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include <cstdio>
#include <utility>

namespace {

class TDropSource : public QWidget {
public:
    explicit TDropSource(QString path) : fPath(std::move(path)) {}

protected:
    void mousePressEvent(QMouseEvent*) override
    {
        auto* drag = new QDrag(this);
        auto* urls = new QMimeData;
        urls->setUrls({QUrl::fromLocalFile(fPath)});
        drag->setMimeData(urls);
        QObject::connect(drag, &QDrag::actionChanged, drag, [](Qt::DropAction action) {
            if (action == Qt::CopyAction) {
                std::printf("accepted\n");
                std::fflush(stdout);
            }
        });
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("drop %s\n", action == Qt::CopyAction ? "taken" : "refused");
        std::fflush(stdout);
    }

private:
    QString fPath;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    TDropSource source(QString::fromLocal8Bit(argv[1]));
    source.setWindowFlag(Qt::FramelessWindowHint);
    source.setGeometry(0, 0, 120, 120);
    source.show();
    return app.exec();
}
