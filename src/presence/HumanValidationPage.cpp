/*
 * Runs the webcam presence check on screen. It opens a capture from its PresenceCamera and hands
 * it to a PresenceWorker, whose callback queues processFrame on the page's own thread; each newer
 * analysed frame is then shown with its blink count and advice. A phase value guards the order of
 * calls: start() acts only from Idle, frames are shown only while Running, and stop() returns to
 * Idle from any phase. The first counted blink enables Continuer; Continuer and Annuler both call
 * stop() before emitting validationPassed or validationFailed. A single-shot timer swaps the
 * status text for troubleshooting advice when no blink comes within kHintDelayMs.
 */
#include "presence/HumanValidationPage.h"

#include "core/JsonLogger.h"
#include "presence/PresenceWorker.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QApplication>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <opencv2/videoio.hpp>

#include <utility>

namespace {

// Component name for the JSON log records this page writes.
const QString kComponent = QStringLiteral("human_validation");

} // namespace

// Delegates to the camera constructor, so both constructors build the same layout.
HumanValidationPage::HumanValidationPage(QWidget* parent) : HumanValidationPage(PresenceCamera::defaultCamera(), parent)
{
}

HumanValidationPage::HumanValidationPage(const PresenceCamera& camera, QWidget* parent)
    : QWidget(parent), m_camera(camera)
{
    // Every widget pointer that the other methods dereference without a null check is created
    // here.
    buildLayout();
}

HumanValidationPage::~HumanValidationPage()
{
    // Joins the worker and releases the capture even if stop() was never called; the timer and
    // widgets are children of the page and are destroyed with it.
    releaseCamera();
}

