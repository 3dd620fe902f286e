// Surveillance captures: webcam photos (baseline, escalated, bursts, after an
// answer) and screenshots, each encoded as JPEG and uploaded with metadata.
#include "exam/ExamController.h"

#include "core/JsonLogger.h"
#include "exam/CameraPhotoSource.h"
#include "exam/ExamClock.h"
#include "lockdown/FullscreenEnforcer.h"
#include "proctoring/ProctoringClient.h"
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

void ExamController::enablePhotoSurveillance(bool enable)
{
    m_photoSurveillance = enable;
    if (!enable && m_photoTimer->isActive())
        m_photoTimer->stop();
}

void ExamController::setPhotoIntervalSeconds(int seconds)
{
    if (seconds > 0 && seconds <= INT_MAX / 1000)
        m_photoIntervalMs = seconds * 1000;
}

void ExamController::onPhotoTimer()
{
    // With photo surveillance off the timer still takes photos, silently.
    if (m_photoSurveillance)
        takePhoto();
    else if (m_phase == ExamPhase::Running && cameraReady())
        m_photoSource->requestCapture();
}

void ExamController::takePhoto()
{
    // During a presence re-check the camera belongs to the presence check.
    if (m_phase == ExamPhase::Running && m_photoSurveillance)
        captureSurveillancePhoto();
}

void ExamController::captureSurveillancePhoto()
{
    if (!cameraReady()) {
        log(JsonLogger::Warn, QStringLiteral("surveillancePhotoSkippedWebcamInactive"), {}, kCapture);
        return;
    }
    m_photoRequested = true;
    m_photoSource->requestCapture();
}

bool ExamController::cameraReady() const
{
    return m_photoSource && m_photoSource->isActive();
}

void ExamController::requestAnswerPhoto(int questionIndex)
{
    if (m_phase != ExamPhase::Running || !cameraReady())
        return;
    const qint64 now = monotonicNow();
    if (m_lastAnswerPhoto > 0 && now - m_lastAnswerPhoto < kAnswerPhotoSpacingMs)
        return;
    m_lastAnswerPhoto = now;
    const int id = m_photoSource->requestCapture();
    if (id >= 0)
        m_pendingAnswerPhotos.insert(id, questionIndex + 1);
}

// ------------------------------------------------------------ the camera

void ExamController::initWebcam()
{
    if (m_photoSource)
        return;
    m_photoSource = m_makePhotoSource ? m_makePhotoSource(this) : new CameraPhotoSource(this);
    connect(m_photoSource, &PhotoSource::errorOccurred, this, &ExamController::onCameraError);
    connect(m_photoSource, &PhotoSource::activeChanged, this, &ExamController::onCameraActiveChanged);
    connect(m_photoSource, &PhotoSource::imageCaptured, this, &ExamController::onImageCaptured);
    activateCamera();
}

void ExamController::activateCamera()
{
    m_photoSource->activate();
    // A camera that never comes up sends no signal at all: give it a deadline.
    if (m_phase == ExamPhase::Running && !m_photoSource->isActive())
        m_webcamCheckTimer->start();
}

void ExamController::onCameraError(int code, const QString& text)
{
    Q_UNUSED(text);
    if (isRunning() && code != 0)
        log(JsonLogger::Error, QStringLiteral("webcamError"), {{QStringLiteral("code"), code}}, kCapture);
}

void ExamController::onCameraActiveChanged(bool active)
{
    if (active) {
        m_webcamCheckTimer->stop();
        return;
    }
    // Released on purpose for a re-check or at the finish: not a failure.
    if (m_phase != ExamPhase::Running)
        return;
    m_webcamCheckTimer->stop();
    onCameraFailure();
}

void ExamController::onCameraCheck()
{
    if (m_phase == ExamPhase::Running && m_photoSource && !m_photoSource->isActive())
        onCameraFailure();
}

void ExamController::onCameraFailure()
{
    ++m_webcamFailures;
    log(JsonLogger::Error, QStringLiteral("webcamInitStatusFail"), {{QStringLiteral("attempt"), m_webcamFailures}},
        kCapture);
    if (m_webcamFailures <= 2) {
        m_webcamRetryTimer->start();
        return;
    }
    emit webcamInitializationFailed();
    sendEvent(ev::kWebcamUnavailable, {{QStringLiteral("attempts"), m_webcamFailures}});
}

void ExamController::onImageCaptured(int requestId, const QImage& image)
{
    const auto pending = m_pendingAnswerPhotos.constFind(requestId);
    const int question = pending != m_pendingAnswerPhotos.constEnd() ? pending.value() : 0;
    m_pendingAnswerPhotos.remove(requestId);
    if (!isRunning())
        return;
    if (m_photoRequested) {
        m_photoRequested = false;
        emit photoTaken(image);
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", kWebcamJpegQuality)) {
        log(JsonLogger::Warn, QStringLiteral("webcamEncodeFailed"), {}, kCapture);
        return;
    }
    const QString name = QStringLiteral("cam_") +
                         QDateTime::fromMSecsSinceEpoch(wallNow()).toString(QStringLiteral("yyyyMMdd_hhmmss_zzz")) +
                         QStringLiteral(".jpg");
    QJsonObject meta = captureMetadata(QStringLiteral("webcam"));
    if (question > 0) {
        meta.insert(QStringLiteral("trigger"), QStringLiteral("answer"));
        meta.insert(QStringLiteral("question"), question);
    }
    upload(jpeg, name, meta);
    if (m_burstTimer->isActive())
        ++m_burstIndex;
}

