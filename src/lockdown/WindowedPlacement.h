#pragma once

#include <QPoint>
#include <QRect>

#include <cstdint>

// What full screen saves of a window and gives back afterwards: its geometry
// (inclusive edges, as QRect keeps them) and its style. The style is a native
// window style where the system has one, or the Qt window flags otherwise; 0
// means nothing is saved.
class WindowedPlacement {
public:
    bool hasSavedStyle() const { return m_style != 0; }

    // Saves only when nothing is saved yet, so that a second full-screen request
    // does not take the full-screen state for the windowed one. Returns whether
    // the values were taken.
    bool save(const QRect& geometry, std::uint64_t style);

    std::uint64_t savedStyle() const { return m_style; }
    QRect savedGeometry() const { return m_geometry; }

    // Forgets the style but keeps the geometry; the next save takes both again.
    void forgetStyle() { m_style = 0; }

    // Where the window goes back to: the saved rectangle, or 120,120 1024×720
    // when the saved one is invalid (right < left or bottom < top).
    QRect restoreGeometry() const;

    // The saved native style without caption, system menu, thick frame and
    // minimise/maximise boxes, as a pop-up.
    static std::uint64_t fullscreenStyle(std::uint64_t style);

    // Qt's logical coordinates to the device pixels native calls expect: the
    // screen's origin stays put and distances scale by its pixel ratio.
    static QRect toDevicePixels(const QRect& logical, const QPoint& screenOrigin, qreal devicePixelRatio);

private:
    QRect m_geometry; // QRect() is (0,0)-(−1,−1): invalid until something is saved
    std::uint64_t m_style = 0;
};
