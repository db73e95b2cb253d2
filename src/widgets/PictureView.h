#pragma once
// The picture view: holds one picture in memory at its own pixel size and
// shows it zoomed, fitted or scrolled on a background colour. Loading goes
// through TPictureIO and turning through TPictureProc, both owned here; every
// change of the picture raises ImageChange, every change of zoom or scroll
// raises ViewChange.
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>

#include "core/PictureDocument.h"
#include "core/Rendition.h"
#include "core/ViewGeometry.h"

#include <algorithm>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QPainter;

namespace moravel {

class TPictureIO;
class TPictureProc;
class TTransitionEngine;
class TFrame;
class TAnimation;

class TPictureView : public QWidget {
    Q_OBJECT
public:
    explicit TPictureView(QWidget* parent = nullptr);
    ~TPictureView() override;

    // The picture in memory, at its own size. While the view shows a
    // document's first frame the full picture is fetched first (waiting for
    // it when it must); what fetching it throws comes through here.
    const QImage& Picture();
    // Replaces the picture with one of no document, refreshes the view
    // (fitting when AutoFit is on) and raises ImageChange. Used by the image
    // I/O and the processing.
    void AssignPicture(QImage picture);
    // Draws into the picture itself (the title hint text uses this); the
    // view repaints afterwards. Raises no ImageChange: the picture is the same.
    void PictureCanvas(const std::function<void(QPainter&)>& draw);
    // Fills the picture with the background colour and repaints.
    void ClearPicture();

    // Shows `document` as it stands, untouched by earlier turns, and raises
    // ImageChange as AssignPicture does: its full picture with the rendition
    // the worker made for it, or its first frame laid out, fitted and zoomed
    // as the full picture, which then takes its place unseen. Whatever needs
    // the full picture (Picture(), a zoom past the first frame's resolution,
    // a turn by another angle than quarter turns) gets it from the source
    // given to SetFullPictureSource.
    void SetDocument(std::shared_ptr<TPictureDocument> document);
    // The document the picture comes from; null before the first and after
    // AssignPicture.
    const std::shared_ptr<TPictureDocument>& Document() const { return fDocument; }
    // True while a document's first frame stands in for its full picture.
    bool ShowsFirstFrame() const { return fFirstFrame; }
    // The loader's word that `document` has changed: the first frame of the
    // document shown takes its full picture's place when it came.
    void DocumentUpdated(const std::shared_ptr<TPictureDocument>& document, TDocumentChange change);
    // Where the full picture of a document shown from its first frame comes
    // from (the loader; it must outlive its use here). None: the first frame
    // stays, and whatever needs the full picture meets an EInvalidGraphic.
    void SetFullPictureSource(IFullPictureSource* source) { fFullSource = source; }
    // Puts the full picture in the first frame's place: the same picture, so
    // no ImageChange, only sharper pixels. Throws what fetching it throws,
    // keeping the first frame.
    void TakeFullPicture();
    // Turns the document's picture by `angle`, a multiple of a quarter turn
    // (its first frame at once, its full picture when it comes, ready made
    // when the worker made that turn) and raises ImageChange. False, doing
    // nothing, for a picture of no document or another angle.
    bool TurnDocument(double angle);

    TPictureIO& IO() { return *fIO; }
    TPictureProc& Proc() { return *fProc; }

    // Zoom in percent, 100 = one picture pixel per device pixel (so on a
    // screen scaled by 2 a picture at 100 % covers half as many logical
    // pixels). Values of 0 or below are ignored; the visible centre stays
    // where it is as far as the scroll range allows.
    double ZoomPercent() const { return fGeometry.zoom; }
    void SetZoomPercent(double zoom);

    bool AutoFit() const { return fAutoFit; }
    void SetAutoFit(bool on);
    void FitPicture();

    bool Center() const { return fGeometry.center; }
    void SetCenter(bool on);

    QColor Background() const { return fBackground; }
    void SetBackground(const QColor& colour);

    // Top-left scroll position in device pixels (0,0 when not scrolled).
    QPoint ScrollPosition() const { return fGeometry.scroll; }
    void SetScrollPosition(QPoint pos);

    // Where the picture stands in the client area at the current zoom and
    // scroll, in device pixels from the client area's top left (may extend
    // past the client area).
    QRectF PictureRect() const;

    // The client area in device pixels: its logical size times the device
    // pixel ratio, rounded up so that with a fractional ratio the last
    // logical column and row are covered too. Pictures are fitted to it, and
    // renditions and transition frames are made at it.
    QSize DeviceClientSize() const;

    // Takes the view's present appearance as the start of the next change
    // (stopping a running transition without its final frame).
    void SnapshotForTransition();
    // Shows the newly loaded picture, animated by transition `code` over
    // `durationMs`. Returns at once; the engine's timer draws the frames.
    void PlayTransition(std::uint8_t code, int durationMs);
    TTransitionEngine& Engine() { return *fEngine; }

