/*
 * Runs a modal webcam check: the constructor shows an introduction box, builds the layout and
 * opens the camera, then a timer calls processFrame every kFrameIntervalMs. Each frame feeds the
 * grey picture to m_motion, and the spread of brightness in the middle ninth to applyContrast,
 * which counts sharp drops as blinks. advancePrompts shows three prompts, one every
 * kFramesPerPrompt frames, and on the next tick ends in success or failure depending on
 * m_blinkCount. Success and failure both log the metrics under one component name, and every way
 * out stops the timer so that no frame is read after the dialog closes.
 */
#include "presence/HumanValidationDialog.h"

#include "core/JsonLogger.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <exception>

int HumanValidationDialog::s_frameCounter = 0;

namespace {

const QString kComponent = QStringLiteral("human_validation");

// The motion score travels as text with five decimals; the blink count stays a number.
QJsonObject metricsData(int blinkCount, double microMotionScore)
{
    return {{QStringLiteral("blink_count"), blinkCount},
            {QStringLiteral("micro_motion_score"), QString::number(microMotionScore, 'f', 5)}};
}

} // namespace

HumanValidationDialog::HumanValidationDialog(QWidget* parent)
    : HumanValidationDialog(PresenceCamera::defaultCamera(), parent)
{
}

HumanValidationDialog::HumanValidationDialog(const PresenceCamera& camera, QWidget* parent)
    : QDialog(parent), m_camera(camera)
{
    // Shown before any widget exists, so it sits over the parent and not over this dialog.
    QMessageBox::information(parent, tr("Vérification anti-bot"),
                             tr("Vérification anti-bot : veuillez vous présenter devant la webcam."));

    setWindowTitle(tr("Vérification anti-bot"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(640, 480);

    // This older dialog keeps its own fixed look instead of the theme's.
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(tr("Vérification anti-bot"), this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: bold; color: #2c3e50; margin-bottom: 12px;"));
    layout->addWidget(title);
    m_statusLabel = new QLabel(tr("Initialisation webcam..."), this);
    m_statusLabel->setAlignment(Qt::AlignCenter);
    m_statusLabel->setStyleSheet(QStringLiteral("font-size: 16px; color: #444; margin-bottom: 8px;"));
    layout->addWidget(m_statusLabel);
    auto* cancel = new QPushButton(tr("Annuler"), this);
    cancel->setStyleSheet(
        QStringLiteral("padding: 10px 24px; font-size: 15px; border-radius: 8px; background: #eee; color: #333;"));
    layout->addWidget(cancel, 0, Qt::AlignHCenter);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    openCamera();
}

HumanValidationDialog::~HumanValidationDialog()
{
    if (m_capture && m_capture->isOpened())
        m_capture->release();
}

void HumanValidationDialog::openCamera()
{
    // State is reset only when the camera opens, so a dialog without a camera keeps the member
    // defaults.
    m_capture = m_camera.open();
    if (m_capture->isOpened()) {
        m_frameTimer = new QTimer(this);
        connect(m_frameTimer, &QTimer::timeout, this, &HumanValidationDialog::processFrame);
        m_frameTimer->start(kFrameIntervalMs);
        m_statusLabel->setText(tr("Regardez la caméra et attendez les instructions..."));
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
        m_motion.reset();
        m_blinkCount = 0;
        m_smoothedContrast = -1.0;
        return;
    }
    JsonLogger::warn(kComponent, QStringLiteral("cameraUnavailable"), QJsonObject());
    QMessageBox::critical(
        this, tr("Erreur"),
        tr("Impossible d'accéder à la webcam. L'examen ne peut pas démarrer sans vérification anti-bot."));
    // Deferred so that the rejection comes from the event loop after the constructor has returned,
    // not from inside it.
    QTimer::singleShot(100, this, &QDialog::reject);
}

void HumanValidationDialog::processFrame()
{
    if (!m_capture)
        return;
    // An OpenCV exception (an unexpected channel count) must not leave the
    // timer slot: the frame is skipped.
    try {
        cv::Mat frame;
        *m_capture >> frame;
        // An empty frame returns before advancePrompts, so a silent camera never moves the prompts
        // on.
        if (frame.empty())
            return;
        cv::Mat gray;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        m_motion.update(gray);

        // The middle ninth of the picture: for 640x480 it is the 213x160 rectangle at (213, 160).
        const cv::Rect centre(gray.cols / 3, gray.rows / 3, gray.cols / 3, gray.rows / 3);
        // A frame too small to have a middle ninth carries no contrast at all.
        if (!centre.empty()) {
            cv::Scalar mean;
            cv::Scalar deviation;
            cv::meanStdDev(gray(centre), mean, deviation);
            applyContrast(deviation[0]);
        }
        m_statusLabel->setPixmap(QPixmap::fromImage(PresenceDetector::displayImage(frame, m_statusLabel->size())));
    } catch (const std::exception& e) {
        // A skipped frame also skips advancePrompts, so the pacing counts only frames that were
        // processed.
        m_skippedFrames.note(e);
        return;
    }
    advancePrompts();
}

void HumanValidationDialog::applyContrast(double contrast)
{
    // A negative value marks "no frame yet": the first contrast is taken as it is. From then on, a
    // frame whose contrast is under 20 and more than 8 below the smoothed value counts as a blink.
    // Example: smoothed 30, contrast 15 gives a drop of 15, so one blink, and the new smoothed
    // value is 0.8*30 + 0.2*15 = 27.
    double& smoothed = m_smoothedContrast;
    if (smoothed > 0) {
        if (contrast < 20 && smoothed - contrast > 8)
            ++m_blinkCount;
        smoothed = 0.8 * smoothed + 0.2 * contrast;
    } else if (smoothed == 0) {
        smoothed = 0.2 * contrast;
    } else {
        smoothed = contrast;
    }
}

void HumanValidationDialog::advancePrompts()
{
    // The counter is static and never reset, so a second dialog in the same process can reach its
    // first prompt after fewer than kFramesPerPrompt frames.
    ++s_frameCounter;
    if (s_frameCounter % kFramesPerPrompt != 0)
        return;
    ++m_promptStep;
    switch (m_promptStep) {
    case 1:
        m_statusLabel->setText(tr("Tournez la tête à gauche"));
        return;
    case 2:
        m_statusLabel->setText(tr("Tournez la tête à droite"));
        return;
    case 3:
        m_statusLabel->setText(tr("Clignez des yeux"));
        return;
    default:
        break;
    }
    // With three required prompts, the verdict comes at step 4: after 240 processed frames at 50
    // ms, about 12 s, for a fresh counter.
    if (m_promptStep <= m_requiredPrompts)
        return;
    // Success needs a counted drop of contrast; the pacing alone proves nothing.
    if (m_blinkCount == 0) {
        onValidationFailed();
        return;
    }
    m_validated = true;
    onValidationSuccess();
}

void HumanValidationDialog::onValidationSuccess()
{
    const int blinks = m_blinkCount;
    const double motion = m_motion.score();
    JsonLogger::info(kComponent, QStringLiteral("human_validation_metrics"), metricsData(blinks, motion));

    emit metricsReported(blinks, motion);

    // Stopped before the box opens, because its nested event loop would otherwise keep firing
    // processFrame.
    if (m_frameTimer)
        m_frameTimer->stop();
    QMessageBox::information(this, tr("Succès"), tr("Validation humaine réussie. Vous pouvez commencer l'examen."));
    accept();
}

void HumanValidationDialog::done(int result)
{
    // accept and reject both end up here, so the timer stops on every way out, Annuler included.
    if (m_frameTimer)
        m_frameTimer->stop();
    QDialog::done(result);
}

void HumanValidationDialog::onValidationFailed()
{
    if (m_frameTimer)
        m_frameTimer->stop();
    JsonLogger::warn(kComponent, QStringLiteral("validationFailed"), metricsData(m_blinkCount, m_motion.score()));
    QMessageBox::critical(this, tr("Échec"), tr("Validation humaine échouée."));
    reject();
}
