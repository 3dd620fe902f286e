#pragma once

#include "presence/PresenceCamera.h"
#include "presence/PresenceDetector.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QTimer;

namespace cv {
class VideoCapture;
}

// The presence check the exam view shows before an exam and at every re-check:
// the live webcam picture, and "Continuer" once a real blink was counted.
// start() opens the camera and runs the check; stop() ends it. The outcome
// comes as validationPassed (the candidate confirmed after a blink) or
// validationFailed (cancelled, or no camera); the page has stopped by then,
// except after a camera failure, where stop() removes the unopened capture.
class HumanValidationPage : public QWidget {
    Q_OBJECT
public:
    enum class Phase {
        Idle,              // no capture object
        Running,           // camera open, frames every 50 ms
        CameraUnavailable, // the camera did not open; the capture object stays until stop()
    };
    Q_ENUM(Phase)

    static constexpr int kFrameIntervalMs = 50;
    static constexpr int kHintDelayMs = 20000;

    explicit HumanValidationPage(QWidget* parent = nullptr);
    // Reads another OpenCV source than camera 0 (tests feed image sequences).
    explicit HumanValidationPage(const PresenceCamera& camera, QWidget* parent = nullptr);
    ~HumanValidationPage() override;

    // Starts a new check; does nothing while a capture object exists.
    void start();
    // Stops both timers, releases the camera and clears the picture.
    void stop();

    Phase phase() const { return m_phase; }
    bool isRunning() const { return m_phase == Phase::Running; }
    bool passed() const { return m_passed; }
    int blinkCount() const { return m_detector.blinkCount(); }
    double microMotionScore() const { return m_detector.microMotionScore(); }
    const PresenceDetector& detector() const { return m_detector; }

    QLabel* cameraView() const { return m_cameraView; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* continueButton() const { return m_continueButton; }
    QTimer* frameTimer() const { return m_frameTimer; }
    QTimer* hintTimer() const { return m_hintTimer; }

signals:
    void validationPassed();
    void validationFailed();

public slots:
    void processFrame();

private slots:
    void onContinueClicked();
    void onCancelClicked();
    void onHintTimeout();

private:
    void buildLayout();
    bool setPhase(Phase next);
    void reactToBlinks();

    PresenceCamera m_camera;
    Phase m_phase = Phase::Idle;
    std::unique_ptr<cv::VideoCapture> m_capture;
    QLabel* m_cameraView = nullptr;
    QLabel* m_statusLabel = nullptr;
    QTimer* m_frameTimer = nullptr;
    bool m_passed = false;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_continueButton = nullptr;
    PresenceDetector m_detector;
    QTimer* m_hintTimer = nullptr;
    SkippedFrameLog m_skippedFrames;
};
