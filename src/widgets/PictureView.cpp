#include "widgets/PictureView.h"

#include "core/Rendition.h"
#include "imaging/PictureCodecs.h"
#include "imaging/PictureRotate.h"
#include "sys/Errors.h"
#include "transitions/FramePresent.h"
#include "transitions/TransitionEngine.h"
#include "widgets/FrameClock.h"
#include "widgets/PictureIO.h"
#include "widgets/PictureProc.h"

#include <QMouseEvent>
#include <QPainter>
#include <QThreadPool>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace moravel {

namespace {

// A rendition at the display size is cached only up to this many pixels;
// beyond it (strong zoom on a large picture) only the visible part is drawn.
constexpr qint64 kMaxRenditionPixels = 16LL * 1024 * 1024;

}  // namespace

// The view as the transition engine sees it.
class TPictureView::THost final : public ITransitionHost {
public:
    explicit THost(TPictureView& view) : fView(view) {}
    // Frames are made and presented in device pixels.
    int ClientWidth() const override { return fView.DeviceClientSize().width(); }
    int ClientHeight() const override { return fView.DeviceClientSize().height(); }
    void RenderDisplayTo(TFrame& frame) override { fView.RenderDisplayTo(frame); }
    void SuspendPainting() override { fView.SuspendPainting(); }
    void ResumePainting() override { fView.ResumePainting(); }
    void RefreshDisplay() override { fView.RefreshDisplay(); }
    void PresentFrame(const TFrame& frame) override { fView.PresentFrame(frame); }

private:
    TPictureView& fView;
};

TPictureView::TPictureView(QWidget* parent)
    : QWidget(parent),
      fIO(std::make_unique<TPictureIO>(*this)),
      fProc(std::make_unique<TPictureProc>(*this)),
      fHost(std::make_unique<THost>(*this)),
      fFrameClock(std::make_unique<TFrameClock>(*this, [this] { fEngine->TransitionTick(); })),
      fTicks(std::make_unique<TSteadyTickCounter>()),
      fEngine(std::make_unique<TTransitionEngine>(*fHost, fFrameClock->Timer(), *fTicks))
{
    // The view paints every pixel itself: no background erase, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    fEngine->OnTransitionStop = [this](ITransitionHost*) {
        HoldAnimation(false);
        emit TransitionStop();
    };
    fEngine->OnTransitionStep = [this](ITransitionHost*, int step) { emit TransitionStep(step); };
}

TPictureView::~TPictureView()
{
    // No frame may reach a view half gone.
    StopAnimation();
    // The engine goes first: it still holds the host, timer and clock.
    fEngine.reset();
}

namespace {

// `picture` in one of the two formats that QPainter draws and scales fastest.
QImage ForPainting(QImage picture)
{
    const QImage::Format wanted =
        picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (!picture.isNull() && picture.format() != wanted)
        picture.convertTo(wanted);
    return picture;
}

// `angle` degrees, a multiple of 90, as quarter turns counter-clockwise (0 to 3).
int QuarterTurnsOf(double angle)
{
    return (int(std::fmod(angle, 360.0)) / 90 + 4) % 4;
}

}  // namespace

void TPictureView::AssignPicture(QImage picture)
{
    fPicture = ForPainting(std::move(picture));
    fDocument = nullptr;
    fFirstFrame = false;
    PictureChanged();
    RefreshDisplay();
    emit ImageChange();
}

const QImage& TPictureView::Picture()
{
    TakeFullPicture();
    return fPicture;
}

void TPictureView::SetDocument(std::shared_ptr<TPictureDocument> document)
{
    if (!document)
        return;
    StopAnimation();
    fDocument = std::move(document);
    fDocument->quarterTurns = 0;
    fFirstFrame = fDocument->IsPreview();
    fPicture = fFirstFrame ? ForPainting(fDocument->pixels) : DocumentPicture();
    PictureChanged();
    RefreshDisplay();
    emit ImageChange();
    if (!fFirstFrame)
        PlayAnimation(fDocument->animation);
}

QImage TPictureView::DocumentPicture() const
{
    const TPictureDocument& document = *fDocument;
    if (document.quarterTurns == 0)
        return ForPainting(document.pixels);
    const int angle = document.quarterTurns * 90;
    if (!document.turned.isNull() && QuarterTurnsOf(document.turnAngle) == document.quarterTurns)
        return ForPainting(document.turned);
    return ForPainting(moravel::RotatePicture(document.pixels, angle, fBackground));
}

const QImage* TPictureView::PreparedRendition() const
{
    if (!fDocument || fFirstFrame || fDocument->fitted.isNull())
        return nullptr;
    // Made of the turned picture when there is one.
    const QImage& madeOf = fDocument->turned.isNull() ? fDocument->pixels : fDocument->turned;
    return fPicture.cacheKey() == madeOf.cacheKey() ? &fDocument->fitted : nullptr;
}