// ------------------------------------------------------------ screenshots

void ExamController::captureScreen()
{
    if (!isRunning())
        return;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return;
    // Our own capture must show the exam window the guard hides from others.
    CaptureGuardSuspension suspension(m_mainWindow);
    const QPixmap pixmap = screens.first()->grabWindow(0);
    if (pixmap.isNull()) {
        log(JsonLogger::Warn, QStringLiteral("screenGrabEmpty"), {}, kCapture);
        return;
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!pixmap.save(&buffer, "JPEG", kScreenJpegQuality)) {
        log(JsonLogger::Warn, QStringLiteral("screenEncodeFailed"), {}, kCapture);
        return;
    }
    const QString name = QStringLiteral("screen_") +
                         QDateTime::fromMSecsSinceEpoch(wallNow()).toString(QStringLiteral("yyyyMMdd_hhmmss")) +
                         QStringLiteral(".jpg");
    upload(jpeg, name, captureMetadata(QStringLiteral("screen")));
}

void ExamController::upload(const QByteArray& jpeg, const QString& fileName, const QJsonObject& meta)
{
    const QString correlation = m_correlationId;
    whenAttemptKnown([this, jpeg, fileName, meta, correlation]() {
        m_proctoring->uploadMedia(jpeg, fileName, QStringLiteral("image/jpeg"), correlation, meta, true);
    });
}

QJsonObject ExamController::captureMetadata(const QString& kind)
{
    const bool burst = m_burstTimer->isActive();
    QJsonObject meta{{QStringLiteral("mode"), burst         ? QStringLiteral("burst")
                                              : m_escalated ? QStringLiteral("escalated")
                                                            : QStringLiteral("baseline")},
                     {QStringLiteral("kind"), kind},
                     {QStringLiteral("attemptId"), m_attemptId}};
    if (m_escalated && !m_escalationReason.isEmpty())
        meta.insert(QStringLiteral("reason"), m_escalationReason);
    if (burst && !m_burstSequenceId.isEmpty()) {
        meta.insert(QStringLiteral("sequenceId"), m_burstSequenceId);
        meta.insert(QStringLiteral("burstIndex"), m_burstIndex);
        meta.insert(QStringLiteral("totalFrames"), m_burstTotal);
    }
    meta.insert(QStringLiteral("timestamp"), double(wallNow()));
    meta.insert(QStringLiteral("monotonicCaptureId"), double(++m_captureSequence));
    return meta;
}

// ------------------------------------------------------------ escalation and bursts

void ExamController::escalateCapture(const QString& reason)
{
    if (!isRunning())
        return;
    if (m_escalated) {
        m_escalationReason = reason;
    } else {
        const int oldInterval = m_photoTimer->interval() / 1000;
        m_escalated = true;
        m_escalationReason = reason;
        // A running timer restarts with the new interval; a stopped one stays stopped.
        m_photoTimer->setInterval(m_intervals.escalatedPhotoMs);
        security(ev::kCaptureEscalated, {{QStringLiteral("reason"), reason},
                                         {QStringLiteral("oldInterval"), oldInterval},
                                         {QStringLiteral("newInterval"), m_intervals.escalatedPhotoMs / 1000},
                                         {QStringLiteral("attemptId"), m_attemptId}});
        ++m_escalationCount;
    }
    m_deescalationTimer->start(m_intervals.deescalationMs);
    startBurst(m_intervals.burstFrames);
}

void ExamController::onDeescalate()
{
    if (!m_escalated)
        return;
    const int oldInterval = m_photoTimer->interval() / 1000;
    m_escalated = false;
    const QString reason = m_escalationReason;
    m_escalationReason.clear();
    m_photoTimer->setInterval(m_intervals.baselinePhotoMs);
    security(ev::kCaptureDeescalated, {{QStringLiteral("reason"), reason},
                                       {QStringLiteral("oldInterval"), oldInterval},
                                       {QStringLiteral("newInterval"), m_intervals.baselinePhotoMs / 1000},
                                       {QStringLiteral("attemptId"), m_attemptId}});
}

void ExamController::startBurst(int frames)
{
    if (!isRunning() || frames <= 0)
        return;
    m_burstSequenceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_burstRemaining = m_burstTotal = frames;
    m_burstIndex = 0;
    if (!m_burstTimer->isActive())
        m_burstTimer->start(m_intervals.burstFrameMs);
    ++m_burstCount;
    security(ev::kBurstStarted, {{QStringLiteral("frames"), frames},
                                 {QStringLiteral("sequenceId"), m_burstSequenceId},
                                 {QStringLiteral("reason"), m_escalationReason},
                                 {QStringLiteral("attemptId"), m_attemptId}});
}

void ExamController::onBurstTick()
{
    if (isRunning() && m_burstRemaining > 0) {
        --m_burstRemaining;
        // During a re-check the camera is the presence check's: the frame is skipped.
        if (m_phase == ExamPhase::Running) {
            if (cameraReady()) {
                m_photoSource->requestCapture();
            } else if (m_photoSource) {
                log(JsonLogger::Warn, QStringLiteral("webcamInactiveDuringBurst"), {{QStringLiteral("state"), 0}},
                    kCapture);
                m_photoSource->activate();
            }
        }
    }
    if (m_burstRemaining <= 0 || !isRunning())
        m_burstTimer->stop();
}
