/*
 * Places a window in three steps: it cleans the frame margins, limits the outer size to the free
 * area, then centres that and takes the frame off again.
 */
#include "core/WindowPlacement.h"

#include <algorithm>

namespace moravel {

TWindowPlacement PlaceOnScreen(QSize client, QMargins frame, QRect available)
{
    if (available.isEmpty())
        return {available.topLeft(), client};
    // A window system that does not know the frame yet may give nonsense.
    frame = QMargins(std::max(0, frame.left()),
                     std::max(0, frame.top()),
                     std::max(0, frame.right()),
                     std::max(0, frame.bottom()));
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    // Client 1114 x 944 with margins 8, 31, 8, 8 on a free 1920 x 1040 at (0, 0) has outer size
    // 1130 x 983, so it opens at (395, 28) with its size kept.
    const int outerWidth = std::min(client.width() + frameWidth, available.width());
    const int outerHeight = std::min(client.height() + frameHeight, available.height());
    return {QPoint(available.left() + (available.width() - outerWidth) / 2,
                   available.top() + (available.height() - outerHeight) / 2),
            QSize(std::max(1, outerWidth - frameWidth), std::max(1, outerHeight - frameHeight))};
}

}  // namespace moravel
