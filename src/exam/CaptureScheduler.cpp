#include "exam/CaptureScheduler.h"

#include "core/JsonLogger.h"
#include "exam/CameraPhotoSource.h"
#include "exam/ExamClock.h"
#include "lockdown/FullscreenEnforcer.h"
#include "proctoring/ProctoringEventTypes.h"

#include <QBuffer>
#include <QDateTime>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <climits>

namespace ev = veltra::proctoring;

namespace {

const QString kCapture = QStringLiteral("capture");
constexpr qint64 kAnswerPhotoSpacingMs = 10000;
constexpr int kWebcamJpegQuality = 80;
constexpr int kScreenJpegQuality = 85;

} // namespace

CaptureScheduler::CaptureScheduler(ExamClock* clock, const ExamIntervals& intervals,
                                   std::function<PhotoSource*(QObject*)> makePhotoSource, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_intervals(intervals)
    , m_makePhotoSource(std::move(makePhotoSource))
    , m_photoIntervalMs(intervals.photoMs)
    , m_photoTimer(makeExamTimer(this, intervals.photoMs))
    , m_screenTimer(makeExamTimer(this, intervals.screenCaptureMs))
    , m_deescalationTimer(makeExamTimer(this, intervals.deescalationMs, true))
    , m_burstTimer(makeExamTimer(this, intervals.burstFrameMs))
    , m_webcamRetryTimer(makeExamTimer(this, intervals.webcamRetryMs, true))
    , m_webcamCheckTimer(makeExamTimer(this, intervals.webcamStartTimeoutMs, true))
{
    connect(m_photoTimer, &QTimer::timeout, this, &CaptureScheduler::onPhotoTimer);
    connect(m_screenTimer, &QTimer::timeout, this, &CaptureScheduler::captureScreen);
    // A coarse timer may round a five-minute delay by a second either way; the
    // escalation window is the policy, so it is kept exactly.
    m_deescalationTimer->setTimerType(Qt::PreciseTimer);
    connect(m_deescalationTimer, &QTimer::timeout, this, &CaptureScheduler::onDeescalate);
    connect(m_burstTimer, &QTimer::timeout, this, &CaptureScheduler::onBurstTick);
    connect(m_webcamRetryTimer, &QTimer::timeout, this, [this]() {
        if (m_mode == Mode::Running && m_photoSource && !m_photoSource->isActive())
            activateCamera();
    });
    connect(m_webcamCheckTimer, &QTimer::timeout, this, &CaptureScheduler::onCameraCheck);
}

void CaptureScheduler::setMainWindow(QWidget* window)
{
    m_mainWindow = window;
}

void CaptureScheduler::setSurveillance(bool enable)
{
    m_surveillance = enable;
    if (!enable && m_photoTimer->isActive())
        m_photoTimer->stop();
}

void CaptureScheduler::setPhotoIntervalSeconds(int seconds)
{
    if (seconds > 0 && seconds <= INT_MAX / 1000)
        m_photoIntervalMs = seconds * 1000;
}

// ------------------------------------------------------------ the attempt

void CaptureScheduler::begin(const QString& attemptId, const QString& correlationId)
{
    m_state = State();
    m_state.attemptId = attemptId;
    m_state.correlationId = correlationId;
    m_mode = Mode::Running;
    // The photo rhythm of an earlier attempt's escalation does not carry over.
    m_photoTimer->setInterval(m_surveillance ? m_photoIntervalMs : m_intervals.baselinePhotoMs);
    m_photoTimer->start();
    m_screenTimer->start();
    const bool cameraExisted = m_photoSource != nullptr;
    initWebcam();
    // A camera made for an earlier attempt was switched off at its finish.
    if (cameraExisted)
        activateCamera();
}

void CaptureScheduler::pause()
{
    if (m_mode != Mode::Running)
        return;
    m_mode = Mode::Paused;
    m_webcamRetryTimer->stop();
    m_webcamCheckTimer->stop();
    if (m_photoSource)
        m_photoSource->deactivate();
}

void CaptureScheduler::resume()
{
    if (m_mode != Mode::Paused)
        return;
    m_mode = Mode::Running;
    if (m_photoSource)
        activateCamera();
}

void CaptureScheduler::end()
{
    m_mode = Mode::Off;
    m_photoTimer->stop();
    m_screenTimer->stop();
    m_webcamRetryTimer->stop();
    m_webcamCheckTimer->stop();
    m_burstTimer->stop();
    m_deescalationTimer->stop();
    if (m_photoSource)
        m_photoSource->deactivate();
    // The counters stay for the summary; the escalation does not outlive the attempt.
    m_state.escalated = false;
    m_state.escalationReason.clear();
    m_state.burstRemaining = 0;
    m_state.burstSequenceId.clear();
}

void CaptureScheduler::forget()
{
    if (m_mode == Mode::Off)
        m_state = State();
}

// ------------------------------------------------------------ webcam photos

void CaptureScheduler::onPhotoTimer()
{
    if (m_surveillance)
        takePhoto();
    else if (m_mode == Mode::Running && cameraReady())
        requestWebcamCapture({}, false);
}

void CaptureScheduler::takePhoto()
{
    if (m_mode == Mode::Running && m_surveillance)
        captureSurveillancePhoto();
}

void CaptureScheduler::captureSurveillancePhoto()
{
    if (!cameraReady()) {
        log(JsonLogger::Warn, QStringLiteral("surveillancePhotoSkippedWebcamInactive"), {});
        return;
    }
    requestWebcamCapture({}, true);
}

void CaptureScheduler::requestAnswerPhoto(int questionIndex)
{
    if (m_mode != Mode::Running || !cameraReady())
        return;
    const qint64 now = m_clock->monotonicMs();
    if (m_state.lastAnswerPhoto > 0 && now - m_state.lastAnswerPhoto < kAnswerPhotoSpacingMs)
        return;
    m_state.lastAnswerPhoto = now;
    requestWebcamCapture(
        {{QStringLiteral("trigger"), QStringLiteral("answer")}, {QStringLiteral("question"), questionIndex + 1}},
        false);
}

void CaptureScheduler::requestWebcamCapture(const QJsonObject& extra, bool show)
{
    const int id = m_photoSource->requestCapture();
    if (id < 0)
        return;
    QJsonObject meta = metadata(QStringLiteral("webcam"));
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        meta.insert(it.key(), it.value());
    m_state.pending.insert(id, {meta, show});
}

void CaptureScheduler::onImageCaptured(int requestId, const QImage& image)
{
    const auto pending = m_state.pending.constFind(requestId);
    if (pending == m_state.pending.constEnd()) {
        log(JsonLogger::Debug, QStringLiteral("captureForeignDropped"), {{QStringLiteral("requestId"), requestId}});
        return;
    }
    const State::Pending capture = pending.value();
    m_state.pending.erase(pending);
    if (m_mode == Mode::Off)
        return;
    if (capture.show)
        emit photoTaken(image);
    emitJpeg(image, kWebcamJpegQuality,
             QStringLiteral("cam_") + stamp(QStringLiteral("yyyyMMdd_hhmmss_zzz")) + QStringLiteral(".jpg"),
             capture.meta);
}

// ------------------------------------------------------------ the camera

bool CaptureScheduler::cameraReady() const
{
    return m_photoSource && m_photoSource->isActive();
}

void CaptureScheduler::initWebcam()
{
    if (m_photoSource)
        return;
    m_photoSource = m_makePhotoSource ? m_makePhotoSource(this) : new CameraPhotoSource(this);
    connect(m_photoSource, &PhotoSource::errorOccurred, this, &CaptureScheduler::onCameraError);
    connect(m_photoSource, &PhotoSource::activeChanged, this, &CaptureScheduler::onCameraActiveChanged);
    connect(m_photoSource, &PhotoSource::imageCaptured, this, &CaptureScheduler::onImageCaptured);
    activateCamera();
}

void CaptureScheduler::activateCamera()
{
    m_photoSource->activate();
    // A camera that never comes up sends no signal at all: give it a deadline.
    if (m_mode == Mode::Running && !m_photoSource->isActive())
        m_webcamCheckTimer->start();
}

void CaptureScheduler::onCameraError(int code, const QString& text)
{
    Q_UNUSED(text);
    if (m_mode != Mode::Off && code != 0)
        log(JsonLogger::Error, QStringLiteral("webcamError"), {{QStringLiteral("code"), code}});
}

void CaptureScheduler::onCameraActiveChanged(bool active)
{
    if (active) {
        m_webcamCheckTimer->stop();
        return;
    }
    // Released on purpose for a re-check or at the finish: not a failure.
    if (m_mode != Mode::Running)
        return;
    m_webcamCheckTimer->stop();
    onCameraFailure();
}

void CaptureScheduler::onCameraCheck()
{
    if (m_mode == Mode::Running && m_photoSource && !m_photoSource->isActive())
        onCameraFailure();
}

void CaptureScheduler::onCameraFailure()
{
    ++m_state.webcamFailures;
    log(JsonLogger::Error, QStringLiteral("webcamInitStatusFail"),
        {{QStringLiteral("attempt"), m_state.webcamFailures}});
    if (m_state.webcamFailures <= 2) {
        m_webcamRetryTimer->start();
        return;
    }
    emit cameraUnavailable(m_state.webcamFailures);
}

// ------------------------------------------------------------ screenshots

void CaptureScheduler::captureScreen()
{
    if (m_mode == Mode::Off)
        return;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return;
    // Our own capture must show the exam window the guard hides from others.
    CaptureGuardSuspension suspension(m_mainWindow);
    const QPixmap pixmap = screens.first()->grabWindow(0);
    if (pixmap.isNull()) {
        log(JsonLogger::Warn, QStringLiteral("screenGrabEmpty"), {});
        return;
    }
    emitJpeg(pixmap.toImage(), kScreenJpegQuality,
             QStringLiteral("screen_") + stamp(QStringLiteral("yyyyMMdd_hhmmss")) + QStringLiteral(".jpg"),
             metadata(QStringLiteral("screen")));
}

void CaptureScheduler::emitJpeg(const QImage& image, int quality, const QString& fileName, const QJsonObject& meta)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", quality)) {
        log(JsonLogger::Warn,
            meta.value(QStringLiteral("kind")) == QLatin1String("screen") ? QStringLiteral("screenEncodeFailed")
                                                                          : QStringLiteral("webcamEncodeFailed"),
            {});
        return;
    }
    emit captured(jpeg, fileName, meta, m_state.correlationId);
}

