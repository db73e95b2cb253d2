#include "core/Animation.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

namespace moravel {

class TAnimation::TTimer final : public IAnimationTimer {
public:
    explicit TTimer(QObject* parent) : fTimer(new QTimer(parent))
    {
        fTimer->setSingleShot(true);
        fTimer->setTimerType(Qt::PreciseTimer);
    }
    void Start(int ms) override { fTimer->start(ms); }
    void Stop() override { fTimer->stop(); }
    QTimer* Timer() const { return fTimer; }

private:
    QTimer* fTimer;  // owned by the context
};

TAnimation::TAnimation(std::unique_ptr<IFrameSource> source, TFeedLimits limits)
    : fContext(std::make_unique<QObject>()), fTimer(std::make_unique<TTimer>(fContext.get()))
{
    const bool showFirst = !source->FirstFrameIsStill();
    QObject* context = fContext.get();
    // Told on this thread through the context, which goes before the rest:
    // a notice still queued then is dropped with it.
    fFeed = std::make_unique<TFrameFeed>(std::move(source), limits, [this, context] {
        QMetaObject::invokeMethod(
            context, [this] { fPlayer->FrameArrived(); }, Qt::QueuedConnection);
    });
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    fPlayer = std::make_unique<TFramePlayer>(*fFeed, *fTimer, [clock] { return clock->elapsed(); });
    fPlayer->SetShowFirstFrame(showFirst);
    TFramePlayer* player = fPlayer.get();
    QObject::connect(
        fTimer->Timer(), &QTimer::timeout, context, [player] { player->TimerFired(); });
}

std::shared_ptr<TAnimation> OpenAnimation(const QString& path)
{
    std::unique_ptr<IFrameSource> source = OpenFrameSource(path);
    if (!source)
        return nullptr;
    return std::make_shared<TAnimation>(std::move(source));
}

TAnimation::~TAnimation()
{
    // The worker first, then its queued notices with their context.
    fFeed.reset();
    fContext.reset();
}

}  // namespace moravel
