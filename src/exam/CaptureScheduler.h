#pragma once

#include "exam/ExamIntervals.h"

#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class ExamClock;
class PhotoSource;
class QTimer;
class QWidget;

// The surveillance captures of one attempt at a time: webcam photos at the
// baseline or escalated rhythm, bursts, a photo after an answer, screenshots.
// What a capture is (its mode, burst index, trigger, attempt) is recorded when
// it is asked for, not when the image arrives: by then the burst or the
// escalation may be over, or the attempt gone. Each image leaves encoded as
// JPEG through captured(); the exam controller uploads it.
class CaptureScheduler : public QObject {
    Q_OBJECT
public:
    CaptureScheduler(ExamClock* clock, const ExamIntervals& intervals,
                     std::function<PhotoSource*(QObject* parent)> makePhotoSource, QObject* parent = nullptr);

    void setMainWindow(QWidget* window);
    // Photos shown to the candidate at the configured interval; without it
    // photos are still taken, silently, at the baseline rhythm.
    void setSurveillance(bool enable);
    bool surveillance() const { return m_surveillance; }
    void setPhotoIntervalSeconds(int seconds);

    // An attempt begins: nothing an earlier one asked for or counted remains.
    void begin(const QString& attemptId, const QString& correlationId);
    // A presence re-check holds the camera: ours lets go, bursts skip frames.
    void pause();
    void resume();
    // The attempt is over: every timer stops and the camera is switched off.
    void end();
    // Forgets the last attempt's counters (a new exam is being prepared).
    void forget();

    void initWebcam();
    void takePhoto();
    void captureSurveillancePhoto();
    void requestAnswerPhoto(int questionIndex);
    void captureScreen();
    void escalate(const QString& reason);
    void startBurst(int frames);
    QJsonObject metadata(const QString& kind);

    bool isEscalated() const { return m_state.escalated; }
    QString escalationReason() const { return m_state.escalationReason; }
    int escalationCount() const { return m_state.escalationCount; }
    int burstCount() const { return m_state.burstCount; }
    int webcamFailures() const { return m_state.webcamFailures; }
    PhotoSource* photoSource() const { return m_photoSource; }
    const QTimer* photoTimer() const { return m_photoTimer; }
    const QTimer* screenTimer() const { return m_screenTimer; }
    const QTimer* burstTimer() const { return m_burstTimer; }
    const QTimer* deescalationTimer() const { return m_deescalationTimer; }

signals:
    void captured(const QByteArray& jpeg, const QString& fileName, const QJsonObject& meta,
                  const QString& correlationId);
    void photoTaken(const QImage& photo);
    // The camera failed three times in a row during the attempt.
    void cameraUnavailable(int failures);

private:
    enum class Mode { Off, Running, Paused };

    // What one attempt asked for and counted.
    struct State {
        QString attemptId;
        QString correlationId;
        bool escalated = false;
        QString escalationReason;
        int escalationCount = 0;
        int burstCount = 0;
        qint64 captureSequence = 0;
        qint64 lastAnswerPhoto = 0;
        struct Pending {
            QJsonObject meta;
            bool show = false; // a surveillance photo the candidate is shown
        };
        // Capture request id → what the photo was asked for.
        QHash<int, Pending> pending;
        QString burstSequenceId;
        int burstRemaining = 0;
        int burstTotal = 0;
        int burstIndex = 0;
        int webcamFailures = 0;
    };

    bool cameraReady() const;
    void activateCamera();
    void onPhotoTimer();
    void onCameraActiveChanged(bool active);
    void onCameraError(int code, const QString& text);
    void onCameraCheck();
    void onCameraFailure();
    void requestWebcamCapture(const QJsonObject& extra, bool show);
    void onImageCaptured(int requestId, const QImage& image);
    void onBurstTick();
    void onDeescalate();
    void log(int level, const QString& event, const QJsonObject& data) const;
    void security(const QString& event, const QJsonObject& data) const;
    void emitJpeg(const QImage& image, int quality, const QString& fileName, const QJsonObject& meta);
    QString stamp(const QString& format) const;

    ExamClock* m_clock;
    const ExamIntervals m_intervals;
    std::function<PhotoSource*(QObject*)> m_makePhotoSource;
    QPointer<QWidget> m_mainWindow;
    PhotoSource* m_photoSource = nullptr;
    bool m_surveillance = false;
    int m_photoIntervalMs;
    Mode m_mode = Mode::Off;
    State m_state;

    QTimer* m_photoTimer;
    QTimer* m_screenTimer;
    QTimer* m_deescalationTimer;
    QTimer* m_burstTimer;
    QTimer* m_webcamRetryTimer;
    QTimer* m_webcamCheckTimer;
};
