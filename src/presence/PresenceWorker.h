#pragma once

#include "presence/PresenceDetector.h"
#include "presence/PresenceFrame.h"
#include "presence/PresenceGuidance.h"

#include <QSize>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

class QThread;

namespace cv {
class VideoCapture;
}

// Reads and analyses the camera on its own thread, one frame every 50 ms, so
// that the GUI thread only shows results. The newest result waits in a
// one-place mailbox: a result the GUI thread had no time to take is replaced,
// never queued, and a frame that overruns its tick skips the ticks it missed
// instead of catching up in a burst.
//
// The capture is lent, not owned: its owner calls stop() (or destroys the
// worker) before releasing it. A picture the check cannot use stops the worker
// by itself, with one log record and a final result that names the fault.
class PresenceWorker {
public:
    static constexpr std::chrono::milliseconds kFrameInterval{50};
    // One second without a picture counts as a camera that stopped.
    static constexpr int kEmptyReadsBeforeStop = 20;
    // Smaller pictures cannot hold an 80-pixel face; larger ones cannot be
    // searched within a frame's time.
    static constexpr int kMinWidth = 160;
    static constexpr int kMinHeight = 120;
    static constexpr int kMaxWidth = 4096;
    static constexpr int kMaxHeight = 2160;

    // `resultReady` is called on the worker thread whenever the mailbox goes
    // from empty to full; it must only post to the GUI thread.
    PresenceWorker(cv::VideoCapture& capture, const QSize& displaySize, std::function<void()> resultReady);
    ~PresenceWorker();
    PresenceWorker(const PresenceWorker&) = delete;
    PresenceWorker& operator=(const PresenceWorker&) = delete;

    void start();
    // Returns once the thread is gone; the frame in progress is finished first.
    void stop();
    bool isRunning() const;

    // The newest result not yet taken, if any.
    std::optional<PresenceFrame> takeLatest();

    // Frames read with a picture, and ticks skipped because a frame overran.
    std::uint64_t framesRead() const { return m_framesRead.load(); }
    std::uint64_t ticksSkipped() const { return m_ticksSkipped.load(); }

    // Only once stopped: the detector's final state.
    const PresenceDetector& detector() const { return m_detector; }

private:
    void run();
    // False once the check cannot go on.
    bool step();
    bool fail(PresenceFault fault, const char* reason, const cv::Mat& frame);
    void publish(PresenceFrame frame);
    bool waitUntil(std::chrono::steady_clock::time_point deadline);

    cv::VideoCapture& m_capture;
    const QSize m_displaySize;
    const std::function<void()> m_resultReady;
    QThread* m_thread = nullptr;

    // Touched by the worker thread only while it runs.
    PresenceDetector m_detector;
    PresenceGuidance m_guidance;
    cv::Size m_frameSize;
    int m_emptyReads = 0;

    std::atomic<std::uint64_t> m_framesRead{0};
    std::atomic<std::uint64_t> m_ticksSkipped{0};

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopRequested = false;
    std::optional<PresenceFrame> m_latest;
};
