#include "presence/HumanValidationPage.h"

#include "core/JsonLogger.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <opencv2/videoio.hpp>

#include <exception>

namespace {

const QString kComponent = QStringLiteral("human_validation");

} // namespace

HumanValidationPage::HumanValidationPage(QWidget* parent) : HumanValidationPage(PresenceCamera::defaultCamera(), parent)
{
}

HumanValidationPage::HumanValidationPage(const PresenceCamera& camera, QWidget* parent)
    : QWidget(parent), m_camera(camera)
{
    buildLayout();
}

HumanValidationPage::~HumanValidationPage()
{
    if (m_capture && m_capture->isOpened())
        m_capture->release();
}

void HumanValidationPage::buildLayout()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(32, 32, 32, 32);
    root->addStretch(1);
    auto* row = new QHBoxLayout();
    root->addLayout(row);
    root->addStretch(2);

    auto* content = new QWidget(this);
    content->setMaximumWidth(640);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addStretch(1);
    row->addWidget(content, 100);
    row->addStretch(1);

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* title = new QLabel(tr("Vérification de présence"), content);
    title->setAlignment(Qt::AlignCenter);
    title->setProperty("role", QStringLiteral("h1"));
    layout->addWidget(title);

    m_statusLabel = new QLabel(tr("Placez-vous face à la webcam et suivez les instructions."), content);
    m_statusLabel->setAlignment(Qt::AlignCenter);
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setProperty("role", QStringLiteral("muted"));
    layout->addWidget(m_statusLabel);
    layout->addSpacing(12);

    m_cameraView = new QLabel(tr("Initialisation de la webcam…"), content);
    m_cameraView->setObjectName(QStringLiteral("CameraView"));
    m_cameraView->setAlignment(Qt::AlignCenter);
    m_cameraView->setFixedSize(480, 360);
    layout->addWidget(m_cameraView, 0, Qt::AlignHCenter);
    layout->addSpacing(16);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch();
    m_cancelButton = new QPushButton(tr("Annuler"), content);
    m_cancelButton->setProperty("qsize", QStringLiteral("lg"));
    buttons->addWidget(m_cancelButton);
    m_continueButton = new QPushButton(tr("Continuer"), content);
    m_continueButton->setEnabled(false);
    m_continueButton->setProperty("qstyle", QStringLiteral("primary"));
    m_continueButton->setProperty("qsize", QStringLiteral("lg"));
    m_continueButton->setMinimumWidth(140);
    buttons->addWidget(m_continueButton);
    buttons->addStretch();
    layout->addLayout(buttons);

    connect(m_continueButton, &QPushButton::clicked, this, &HumanValidationPage::onContinueClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &HumanValidationPage::onCancelClicked);
}

bool HumanValidationPage::setPhase(Phase next)
{
    const bool allowed = next == Phase::Idle || m_phase == Phase::Idle;
    if (allowed)
        m_phase = next;
    return allowed;
}

void HumanValidationPage::start()
{
    if (m_capture)
        return;

    m_detector.reset();
    m_passed = false;
    m_skippedFrames.reset();
    m_continueButton->setEnabled(false);
    m_cameraView->setText(tr("Initialisation de la webcam…"));

    m_capture = m_camera.open();
    if (!m_capture->isOpened()) {
        setPhase(Phase::CameraUnavailable);
        m_cameraView->setText(tr("Impossible d'accéder à la webcam."));
        JsonLogger::warn(kComponent, QStringLiteral("cameraUnavailable"), QJsonObject());
        QMessageBox::critical(
            this, tr("Erreur"),
            tr("Impossible d'accéder à la webcam. L'examen ne peut pas démarrer sans vérification anti-bot."));
        emit validationFailed();
        return;
    }
    setPhase(Phase::Running);

    m_frameTimer = new QTimer(this);
    m_frameTimer->setObjectName(QStringLiteral("frameTimer"));
    connect(m_frameTimer, &QTimer::timeout, this, &HumanValidationPage::processFrame);
    m_frameTimer->start(kFrameIntervalMs);

    m_detector.loadCascades();
    m_statusLabel->setText(tr("Regardez la caméra et clignez des yeux."));

    m_hintTimer = new QTimer(this);
    m_hintTimer->setObjectName(QStringLiteral("hintTimer"));
    m_hintTimer->setSingleShot(true);
    connect(m_hintTimer, &QTimer::timeout, this, &HumanValidationPage::onHintTimeout);
    m_hintTimer->start(kHintDelayMs);
}

void HumanValidationPage::stop()
{
    for (QTimer** timer : {&m_frameTimer, &m_hintTimer}) {
        if (*timer) {
            (*timer)->stop();
            (*timer)->deleteLater();
            *timer = nullptr;
        }
    }
    if (m_capture) {
        if (m_capture->isOpened())
            m_capture->release();
        m_capture.reset();
    }
    m_cameraView->clear();
    // A stopped check cannot be confirmed; the next start needs a new blink.
    m_continueButton->setEnabled(false);
    setPhase(Phase::Idle);
}

void HumanValidationPage::processFrame()
{
    if (!m_capture || !m_capture->isOpened())
        return;
    // OpenCV reports a frame it cannot handle (an unexpected channel count, a
    // detector failure) by throwing; that must not leave this timer slot.
    try {
        cv::Mat frame;
        *m_capture >> frame;
        if (frame.empty())
            return;
        m_detector.processFrame(frame);
        reactToBlinks();
        m_cameraView->setPixmap(PresenceDetector::displayPixmap(frame, m_cameraView->size()));
    } catch (const std::exception& e) {
        m_skippedFrames.note(e);
    }
}

void HumanValidationPage::reactToBlinks()
{
    if (m_continueButton->isEnabled() || m_detector.blinkCount() <= 0)
        return;
    m_continueButton->setEnabled(true);
    m_statusLabel->setText(tr("Clignement détecté — vous pouvez continuer."));
    if (m_hintTimer)
        m_hintTimer->stop();
}

void HumanValidationPage::onHintTimeout()
{
    if (m_continueButton->isEnabled())
        return;
    m_statusLabel->setText(tr("Détection impossible — vérifiez l'éclairage, placez votre visage bien en face de la "
                              "caméra, puis clignez des yeux."));
}

void HumanValidationPage::onContinueClicked()
{
    m_passed = true;
    stop();
    emit validationPassed();
}

void HumanValidationPage::onCancelClicked()
{
    stop();
    emit validationFailed();
}
