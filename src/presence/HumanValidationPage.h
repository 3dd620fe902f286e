#pragma once

#include "presence/PresenceCamera.h"
#include "presence/PresenceFrame.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class QLabel;
class QPushButton;
class QFrame;
class QTimer;
class PresenceWorker;

namespace cv {
class VideoCapture;
}

// The presence check the exam view shows before an exam and at every re-check:
// the live webcam picture, and "Continuer" once a real blink was counted.
// start() opens the camera and runs the check; stop() ends it. The outcome
// comes as validationPassed (the candidate confirmed after a blink) or
// validationFailed (cancelled, or no camera); the page has stopped by then,
// except after a camera failure, where stop() removes the unopened capture.
//
// The camera is read and analysed on a worker thread; this page only shows
// the newest result, with advice under the picture when the check is not
// getting anywhere.
class HumanValidationPage : public QWidget {
    Q_OBJECT
public:
    enum class Phase {
        Idle,              // no capture object
        Running,           // camera open, frames every 50 ms
        CameraUnavailable, // the camera did not open; the capture object stays until stop()
        Interrupted,       // the camera sent no usable picture; worker stopped, camera released
    };
    Q_ENUM(Phase)

    static constexpr int kHintDelayMs = 20000;

    explicit HumanValidationPage(QWidget* parent = nullptr);
    // Reads another OpenCV source than camera 0 (tests feed image sequences).
    explicit HumanValidationPage(const PresenceCamera& camera, QWidget* parent = nullptr);
    ~HumanValidationPage() override;

    // Starts a new check; does nothing until stop() ended the previous one.
    void start();
    // Stops the hint timer and the worker, then releases the camera and
    // clears the picture.
    void stop();

    // Shows one analysed frame unless a newer one is already on screen;
    // true when shown. This is all the GUI thread does per frame.
    bool showFrame(PresenceFrame frame);
    // Number of the frame on screen, 0 before the first one of a check.
    std::uint64_t shownFrame() const { return m_shownFrame; }
    // The worker of the running check, null when none runs.
    const PresenceWorker* worker() const { return m_worker.get(); }

    // The candidate-facing advice and the message for a camera that failed.
    static QString hintText(PresenceHint hint);
    static QString faultText(PresenceFault fault);

    Phase phase() const { return m_phase; }
    bool isRunning() const { return m_phase == Phase::Running; }
    bool passed() const { return m_passed; }
    int blinkCount() const { return m_blinkCount; }
    double microMotionScore() const { return m_microMotionScore; }

    QLabel* cameraView() const { return m_cameraView; }
    QLabel* statusLabel() const { return m_statusLabel; }
    // Under the picture, hidden while there is nothing to say.
    QFrame* adviceBox() const { return m_adviceBox; }
    QLabel* adviceLabel() const { return m_adviceLabel; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* continueButton() const { return m_continueButton; }
    QTimer* hintTimer() const { return m_hintTimer; }

signals:
    void validationPassed();
    void validationFailed();

public slots:
    // Takes the newest result from the worker and shows it.
    void processFrame();

private slots:
    void onContinueClicked();
    void onCancelClicked();
    void onHintTimeout();

private:
    void buildLayout();
    bool setPhase(Phase next);
    void reactToBlinks();
    void showAdvice(PresenceHint hint);
    void setAdvice(const QString& text, const QString& callout);
    void interrupt(PresenceFault fault);
    // Joins the worker, then releases and deletes the capture.
    void releaseCamera();

    PresenceCamera m_camera;
    Phase m_phase = Phase::Idle;
    std::unique_ptr<cv::VideoCapture> m_capture;
    QLabel* m_cameraView = nullptr;
    QLabel* m_statusLabel = nullptr;
    QFrame* m_adviceBox = nullptr;
    QLabel* m_adviceLabel = nullptr;
    bool m_passed = false;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_continueButton = nullptr;
    int m_blinkCount = 0;
    double m_microMotionScore = 0.0;
    std::uint64_t m_shownFrame = 0;
    QTimer* m_hintTimer = nullptr;
    // Declared last: destroyed first, so its thread is gone before anything it reads.
    std::unique_ptr<PresenceWorker> m_worker;
};
