#pragma once

#include <QImage>

#include <cstdint>

// Why the check is not getting anywhere, as far as the picture shows it. The
// page turns it into a French sentence under the picture.
enum class PresenceHint {
    None,
    NoFace,
    SeveralFaces,
    TooDark,
    Backlit,
    FaceTooSmall,
    EyesNotFound,
};

// Why the worker stopped reading the camera by itself.
enum class PresenceFault {
    None,
    CameraStopped,  // no picture for a second: unplugged, taken by another program, end of stream
    SizeChanged,    // the picture changed size in the middle of a check
    UnusableSize,   // too small to hold a face, or too large to analyse in time
    UnusableFormat, // not an 8-bit colour picture
    AnalysisFailed, // OpenCV refused the picture
};

// What the worker hands to the GUI thread for one analysed frame. The picture
// is already at display size, so showing it costs the GUI thread no
// conversion.
struct PresenceFrame {
    // Counted from 1 within one check; a frame never replaces a newer one.
    std::uint64_t number = 0;
    QImage picture;
    int blinkCount = 0;
    double microMotionScore = 0.0;
    PresenceHint hint = PresenceHint::None;
    PresenceFault fault = PresenceFault::None;
};