QString CaptureScheduler::stamp(const QString& format) const
{
    return QDateTime::fromMSecsSinceEpoch(m_clock->wallMs()).toString(format);
}

QJsonObject CaptureScheduler::metadata(const QString& kind)
{
    const bool burst = m_burstTimer->isActive();
    QJsonObject meta{{QStringLiteral("mode"), burst               ? QStringLiteral("burst")
                                              : m_state.escalated ? QStringLiteral("escalated")
                                                                  : QStringLiteral("baseline")},
                     {QStringLiteral("kind"), kind},
                     {QStringLiteral("attemptId"), m_state.attemptId}};
    if (m_state.escalated && !m_state.escalationReason.isEmpty())
        meta.insert(QStringLiteral("reason"), m_state.escalationReason);
    if (burst && !m_state.burstSequenceId.isEmpty()) {
        meta.insert(QStringLiteral("sequenceId"), m_state.burstSequenceId);
        meta.insert(QStringLiteral("burstIndex"), m_state.burstIndex);
        meta.insert(QStringLiteral("totalFrames"), m_state.burstTotal);
    }
    meta.insert(QStringLiteral("timestamp"), double(m_clock->wallMs()));
    meta.insert(QStringLiteral("monotonicCaptureId"), double(++m_state.captureSequence));
    return meta;
}

