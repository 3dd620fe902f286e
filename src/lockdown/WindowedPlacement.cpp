/*
 * Stores a window's pre-full-screen geometry and style once and rebuilds a restore rectangle from
 * the inclusive edges. It strips the frame bits from a native style to get the full-screen style.
 * It also scales logical rectangles to device pixels around the screen's origin.
 */
#include "lockdown/WindowedPlacement.h"

#include "platform/Platform.h"

#include <cmath>

bool WindowedPlacement::save(const QRect& geometry, std::uint64_t style)
{
    if (hasSavedStyle())
        return false;
    m_geometry = geometry;
    m_style = style;
    return true;
}

QRect WindowedPlacement::restoreGeometry() const
{
    if (m_geometry.right() < m_geometry.left() || m_geometry.bottom() < m_geometry.top())
        return QRect(120, 120, 1024, 720);
    // Width and height come from the inclusive edges: left 10 and right 19 give a width of 10.
    return QRect(m_geometry.left(), m_geometry.top(), m_geometry.right() - m_geometry.left() + 1,
                 m_geometry.bottom() - m_geometry.top() + 1);
}

std::uint64_t WindowedPlacement::fullscreenStyle(std::uint64_t style)
{
    return (style & ~veltra::platform::kFrameStyleMask) | veltra::platform::kPopupStyle;
}

QRect WindowedPlacement::toDevicePixels(const QRect& logical, const QPoint& screenOrigin, qreal devicePixelRatio)
{
    // A zero or negative ratio is treated as 1, which leaves the rectangle unscaled.
    if (devicePixelRatio <= 0)
        devicePixelRatio = 1;
    const auto scale = [devicePixelRatio](int value) {
        return static_cast<int>(std::lround(value * devicePixelRatio));
    };
    // Example: logical (1930,10) 800×600 on a screen at (1920,0) with ratio 1.5 gives an offset of
    // (10,10), scaled to (15,15). The result is (1935,15) 1200×900.
    const QPoint offset = logical.topLeft() - screenOrigin;
    return QRect(screenOrigin.x() + scale(offset.x()), screenOrigin.y() + scale(offset.y()), scale(logical.width()),
                 scale(logical.height()));
}
