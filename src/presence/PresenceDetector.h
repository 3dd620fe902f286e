#pragma once

#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include <vector>

class QImage;
class QSize;

// Smoothed frame-difference score in [0, 1]; reported beside the blink count,
// never part of the decision.
class MicroMotion {
public:
    void reset();
    // The first frame after a reset only becomes the reference.
    void update(const cv::Mat& gray);
    double score() const { return m_score; }

private:
    double m_score = 0.0;
    // Reused from frame to frame: a clone per frame costs an allocation.
    cv::Mat m_prevGray;
};

// What one frame showed: the face retained, its eye region and the eyes in it,
// and the light on it (grey levels 0..255 before equalisation), from which the
// candidate's guidance is derived.
struct PresenceObservation {
    bool faceFound = false;
    cv::Rect face;
    cv::Rect eyeRegion;
    int eyeCount = 0;
    int faceCount = 0;
    double frameBrightness = 0.0;
    double faceBrightness = 0.0;
    // Mean of everything outside the face; the frame's mean when there is none.
    double backgroundBrightness = 0.0;
};

// Face and blink detection on webcam frames with the standard Haar cascades:
// the largest frontal face, eyes in its upper 55 %, and a state machine that
// counts a blink when the eyes, seen open, vanish for two to about fifteen
// frames and come back. Plain C++ on the caller's thread; the presence page
// feeds it one frame every 50 ms.
class PresenceDetector {
public:
    // Where the cascade pair is looked for: each directory in order, then the
    // embedded copies.
    struct CascadeSources {
        QStringList directories;
        QString faceResource;
        QString eyeResource;
        // OPENCV_HAARCASCADES_DIR, beside the application, the usual system
        // folders, then the application's resources.
        static CascadeSources standard();
    };

    static const char* const kFaceFile;
    static const char* const kEyeFile;
    static const char* const kEmbeddedLabel;
    // Closures longer than this many frames are dropped; up to kMaxBlinkFrames
    // frames (counted from the second missing one) a closure is a blink.
    static constexpr int kDropAfterFrames = 20;
    static constexpr int kMaxBlinkFrames = 15;

    // Counters, streaks, flags and the motion score back to zero; the
    // cascades keep what they loaded.
    void reset();

    // Loads the first directory that yields both files, else the embedded
    // pair; logs where from, or that nothing loaded. True when both loaded.
    bool loadCascades(const CascadeSources& sources = CascadeSources::standard());
    bool cascadesLoaded() const;
    // The directory of the pair in use, kEmbeddedLabel, or empty.
    QString cascadeOrigin() const { return m_cascadeOrigin; }

    // Reads an OpenCV cascade from a Qt resource (or any file Qt can open).
    static bool loadCascadeFromResource(cv::CascadeClassifier& classifier, const QString& path);

    // Grey, micro-motion, face, eyes and the blink machine for one BGR frame.
    // An empty frame changes nothing. A frame OpenCV cannot convert (wrong
    // channel count) throws cv::Exception before any state changed.
    PresenceObservation processFrame(const cv::Mat& frame);

    // The blink state machine, one call per frame. `steady` is false when the
    // face was lost or jumped away from where it was while the eyes were last
    // seen: a closure that contains such a frame is not a blink (a photo
    // moved or waved until its eyes blur away), and is dropped.
    void observeEyes(bool eyesFound, bool steady = true);

    // A face this far (in face widths) from where it was, or this much larger
    // or smaller, did not stay still through a blink.
    static constexpr double kMaxShift = 0.08;
    static constexpr double kMaxGrowth = 1.25;
    static bool steadyFace(const cv::Rect& anchor, const cv::Rect& face);

    // Index of the face with the largest area, the first on ties; -1 if none.
    static int largestFace(const std::vector<cv::Rect>& faces);
    // Upper 55 % of the face, clipped to the image; empty when nothing is left.
    static cv::Rect eyeRegion(const cv::Rect& face, const cv::Size& image);
    // The BGR frame scaled into `size` (aspect kept, nearest neighbour) as an
    // RGB32 image that QPixmap adopts without converting it again. The frame
    // is left untouched. Null for an empty frame or an empty size.
    static QImage displayImage(const cv::Mat& frame, const QSize& size);

    int blinkCount() const { return m_blinkCount; }
    double microMotionScore() const { return m_motion.score(); }
    bool eyesSeenOpen() const { return m_eyesSeenOpen; }
    int openStreak() const { return m_openStreak; }
    int closedStreak() const { return m_closedStreak; }
    bool inBlink() const { return m_inBlink; }
    int blinkFrames() const { return m_blinkFrames; }

private:
    bool loadPairFromDirectory(QString directory);
    bool loadFile(cv::CascadeClassifier& classifier, const QString& path);

    int m_blinkCount = 0;
    MicroMotion m_motion;
    cv::CascadeClassifier m_faceCascade;
    cv::CascadeClassifier m_eyeCascade;
    bool m_eyesSeenOpen = false;
    int m_openStreak = 0;
    int m_closedStreak = 0;
    bool m_inBlink = false;
    int m_blinkFrames = 0;
    // Where the face was on the last frame with eyes, and whether it has
    // left that place since.
    cv::Rect m_anchor;
    bool m_disturbed = false;
    QString m_cascadeOrigin;
    cv::Mat m_gray;
    cv::Mat m_equalised;
};