// ------------------------------------------------------------ escalation and bursts

void CaptureScheduler::escalate(const QString& reason)
{
    if (m_mode == Mode::Off)
        return;
    if (m_state.escalated) {
        m_state.escalationReason = reason;
    } else {
        const int oldInterval = m_photoTimer->interval() / 1000;
        m_state.escalated = true;
        m_state.escalationReason = reason;
        // A running timer restarts with the new interval; a stopped one stays stopped.
        m_photoTimer->setInterval(m_intervals.escalatedPhotoMs);
        security(ev::kCaptureEscalated, {{QStringLiteral("reason"), reason},
                                         {QStringLiteral("oldInterval"), oldInterval},
                                         {QStringLiteral("newInterval"), m_intervals.escalatedPhotoMs / 1000},
                                         {QStringLiteral("attemptId"), m_state.attemptId}});
        ++m_state.escalationCount;
    }
    m_deescalationTimer->start(m_intervals.deescalationMs);
    startBurst(m_intervals.burstFrames);
}

void CaptureScheduler::onDeescalate()
{
    if (!m_state.escalated)
        return;
    const int oldInterval = m_photoTimer->interval() / 1000;
    m_state.escalated = false;
    const QString reason = std::exchange(m_state.escalationReason, QString());
    m_photoTimer->setInterval(m_intervals.baselinePhotoMs);
    security(ev::kCaptureDeescalated, {{QStringLiteral("reason"), reason},
                                       {QStringLiteral("oldInterval"), oldInterval},
                                       {QStringLiteral("newInterval"), m_intervals.baselinePhotoMs / 1000},
                                       {QStringLiteral("attemptId"), m_state.attemptId}});
}

void CaptureScheduler::startBurst(int frames)
{
    if (m_mode == Mode::Off || frames <= 0)
        return;
    m_state.burstSequenceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_state.burstRemaining = m_state.burstTotal = frames;
    m_state.burstIndex = 0;
    if (!m_burstTimer->isActive())
        m_burstTimer->start(m_intervals.burstFrameMs);
    ++m_state.burstCount;
    security(ev::kBurstStarted, {{QStringLiteral("frames"), frames},
                                 {QStringLiteral("sequenceId"), m_state.burstSequenceId},
                                 {QStringLiteral("reason"), m_state.escalationReason},
                                 {QStringLiteral("attemptId"), m_state.attemptId}});
}

void CaptureScheduler::onBurstTick()
{
    if (m_mode != Mode::Off && m_state.burstRemaining > 0) {
        --m_state.burstRemaining;
        // During a re-check the camera is the presence check's: the frame is skipped.
        if (m_mode == Mode::Running) {
            if (cameraReady()) {
                m_state.burstIndex = m_state.burstTotal - m_state.burstRemaining - 1;
                requestWebcamCapture({}, false);
            } else if (m_photoSource) {
                log(JsonLogger::Warn, QStringLiteral("webcamInactiveDuringBurst"), {{QStringLiteral("state"), 0}});
                m_photoSource->activate();
            }
        }
    }
    if (m_state.burstRemaining <= 0 || m_mode == Mode::Off)
        m_burstTimer->stop();
}

void CaptureScheduler::log(int level, const QString& event, const QJsonObject& data) const
{
    JsonLogger::log(level, kCapture, event, data, m_state.correlationId);
}

void CaptureScheduler::security(const QString& event, const QJsonObject& data) const
{
    JsonLogger::security(event, data, m_state.correlationId);
}
