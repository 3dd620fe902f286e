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
        requestWebcamCapture({}, false);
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
    requestWebcamCapture({}, true);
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
    if (m_attempt->lastAnswerPhoto > 0 && now - m_attempt->lastAnswerPhoto < kAnswerPhotoSpacingMs)
        return;
    m_attempt->lastAnswerPhoto = now;
    requestWebcamCapture(
        {{QStringLiteral("trigger"), QStringLiteral("answer")}, {QStringLiteral("question"), questionIndex + 1}},
        false);
}

void ExamController::requestWebcamCapture(const QJsonObject& extra, bool show)
{
    const int id = m_photoSource->requestCapture();
    if (id < 0)
        return;
    // What the photo is (its mode, burst index, trigger) is decided now: by
    // the time the image arrives the burst or the escalation may be over.
    QJsonObject meta = captureMetadata(QStringLiteral("webcam"));
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        meta.insert(it.key(), it.value());
    m_attempt->pendingCaptures.insert(id, {meta, show});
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
    ++m_attempt->webcamFailures;
    log(JsonLogger::Error, QStringLiteral("webcamInitStatusFail"),
        {{QStringLiteral("attempt"), m_attempt->webcamFailures}}, kCapture);
    if (m_attempt->webcamFailures <= 2) {
        m_webcamRetryTimer->start();
        return;
    }
    emit webcamInitializationFailed();
    sendEvent(ev::kWebcamUnavailable, {{QStringLiteral("attempts"), m_attempt->webcamFailures}});
}

void ExamController::onImageCaptured(int requestId, const QImage& image)
{
    // Requests are the attempt's own: a photo asked for by an earlier attempt
    // (or by nobody) is not this one's to upload.
    const auto pending = m_attempt->pendingCaptures.constFind(requestId);
    if (pending == m_attempt->pendingCaptures.constEnd()) {
        log(JsonLogger::Debug, QStringLiteral("captureForeignDropped"), {{QStringLiteral("requestId"), requestId}},
            kCapture);
        return;
    }
    const ExamAttempt::PendingCapture capture = pending.value();
    m_attempt->pendingCaptures.erase(pending);
    if (!isRunning())
        return;
    if (capture.show)
        emit photoTaken(image);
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
    upload(jpeg, name, capture.meta);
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
    const QString correlation = m_attempt->correlationId;
    whenAttemptKnown([this, jpeg, fileName, meta, correlation]() {
        m_proctoring->uploadMedia(jpeg, fileName, QStringLiteral("image/jpeg"), correlation, meta, true);
    });
}

QJsonObject ExamController::captureMetadata(const QString& kind)
{
    const bool burst = m_burstTimer->isActive();
    QJsonObject meta{{QStringLiteral("mode"), burst                  ? QStringLiteral("burst")
                                              : m_attempt->escalated ? QStringLiteral("escalated")
                                                                     : QStringLiteral("baseline")},
                     {QStringLiteral("kind"), kind},
                     {QStringLiteral("attemptId"), m_attempt->attemptId}};
    if (m_attempt->escalated && !m_attempt->escalationReason.isEmpty())
        meta.insert(QStringLiteral("reason"), m_attempt->escalationReason);
    if (burst && !m_attempt->burstSequenceId.isEmpty()) {
        meta.insert(QStringLiteral("sequenceId"), m_attempt->burstSequenceId);
        meta.insert(QStringLiteral("burstIndex"), m_attempt->burstIndex);
        meta.insert(QStringLiteral("totalFrames"), m_attempt->burstTotal);
    }
    meta.insert(QStringLiteral("timestamp"), double(wallNow()));
    meta.insert(QStringLiteral("monotonicCaptureId"), double(++m_attempt->captureSequence));
    return meta;
}

// ------------------------------------------------------------ escalation and bursts

void ExamController::escalateCapture(const QString& reason)
{
    if (!isRunning())
        return;
    if (m_attempt->escalated) {
        m_attempt->escalationReason = reason;
    } else {
        const int oldInterval = m_photoTimer->interval() / 1000;
        m_attempt->escalated = true;
        m_attempt->escalationReason = reason;
        // A running timer restarts with the new interval; a stopped one stays stopped.
        m_photoTimer->setInterval(m_intervals.escalatedPhotoMs);
        security(ev::kCaptureEscalated, {{QStringLiteral("reason"), reason},
                                         {QStringLiteral("oldInterval"), oldInterval},
                                         {QStringLiteral("newInterval"), m_intervals.escalatedPhotoMs / 1000},
                                         {QStringLiteral("attemptId"), m_attempt->attemptId}});
        ++m_attempt->escalationCount;
    }
    m_deescalationTimer->start(m_intervals.deescalationMs);
    startBurst(m_intervals.burstFrames);
}

void ExamController::onDeescalate()
{
    if (!m_attempt->escalated)
        return;
    const int oldInterval = m_photoTimer->interval() / 1000;
    m_attempt->escalated = false;
    const QString reason = m_attempt->escalationReason;
    m_attempt->escalationReason.clear();
    m_photoTimer->setInterval(m_intervals.baselinePhotoMs);
    security(ev::kCaptureDeescalated, {{QStringLiteral("reason"), reason},
                                       {QStringLiteral("oldInterval"), oldInterval},
                                       {QStringLiteral("newInterval"), m_intervals.baselinePhotoMs / 1000},
                                       {QStringLiteral("attemptId"), m_attempt->attemptId}});
}

void ExamController::startBurst(int frames)
{
    if (!isRunning() || frames <= 0)
        return;
    m_attempt->burstSequenceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_attempt->burstRemaining = m_attempt->burstTotal = frames;
    m_attempt->burstIndex = 0;
    if (!m_burstTimer->isActive())
        m_burstTimer->start(m_intervals.burstFrameMs);
    ++m_attempt->burstCount;
    security(ev::kBurstStarted, {{QStringLiteral("frames"), frames},
                                 {QStringLiteral("sequenceId"), m_attempt->burstSequenceId},
                                 {QStringLiteral("reason"), m_attempt->escalationReason},
                                 {QStringLiteral("attemptId"), m_attempt->attemptId}});
}

void ExamController::onBurstTick()
{
    if (isRunning() && m_attempt->burstRemaining > 0) {
        --m_attempt->burstRemaining;
        // During a re-check the camera is the presence check's: the frame is skipped.
        if (m_phase == ExamPhase::Running) {
            if (cameraReady()) {
                m_attempt->burstIndex = m_attempt->burstTotal - m_attempt->burstRemaining - 1;
                requestWebcamCapture({}, false);
            } else if (m_photoSource) {
                log(JsonLogger::Warn, QStringLiteral("webcamInactiveDuringBurst"), {{QStringLiteral("state"), 0}},
                    kCapture);
                m_photoSource->activate();
            }
        }
    }
    if (m_attempt->burstRemaining <= 0 || !isRunning())
        m_burstTimer->stop();
}
