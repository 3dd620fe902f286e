/*
 * Runs the camera loop of a presence check on a thread of its own. start() creates a QThread that
 * calls run(), which loads the detector's cascades and then calls step() once per 50 ms tick until
 * stop() raises m_stopRequested or step() returns false. Each step reads one frame, checks its
 * format and size, passes it to the detector and to the guidance, and publish() puts the result
 * into the single-slot mailbox that m_mutex guards; the GUI thread empties it with takeLatest().
 * fail() ends the loop with one warning record and a final result naming the fault.
 */
#include "presence/PresenceWorker.h"

#include "core/JsonLogger.h"

#include <QJsonObject>
#include <QThread>

#include <opencv2/videoio.hpp>

#include <exception>
#include <utility>

PresenceWorker::PresenceWorker(cv::VideoCapture& capture, const QSize& displaySize, std::function<void()> resultReady)
    : m_capture(capture), m_displaySize(displaySize), m_resultReady(std::move(resultReady))
{
}

PresenceWorker::~PresenceWorker()
{
    stop();
}

void PresenceWorker::start()
{
    if (m_thread)
        return;
    // The lambda captures this, so the worker must outlive the thread; the destructor's stop()
    // joins the thread before any member goes away.
    m_thread = QThread::create([this]() { run(); });
    m_thread->setObjectName(QStringLiteral("presence"));
    m_thread->start();
}

void PresenceWorker::stop()
{
    if (!m_thread)
        return;
    {
        // The flag is set under the mutex that waitUntil's predicate reads, so the worker cannot
        // test the predicate, miss the notify and then sleep until its deadline.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    // Joins the thread: a frame in progress is finished, then the loop ends at its next waitUntil.
    // If step() already returned false the thread has ended and this returns at once.
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

bool PresenceWorker::isRunning() const
{
    return m_thread && m_thread->isRunning();
}

std::optional<PresenceFrame> PresenceWorker::takeLatest()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // A moved-from optional still holds a value, so reset() is needed to empty the mailbox;
    // publish() then sees it empty and calls resultReady again.
    std::optional<PresenceFrame> frame = std::move(m_latest);
    m_latest.reset();
    return frame;
}

bool PresenceWorker::waitUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate guards against spurious wakeups; a stop request wins even when the deadline
    // has also passed.
    m_wake.wait_until(lock, deadline, [this]() { return m_stopRequested; });
    return !m_stopRequested;
}

void PresenceWorker::run()
{
    using Clock = std::chrono::steady_clock;
    // Loaded here rather than on the GUI thread: parsing both files takes a
    // noticeable moment.
    m_detector.loadCascades();
    // Starting at now makes the first frame read at once.
    Clock::time_point next = Clock::now();
    while (waitUntil(next)) {
        if (!step())
            return;
        // Ticks stay on multiples of 50 ms from the start. If a step begun at tick 0 ends at 120
        // ms, next goes 50, 100, 150, two ticks are counted as skipped, and the next frame is read
        // at 150 ms.
        next += kFrameInterval;
        const Clock::time_point now = Clock::now();
        while (next < now) {
            next += kFrameInterval;
            ++m_ticksSkipped;
        }
    }
}

bool PresenceWorker::step()
{
    cv::Mat frame;
    bool read = false;
    try {
        read = m_capture.read(frame);
    } catch (const std::exception&) {
        read = false;
    }
    if (!read || frame.empty()) {
        // A camera may miss a frame now and then; a second without any is a
        // camera that stopped.
        if (++m_emptyReads >= kEmptyReadsBeforeStop)
            return fail(PresenceFault::CameraStopped, "noPicture", frame);
        return true;
    }
    m_emptyReads = 0;
    ++m_framesRead;

    if (frame.type() != CV_8UC3)
        return fail(PresenceFault::UnusableFormat, "format", frame);
    if (frame.cols < kMinWidth || frame.rows < kMinHeight || frame.cols > kMaxWidth || frame.rows > kMaxHeight)
        return fail(PresenceFault::UnusableSize, "size", frame);
    // m_frameSize stays empty until the first accepted frame, which then fixes the size for the
    // rest of the check.
    if (!m_frameSize.empty() && frame.size() != m_frameSize)
        return fail(PresenceFault::SizeChanged, "sizeChanged", frame);
    m_frameSize = frame.size();

    PresenceFrame result;
    // Equals the frames read so far including this one, so the first result is numbered 1.
    result.number = m_framesRead.load();
    try {
        const PresenceObservation seen = m_detector.processFrame(frame);
        m_guidance.observe(seen, m_detector.blinkCount());
        result.picture = PresenceDetector::displayImage(frame, m_displaySize);
    } catch (const std::exception&) {
        // Covers the detector, the guidance and the conversion to display size alike: any of them
        // throwing ends the check.
        return fail(PresenceFault::AnalysisFailed, "analysis", frame);
    }
    result.blinkCount = m_detector.blinkCount();
    result.microMotionScore = m_detector.microMotionScore();
    result.hint = m_guidance.hint();
    publish(std::move(result));
    return true;
}

bool PresenceWorker::fail(PresenceFault fault, const char* reason, const cv::Mat& frame)
{
    JsonLogger::warn(QStringLiteral("human_validation"), QStringLiteral("presenceSourceStopped"),
                     {{QStringLiteral("reason"), QLatin1String(reason)},
                      {QStringLiteral("width"), frame.cols},
                      {QStringLiteral("height"), frame.rows},
                      {QStringLiteral("channels"), frame.empty() ? 0 : frame.channels()},
                      {QStringLiteral("frames"), qint64(m_framesRead.load())}});
    PresenceFrame result;
    // One past the last picture, so that it is never taken for a stale one.
    result.number = m_framesRead.load() + 1;
    result.blinkCount = m_detector.blinkCount();
    result.microMotionScore = m_detector.microMotionScore();
    result.fault = fault;
    publish(std::move(result));
    return false;
}

void PresenceWorker::publish(PresenceFrame frame)
{
    bool wasEmpty = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        wasEmpty = !m_latest.has_value();
        m_latest = std::move(frame);
    }
    if (wasEmpty && m_resultReady)
        m_resultReady();
}