void TPictureView::TakeFullPicture()
{
    if (!fFirstFrame)
        return;
    if (fDocument->IsPreview()) {
        if (!fFullSource)
            throw EInvalidGraphic("the full picture cannot be had");
        fFullSource->RequireFull(*fDocument);
    }
    QImage full = DocumentPicture();
    // Laid out for this size all along, unless the file changed meanwhile.
    const bool sameSize = full.size() == fGeometry.picture;
    fFirstFrame = false;
    fPicture = std::move(full);
    PictureChanged();
    if (sameSize) {
        update();
    } else {
        RefreshDisplay();
        emit ViewChange();
    }
}

bool TPictureView::TurnDocument(double angle)
{
    if (!fDocument || !std::isfinite(angle) || std::fmod(angle, 90.0) != 0)
        return false;
    const int turns = QuarterTurnsOf(angle);
    // The document's full picture as the worker made it turns into the
    // worker's turn when that is the one.
    const bool asMade = !fFirstFrame && fDocument->quarterTurns == 0 &&
                        fPicture.cacheKey() == fDocument->pixels.cacheKey();
    fDocument->quarterTurns = (fDocument->quarterTurns + turns) % 4;
    // An animation's frames to come are turned as well.
    NoteTurn(angle);
    if (asMade)
        fPicture = DocumentPicture();
    else
        fPicture = ForPainting(moravel::RotatePicture(fPicture, angle, fBackground));
    PictureChanged();
    RefreshDisplay();
    emit ImageChange();
    return true;
}

QSize TPictureView::PictureSize() const
{
    if (!fFirstFrame)
        return fPicture.size();
    return fDocument->quarterTurns % 2 == 0 ? fDocument->fullSize
                                            : fDocument->fullSize.transposed();
}

double TPictureView::SourceScale() const
{
    if (!fFirstFrame || fPicture.isNull())
        return Scale();
    // In the display's whole pixels: a stand-in made at the display's size
    // (a rendition for this view) is drawn pixel for pixel, not enlarged by
    // the fraction of a pixel the fit leaves.
    const QSize display = PictureRect().size().toSize();
    return std::max(double(display.width()) / fPicture.width(),
                    double(display.height()) / fPicture.height());
}

void TPictureView::ResolveIfCoarse() noexcept
{
    if (!fFirstFrame || SourceScale() <= 1.0)
        return;
    try {
        TakeFullPicture();
    } catch (...) {
        // No full picture to be had: the first frame shows enlarged.
    }
}

void TPictureView::DocumentUpdated(const std::shared_ptr<TPictureDocument>& document,
                                   TDocumentChange change)
{
    if (change != TDocumentChange::Pixels || document != fDocument || !fFirstFrame)
        return;
    try {
        TakeFullPicture();
    } catch (...) {
        // The first frame stays; Picture() and the rest report the error.
    }
}

void TPictureView::PictureCanvas(const std::function<void(QPainter&)>& draw)
{
    if (fPicture.isNull())
        return;
    {
        QPainter painter(&fPicture);
        draw(painter);
    }
    PictureChanged();
    update();
}

void TPictureView::ClearPicture()
{
    StopAnimation();
    if (!fPicture.isNull()) {
        fPicture.fill(fBackground);
        PictureChanged();
    }
    update();
}

void TPictureView::PictureChanged()
{
    fLevels.clear();
    fRendition = QImage();
}

QSize TPictureView::DeviceClientSize() const
{
    return DeviceSize(size(), devicePixelRatioF());
}

TViewGeometry TPictureView::Geometry() const
{
    TViewGeometry geometry = fGeometry;
    geometry.picture = PictureSize();
    geometry.client = DeviceClientSize();
    return geometry;
}

void TPictureView::ClampScroll()
{
    TViewGeometry geometry = Geometry();
    geometry.ClampScroll();
    fGeometry = geometry;
}

QRectF TPictureView::PictureRect() const
{
    return Geometry().PictureRect();
}

void TPictureView::SetZoomPercent(double zoom)
{
    TViewGeometry geometry = Geometry();
    if (!geometry.ZoomAtCentre(zoom))
        return;
    fGeometry = geometry;
    fRendition = QImage();
    // Same size unless the file changed meanwhile: the scroll is clamped
    // again for whatever came.
    ResolveIfCoarse();
    ClampScroll();
    update();
    emit ViewChange();
}

void TPictureView::SetAutoFit(bool on)
{
    fAutoFit = on;
    if (on)
        RefreshDisplay();
}

void TPictureView::ApplyAutoFit()
{
    if (!fAutoFit || fPicture.isNull())
        return;
    TViewGeometry geometry = Geometry();
    const bool changed = geometry.AutoFit();
    fGeometry = geometry;
    if (changed) {
        fRendition = QImage();
        emit ViewChange();
    }
}

