#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <memory>

namespace cv {
class VideoCapture;
}

// The OpenCV source a presence check reads its frames from. The product only
// ever uses the default camera; an image sequence can be chosen in code alone
// (tests), never by a setting, an environment variable or an option, because a
// liveness check that can be fed a recording proves nothing.
class PresenceCamera {
public:
    // Camera 0 with any capture back end.
    static PresenceCamera defaultCamera();
    // Numbered images such as "/tmp/x/frame_%04d.png", read by OpenCV's
    // image-sequence back end.
    static PresenceCamera imageSequence(const QString& pattern);
    // Any capture object made by `open` (tests: scripted captures).
    static PresenceCamera custom(std::function<std::unique_ptr<cv::VideoCapture>()> open);

    // A new capture object, never null; it may have failed to open. Never
    // throws: a back end that raises counts as a camera that did not open.
    std::unique_ptr<cv::VideoCapture> open() const;

    bool isDefaultCamera() const { return !m_sequence && !m_custom; }

private:
    PresenceCamera() = default;

    bool m_sequence = false;
    QString m_pattern;
    std::function<std::unique_ptr<cv::VideoCapture>()> m_custom;
};

// Frames OpenCV cannot process (an unexpected channel count, a detector error)
// are skipped; one record per check says so, not one every 50 ms.
class SkippedFrameLog {
public:
    void reset() { m_logged = false; }
    void note(const std::exception& error);

private:
    bool m_logged = false;
};