void HumanValidationPage::buildLayout()
{
    // Stretch 1 above and 2 below place the content about a third of the way down rather than in
    // the middle.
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
    // A factor of 100 against 1 on each side gives the content nearly all the width up to its
    // 640-pixel cap; the side stretches take whatever is left.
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
    // The fixed size is what start() passes to the worker as m_cameraView->size(), so it must be
    // set before any check starts.
    m_cameraView->setFixedSize(480, 360);
    // It shows pictures most of the time: a fixed name, the status line says what happens.
    m_cameraView->setAccessibleName(tr("Image de la webcam"));
    layout->addWidget(m_cameraView, 0, Qt::AlignHCenter);

    m_adviceBox = new QFrame(content);
    m_adviceBox->setObjectName(QStringLiteral("PresenceAdvice"));
    // Starts with the same callout that showAdvice uses, so the first warning advice needs no
    // re-polish.
    m_adviceBox->setProperty("callout", QStringLiteral("warning"));
    m_adviceBox->setFixedWidth(480);
    auto* adviceLayout = new QVBoxLayout(m_adviceBox);
    adviceLayout->setContentsMargins(12, 10, 12, 10);
    m_adviceLabel = new QLabel(m_adviceBox);
    // 480 minus the 12-pixel left and right margins, so 456: the wrapped label fills the box
    // exactly and setAdvice asks heightForWidth with a known width.
    m_adviceLabel->setFixedWidth(480 - 2 * 12);
    m_adviceLabel->setWordWrap(true);
    m_adviceLabel->setAlignment(Qt::AlignCenter);
    adviceLayout->addWidget(m_adviceLabel);
    // Stays hidden until setAdvice receives non-empty text.
    m_adviceBox->hide();
    layout->addSpacing(4);
    layout->addWidget(m_adviceBox, 0, Qt::AlignHCenter);
    layout->addSpacing(12);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch();
    m_cancelButton = new QPushButton(tr("Annuler"), content);
    m_cancelButton->setProperty("qsize", QStringLiteral("lg"));
    buttons->addWidget(m_cancelButton);
    m_continueButton = new QPushButton(tr("Continuer"), content);
    // Enabled only by reactToBlinks, once the first blink is counted.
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

// Example: from Running, setPhase(Interrupted) succeeds, but setPhase(CameraUnavailable) returns
// false and leaves Running; from Interrupted only Idle is accepted.
bool HumanValidationPage::setPhase(Phase next)
{
    // Idle is reachable from anywhere; Interrupted only from Running; the
    // other phases only from Idle.
    const bool allowed =
        next == Phase::Idle || (next == Phase::Interrupted ? m_phase == Phase::Running : m_phase == Phase::Idle);
    if (allowed)
        m_phase = next;
    return allowed;
}

void HumanValidationPage::start()
{
    // A second call while running, interrupted or with the camera unavailable is ignored; the
    // caller must call stop() first.
    if (m_phase != Phase::Idle)
        return;

    // Clears the previous check, so passed() and the counters describe only this one. m_shownFrame
    // back at 0 lets a new worker's frame numbers start over.
    m_passed = false;
    m_blinkCount = 0;
    m_microMotionScore = 0.0;
    m_shownFrame = 0;
    showAdvice(PresenceHint::None);
    m_continueButton->setEnabled(false);
    m_cameraView->setText(tr("Initialisation de la webcam…"));

    // open() never returns null, and it turns an exception into an unopened capture, so isOpened()
    // is the only test needed.
    m_capture = m_camera.open();
    if (!m_capture->isOpened()) {
        // Accepted from Idle. The unopened capture is kept, and the phase stays out of Idle, so
        // start() does nothing until stop() runs.
        setPhase(Phase::CameraUnavailable);
        m_cameraView->setText(tr("Impossible d'accéder à la webcam."));
        JsonLogger::warn(kComponent, QStringLiteral("cameraUnavailable"), QJsonObject());
        // Modal: validationFailed is emitted only after the candidate closes the box.
        QMessageBox::critical(
            this, tr("Erreur"),
            tr("Impossible d'accéder à la webcam. L'examen ne peut pas démarrer sans vérification anti-bot."));
        emit validationFailed();
        return;
    }
    setPhase(Phase::Running);

    // The worker only posts; the result is taken on this thread.
    m_worker = std::make_unique<PresenceWorker>(*m_capture, m_cameraView->size(), [this]() {
        QMetaObject::invokeMethod(this, &HumanValidationPage::processFrame, Qt::QueuedConnection);
    });
    m_worker->start();
    m_statusLabel->setText(tr("Regardez la caméra et clignez des yeux."));

    // Each check gets a fresh timer parented to the page; stop() deletes it and clears the
    // pointer.
    m_hintTimer = new QTimer(this);
    m_hintTimer->setObjectName(QStringLiteral("hintTimer"));
    m_hintTimer->setSingleShot(true);
    connect(m_hintTimer, &QTimer::timeout, this, &HumanValidationPage::onHintTimeout);
    m_hintTimer->start(kHintDelayMs);
}

// Order matters: the worker is stopped and destroyed first, then the capture is released and
// deleted. Either step is skipped when its pointer is already null, so repeated calls do nothing.
void HumanValidationPage::releaseCamera()
{
    // The worker reads the capture: it must be gone before the camera is.
    if (m_worker) {
        m_worker->stop();
        m_worker.reset();
    }
    if (m_capture) {
        if (m_capture->isOpened())
            m_capture->release();
        m_capture.reset();
    }
}

void HumanValidationPage::stop()
{
    // deleteLater defers destruction to the event loop, while the pointer is cleared at once so
    // hintTimer() and later calls see no timer.
    if (m_hintTimer) {
        m_hintTimer->stop();
        m_hintTimer->deleteLater();
        m_hintTimer = nullptr;
    }
    releaseCamera();
    // Removes both the last pixmap and any text, such as the interruption message.
    m_cameraView->clear();
    showAdvice(PresenceHint::None);
    // A stopped check cannot be confirmed; the next start needs a new blink.
    m_continueButton->setEnabled(false);
    // Idle is accepted from every phase, so stop() also resets a check that ended as
    // CameraUnavailable or Interrupted.
    setPhase(Phase::Idle);
}

void HumanValidationPage::processFrame()
{
    // A call queued before stop() or interrupt() can still arrive after the worker is gone; it is
    // dropped here.
    if (!m_worker)
        return;
    // An empty optional leaves the page as it is.
    if (std::optional<PresenceFrame> frame = m_worker->takeLatest())
        showFrame(std::move(*frame));
}

bool HumanValidationPage::showFrame(PresenceFrame frame)
{
    // Frame numbers must grow. With frame 12 on screen, a late frame 11 or a repeated 12 returns
    // false and changes nothing; a frame numbered 0 is never shown.
    if (m_phase != Phase::Running || frame.number <= m_shownFrame)
        return false;
    m_shownFrame = frame.number;
    m_blinkCount = frame.blinkCount;
    m_microMotionScore = frame.microMotionScore;
    // A frame without a picture keeps the previous pixmap, while the counters still update.
    if (!frame.picture.isNull())
        m_cameraView->setPixmap(QPixmap::fromImage(std::move(frame.picture)));
    // Blinks are handled before the fault check, so a frame carrying both a blink and a fault
    // still enables Continuer before the camera is released.
    reactToBlinks();
    if (frame.fault != PresenceFault::None) {
        interrupt(frame.fault);
        return true;
    }
    // Once Continuer is enabled the box is emptied instead of showing the frame's hint.
    showAdvice(m_continueButton->isEnabled() ? PresenceHint::None : frame.hint);
    return true;
}

void HumanValidationPage::interrupt(PresenceFault fault)
{
    // Only stopped here; stop() deletes it later.
    if (m_hintTimer)
        m_hintTimer->stop();
    releaseCamera();
    // Accepted because showFrame only calls this while Running.
    setPhase(Phase::Interrupted);
    m_cameraView->clear();
    m_cameraView->setText(tr("Webcam interrompue."));
    setAdvice(faultText(fault), QStringLiteral("danger"));
}

void HumanValidationPage::showAdvice(PresenceHint hint)
{
    setAdvice(hintText(hint), QStringLiteral("warning"));
}

void HumanValidationPage::setAdvice(const QString& text, const QString& callout)
{
    // Runs on every frame, so the costly re-polish happens only when the callout really changes.
    if (m_adviceBox->property("callout").toString() != callout) {
        m_adviceBox->setProperty("callout", callout);
        // The style sheet matches on the property: it must look again.
        for (QWidget* widget : {static_cast<QWidget*>(m_adviceBox), static_cast<QWidget*>(m_adviceLabel)}) {
            widget->style()->unpolish(widget);
            widget->style()->polish(widget);
        }
    }
    // Skipping an unchanged text avoids a relayout on each frame.
    if (m_adviceLabel->text() != text) {
        m_adviceLabel->setText(text);
        // A centred box does not ask its label for the height of wrapped text.
        m_adviceLabel->setMinimumHeight(m_adviceLabel->heightForWidth(m_adviceLabel->width()));
    }
    // Empty text, which is what the None hint or the None fault gives, hides the box.
    m_adviceBox->setVisible(!text.isEmpty());
}

QString HumanValidationPage::hintText(PresenceHint hint)
{
    // None, and any value not listed, falls through to an empty string, which setAdvice turns into
    // a hidden box.
    switch (hint) {
    case PresenceHint::None:
        break;
    case PresenceHint::NoFace:
        return tr("Aucun visage détecté : placez-vous bien en face de la caméra, le visage entier et découvert dans "
                  "l'image. Si vos lunettes reflètent l'écran, retirez-les le temps de la vérification.");
    case PresenceHint::SeveralFaces:
        return tr("Plusieurs visages sont visibles : restez seul devant la caméra.");
    case PresenceHint::TooDark:
        return tr("L'image est trop sombre : allumez une lumière face à vous.");
    case PresenceHint::Backlit:
        return tr("Vous êtes à contre-jour : la lumière vient de derrière vous. Tournez-vous vers elle ou "
                  "fermez le rideau.");
    case PresenceHint::FaceTooSmall:
        return tr("Votre visage est trop petit dans l'image : rapprochez-vous de la caméra.");
    case PresenceHint::EyesNotFound:
        return tr("Vos yeux ne sont pas détectés : gardez les yeux ouverts face à la caméra ; si vos lunettes font "
                  "des reflets, retirez-les le temps de la vérification.");
    }
    return QString();
}

QString HumanValidationPage::faultText(PresenceFault fault)
{
    switch (fault) {
    // None yields an empty string; interrupt() is only reached with another fault.
    case PresenceFault::None:
        break;
    case PresenceFault::CameraStopped:
        return tr("La webcam n'envoie plus d'images. Vérifiez qu'elle est branchée et qu'aucune autre application "
                  "ne l'utilise, puis annulez et recommencez.");
    case PresenceFault::SizeChanged:
        return tr("L'image de la webcam a changé de format pendant la vérification. Annulez et recommencez.");
    case PresenceFault::UnusableSize:
    // The size and format faults share one message.
    case PresenceFault::UnusableFormat:
        return tr("La webcam envoie des images inutilisables pour la vérification. Choisissez une autre webcam, "
                  "puis annulez et recommencez.");
    case PresenceFault::AnalysisFailed:
        return tr("L'image de la webcam n'a pas pu être analysée. Annulez et recommencez.");
    }
    return QString();
}

void HumanValidationPage::reactToBlinks()
{
    // Called on every shown frame, but it acts once per check: the enabled button blocks repeats
    // until stop() disables it.
    if (m_continueButton->isEnabled() || m_blinkCount <= 0)
        return;
    m_continueButton->setEnabled(true);
    m_statusLabel->setText(tr("Clignement détecté — vous pouvez continuer."));
    // The next step for the keyboard, and what a screen reader reads out.
    const QWidget* focus = QApplication::focusWidget();
    // Focus moves only when the page is visible and focus is nowhere or already inside the page,
    // so focus elsewhere in the application is left alone.
    if (isVisible() && (!focus || isAncestorOf(focus)))
        m_continueButton->setFocus(Qt::OtherFocusReason);
    // After a blink the troubleshooting text is no longer needed.
    if (m_hintTimer)
        m_hintTimer->stop();
}

void HumanValidationPage::onHintTimeout()
{
    // Also covers a timeout already queued when a blink stopped the timer.
    if (m_continueButton->isEnabled())
        return;
    m_statusLabel->setText(tr("Détection impossible — vérifiez l'éclairage, placez votre visage bien en face de la "
                              "caméra, puis clignez des yeux."));
}

void HumanValidationPage::onContinueClicked()
{
    // Set before stop(), which does not reset it, so receivers of validationPassed read passed()
    // as true.
    m_passed = true;
    stop();
    emit validationPassed();
}

void HumanValidationPage::onCancelClicked()
{
    // Tears the check down before validationFailed, so receivers find the camera released and the
    // phase Idle.
    stop();
    emit validationFailed();
}