    // Renders what the view would paint now (background and picture at the
    // current zoom and scroll, no child widgets) into `target`, whose size is
    // the area rendered from client position (0,0), in device pixels: each
    // target pixel is one device pixel, whatever devicePixelRatio it carries.
    void RenderDisplayTo(QImage& target);
    void RenderDisplayTo(TFrame& target);

    // Recomputes the layout for the current picture and schedules a repaint.
    void RefreshDisplay();

    // While the count is above 0 the view shows the engine's frames instead
    // of painting picture and background.
    void SuspendPainting();
    void ResumePainting() { fPaintSuspend = std::max(0, fPaintSuspend - 1); }
    int PaintSuspendCount() const { return fPaintSuspend; }
    // Puts `frame` (device pixels) on the client area at (0,0), one frame
    // pixel per device pixel, for the window's flush in this event-loop turn;
    // the view repaints from it while painting is suspended.
    void PresentFrame(const TFrame& frame);

    // Animations (PictureViewAnimation.cpp). The animation of the document
    // shown plays in the view from when it is shown, held while a
    // transition runs; its frames take the picture's place, turned as the
    // picture was. Another picture stops it.
    void PlayAnimation(std::shared_ptr<TAnimation> animation);
    void StopAnimation();
    const std::shared_ptr<TAnimation>& Animation() const { return fAnimation; }
    // The picture was turned by `angle`: the frames to come are too.
    void NoteTurn(double angle);
    // Held while a transition runs (PlayTransition holds it, its end lets go).
    void HoldAnimation(bool held);

signals:
    void ImageChange();
    void ViewChange();
    // A transition ended (after its final frame and the refresh).
    void TransitionStop();
    // A transition frame is about to be drawn at `step` (0 .. 1023).
    void TransitionStep(int step);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double Scale() const { return fGeometry.Scale(); }
    // The picture's size: the document's full size, turned as shown, while
    // its first frame stands in.
    QSize PictureSize() const;
    // The scale from the pixels at hand (the first frame's while it stands
    // in) to the display.
    double SourceScale() const;
    // A zoom past the first frame's resolution (Actual Size, zooming in,
    // Best Fit in a larger view) takes the full picture; one that cannot be
    // had leaves the first frame enlarged. Not the automatic fit: between a
    // load and its turn upright the picture lies on its side, fitted larger.
    void ResolveIfCoarse() noexcept;
    // The document's full picture turned by its quarter turns, in a format
    // the view paints fast.
    QImage DocumentPicture() const;
    // The rendition the worker made for the picture held, when it is the
    // document's picture as the worker made it; null otherwise.
    const QImage* PreparedRendition() const;
    // The geometry with the picture's and the client area's sizes as they
    // are now.
    TViewGeometry Geometry() const;
    void ClampScroll();
    void ApplyAutoFit();
    void PictureChanged();
    void ConvertForScreen(const TFrame& frame);
    void DrawDisplay(QPainter& painter, const QRect& area);
    const QImage& LevelFor(double scale);
    const QImage* RenditionFor(QSize displaySize);

    // Puts an animation's frame in the picture's place.
    void ShowFrame(const QImage& frame);

    QImage fPicture;
    std::unique_ptr<TPictureIO> fIO;
    std::unique_ptr<TPictureProc> fProc;

    TViewGeometry fGeometry;
    bool fAutoFit = false;
    QColor fBackground = Qt::black;

    // Downscaled copies of the picture (halvings), built on demand, and a
    // rendition at the exact display size, so a large picture is not scaled
    // from full size at every paint.
    std::vector<QImage> fLevels;
    QImage fRendition;
    std::shared_ptr<TPictureDocument> fDocument;
    // fPicture is fDocument's first frame (turned as shown), not its full
    // picture.
    bool fFirstFrame = false;
    IFullPictureSource* fFullSource = nullptr;

    // The transition engine with the view's side of its seams.
    class THost;
    std::unique_ptr<THost> fHost;
    // The engine's timer: a tick per refresh of the window's screen.
    std::unique_ptr<class TFrameClock> fFrameClock;
    std::unique_ptr<class TSteadyTickCounter> fTicks;
    std::unique_ptr<TTransitionEngine> fEngine;
    int fPaintSuspend = 0;
    // The animation playing, and the turns made since it began.
    std::shared_ptr<TAnimation> fAnimation;
    std::vector<double> fFrameTurns;
    // The last presented frame, converted to the window's pixel format.
    QImage fPresented;

    // Wheel movement not yet worth a zoom step (a step is 120 eighths of a
    // degree); high-resolution wheels and touchpads send less at a time.
    int fWheelRemainder = 0;

    bool fDragging = false;
    QPointF fDragStart;  // logical
    QPoint fDragScrollStart;
};

}  // namespace moravel
