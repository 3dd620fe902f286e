#pragma once

#include "presence/PresenceCamera.h"
#include "presence/PresenceDetector.h"

#include <QDialog>

#include <memory>

class QLabel;
class QTimer;

namespace cv {
class VideoCapture;
}

// The older stand-alone presence check: a modal dialog with its own camera
// loop that paces the candidate with three prompts and counts drops of contrast
// in the middle of the picture. It succeeds on the fourth prompt tick when a
// drop was counted. No screen of the exam flow opens it; the flow uses
// HumanValidationPage. Whoever opens it connects metricsReported to the exam
// controller's reportHumanValidationMetrics.
class HumanValidationDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kFrameIntervalMs = 50;
    static constexpr int kFramesPerPrompt = 60;

    // Shows the introduction box, then opens camera 0.
    explicit HumanValidationDialog(QWidget* parent = nullptr);
    // Reads another OpenCV source than camera 0 (tests feed image sequences).
    explicit HumanValidationDialog(const PresenceCamera& camera, QWidget* parent = nullptr);
    ~HumanValidationDialog() override;

    // Frames processed by every dialog of the process; never reset.
    static int frameCounter() { return s_frameCounter; }

    bool isValidated() const { return m_validated; }
    int promptStep() const { return m_promptStep; }
    int blinkCount() const { return m_blinkCount; }
    double smoothedContrast() const { return m_smoothedContrast; }
    double microMotionScore() const { return m_motion.score(); }
    QLabel* statusLabel() const { return m_statusLabel; }
    QTimer* frameTimer() const { return m_frameTimer; }

signals:
    // On success, before the success box: the metrics the exam controller records.
    void metricsReported(int blinkCount, double microMotionScore);

public slots:
    void processFrame();
    void onValidationSuccess();
    void onValidationFailed();
    // A closed dialog reads no more frames, so no prompt or result box can
    // come up after it was cancelled.
    void done(int result) override;

private:
    void openCamera();
    void applyContrast(double contrast);
    void advancePrompts();

    static int s_frameCounter;

    std::unique_ptr<cv::VideoCapture> m_capture;
    QLabel* m_statusLabel = nullptr;
    QTimer* m_frameTimer = nullptr;
    bool m_validated = false;
    int m_promptStep = 0;
    int m_requiredPrompts = 3;
    int m_blinkCount = 0;
    double m_smoothedContrast = -1.0;
    MicroMotion m_motion;
    PresenceCamera m_camera;
    SkippedFrameLog m_skippedFrames;
};