void TPictureView::FitPicture()
{
    TViewGeometry geometry = Geometry();
    if (!geometry.Fit())
        return;
    fGeometry = geometry;
    fRendition = QImage();
    ResolveIfCoarse();
    update();
    emit ViewChange();
}

void TPictureView::SetCenter(bool on)
{
    fGeometry.center = on;
    update();
}

void TPictureView::SetBackground(const QColor& colour)
{
    fBackground = colour;
    update();
}

void TPictureView::SetScrollPosition(QPoint pos)
{
    TViewGeometry geometry = Geometry();
    const bool moved = geometry.ScrollTo(pos);
    fGeometry = geometry;
    if (moved) {
        update();
        emit ViewChange();
    }
}

void TPictureView::RefreshDisplay()
{
    ApplyAutoFit();
    ClampScroll();
    update();
}

void TPictureView::SnapshotForTransition()
{
    moravel::SnapshotForTransition(*fEngine);
}

void TPictureView::PlayTransition(std::uint8_t code, int durationMs)
{
    // The new picture must show even when nothing is animated.
    update();
    moravel::PlayTransition(*fEngine, code, durationMs);
    // Nothing plays while it runs; the animation starts when it ends.
    HoldAnimation(fEngine->Running);
}

void TPictureView::RenderDisplayTo(QImage& target)
{
    QPainter painter(&target);
    // Undo the painter's scaling for a target that carries a ratio: the
    // display is drawn pixel for pixel.
    const double ratio = target.devicePixelRatio();
    if (ratio != 1.0)
        painter.scale(1.0 / ratio, 1.0 / ratio);
    DrawDisplay(painter, QRect(QPoint(0, 0), target.size()));
}

void TPictureView::RenderDisplayTo(TFrame& target)
{
    // The frame's memory seen as a 24-bit image in red, green, blue order.
    QImage image(
        target.Bits(), target.Width(), target.Height(), target.Stride(), QImage::Format_RGB888);
    RenderDisplayTo(image);
}

void TPictureView::SuspendPainting()
{
    if (fPaintSuspend++ == 0)
        fPresented = QImage();
}

void TPictureView::ConvertForScreen(const TFrame& frame)
{
    if (fPresented.size() != QSize(frame.Width(), frame.Height()))
        fPresented = QImage(frame.Width(), frame.Height(), QImage::Format_RGB32);
    ConvertFrameToXrgb32(
        frame, fPresented.bits(), fPresented.bytesPerLine(), frame.Width(), frame.Height());
}

void TPictureView::PresentFrame(const TFrame& frame)
{
    ConvertForScreen(frame);
    // The logical area that holds the frame's device pixels. Marked, not
    // painted: the window paints and flushes it once in this turn of the
    // event loop (on Wayland in the very update request that ticked), so one
    // composed frame reaches the screen per refresh.
    update(QRect(QPoint(0, 0),
                 LogicalSizeCovering(QSize(frame.Width(), frame.Height()), devicePixelRatioF())));
}

const QImage& TPictureView::LevelFor(double scale)
{
    if (fLevels.empty())
        fLevels.push_back(fPicture);
    size_t k = 0;
    while (NeedsHalving(k, scale)) {
        if (k + 1 == fLevels.size()) {
            const QImage& last = fLevels.back();
            if (last.width() < 2 || last.height() < 2)
                break;
            fLevels.push_back(Halve(last));
        }
        ++k;
    }
    return fLevels[k];
}

const QImage* TPictureView::RenditionFor(QSize displaySize)
{
    if (displaySize.isEmpty() ||
        qint64(displaySize.width()) * displaySize.height() > kMaxRenditionPixels)
        return nullptr;
    if (fRendition.size() != displaySize) {
        const QImage* prepared = PreparedRendition();
        if (prepared && prepared->size() == displaySize)
            fRendition = *prepared;
        else
            fRendition = ScaleLevel(LevelFor(SourceScale()), displaySize);
    }
    return &fRendition;
}

void TPictureView::DrawDisplay(QPainter& painter, const QRect& area)
{
    const QRectF pictureRect = PictureRect();
    const QRect covered = pictureRect.toAlignedRect().intersected(area);
    const bool visible = !fPicture.isNull() && !covered.isEmpty();
    // A picture of fractional display size ends inside a pixel, which Qt
    // then leaves unpainted (and a rendition's whole pixels can end a pixel
    // short): the background goes everywhere but the pixels the picture
    // surely fills, so no column keeps what the target held before.
    const QImage* rendition =
        visible && SourceScale() < 1.0 ? RenditionFor(pictureRect.size().toSize()) : nullptr;
    const QRect filled =
        rendition
            ? QRect(pictureRect.topLeft().toPoint(), rendition->size())
            : QRect(QPoint(int(std::ceil(pictureRect.left())), int(std::ceil(pictureRect.top()))),
                    QPoint(int(std::floor(pictureRect.right())) - 1,
                           int(std::floor(pictureRect.bottom())) - 1));
    QRegion background(area);
    if (visible)
        background -= filled.intersected(area);
    for (const QRect& r : background)
        painter.fillRect(r, fBackground);
    if (!visible)
        return;
    if (rendition) {
        painter.drawImage(pictureRect.topLeft(), *rendition);
        return;
    }
    // Enlarged, actual size or too large to cache: draw the visible part only.
    const QImage& source = LevelFor(SourceScale());
    const double sx = source.width() / pictureRect.width();
    const double sy = source.height() / pictureRect.height();
    const QRectF sourceRect((covered.x() - pictureRect.x()) * sx,
                            (covered.y() - pictureRect.y()) * sy,
                            covered.width() * sx,
                            covered.height() * sy);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, SourceScale() != 1.0);
    painter.drawImage(QRectF(covered), source, sourceRect);
}

void TPictureView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setClipRegion(event->region());
    // Pictures and frames are drawn in device pixels and land one to one on
    // the screen's pixels, not scaled up from logical ones.
    const double ratio = devicePixelRatioF();
    if (ratio != 1.0)
        painter.scale(1.0 / ratio, 1.0 / ratio);
    if (fPaintSuspend > 0) {
        // A transition owns the client area: show its last frame, or the old
        // display until the first frame is drawn.
        const TFrame& start = fEngine->StartFrame;
        if (fPresented.isNull() && start.Width() == fEngine->FrameWidth &&
            start.Height() == fEngine->FrameHeight)
            ConvertForScreen(start);
        if (!fPresented.isNull())
            painter.drawImage(0, 0, fPresented);
        return;
    }
    fPresented = QImage();
    DrawDisplay(painter, QRect(QPoint(0, 0), DeviceClientSize()));
}

bool TPictureView::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // Moved to a screen of another pixel ratio: the device size changed
    // while the logical one did not.
    if (event->type() == QEvent::ScreenChangeInternal) {
        if (fEngine->Running &&
            QSize(fEngine->FrameWidth, fEngine->FrameHeight) != DeviceClientSize())
            TransitionHostResized(*fEngine);
        else
            RefreshDisplay();
    }
    return handled;
}

void TPictureView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Ends a running transition and shows the new picture normally.
    TransitionHostResized(*fEngine);
    // A first frame made for the smaller view would show enlarged.
    ResolveIfCoarse();
    // The next transition's three frames get their memory ready off this
    // thread once the size has settled, so its first step does not fault
    // in tens of megabytes on this one.
    QTimer::singleShot(300, this, [this] {
        const QSize device = DeviceClientSize();
        QThreadPool::globalInstance()->start(
            [device] { TFrame::KeepBlocksFor(device.width(), device.height(), 3); });
    });
}

void TPictureView::wheelEvent(QWheelEvent* event)
{
    if (fAutoFit || fPicture.isNull()) {
        fWheelRemainder = 0;
        event->ignore();
        return;
    }
    // Positive: the wheel rolled away from the user (Qt reports it so unless
    // the system inverts the deltas), which zooms out.
    const int delta = event->inverted() ? -event->angleDelta().y() : event->angleDelta().y();
    if ((delta > 0 && fWheelRemainder < 0) || (delta < 0 && fWheelRemainder > 0))
        fWheelRemainder = 0;  // a turn back starts afresh
    fWheelRemainder += delta;
    const int notches = fWheelRemainder / 120;
    fWheelRemainder -= notches * 120;
    if (notches != 0) {
        // Each notch: 8 % of the present zoom, at least one point. Zooming
        // out stops at the last positive zoom; a hundred notches at once
        // (a 2000-fold change) are as many as one event takes.
        double zoom = fGeometry.zoom;
        for (int i = 0; i < std::min(std::abs(notches), 100); ++i) {
            const double step = std::max(1.0, zoom * 0.08);
            if (notches > 0 && zoom - step <= 0)
                break;
            zoom += notches > 0 ? -step : step;
        }
        SetZoomPercent(zoom);
    }
    event->accept();
}

void TPictureView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        fDragging = true;
        fDragStart = event->position();
        fDragScrollStart = fGeometry.scroll;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TPictureView::mouseMoveEvent(QMouseEvent* event)
{
    if (fDragging) {
        // The scroll position is in device pixels, the mouse in logical ones.
        const QPointF moved = (event->position() - fDragStart) * devicePixelRatioF();
        SetScrollPosition(fDragScrollStart - moved.toPoint());
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void TPictureView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        fDragging = false;
    QWidget::mouseReleaseEvent(event);
}

}  // namespace moravel
