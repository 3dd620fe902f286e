// The exam view as a whole: construction, the opening of an exam, the presence
// check and its re-checks, the preparation page and the start of the attempt.
// Questions and media are in ExamViewQuestions.cpp, the review and the end of
// the attempt in ExamViewReview.cpp.
#include "ui/ExamView.h"

#include "core/JsonLogger.h"
#include "exam/ExamController.h"
#include "presence/HumanValidationPage.h"
#include "ui/ExamViewLayout.h"
#include "ui/SupervisorNotice.h"
#include "ui/kit/ConfirmDialog.h"
#include "ui/kit/UiStyleManager.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// Component name passed to every JsonLogger call in this file.
const QString kComp = QStringLiteral("ui");

} // namespace

namespace examlayout {

// Returns a vertical layout inside an inner widget that is at most maxWidth wide and centred in
// page. Side stretches of 1 against the inner widget's 100 give it nearly all the width up to its
// cap, and the rest is split evenly. For example, a 1000-pixel page with 24-pixel margins leaves
// 952; the inner widget stops at 780 and each side gets 86. Callers reach the inner widget through
// the column's parentWidget().
QVBoxLayout* centredColumn(QWidget* page, int maxWidth, const QMargins& margins)
{
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(margins);
    row->setSpacing(0);
    row->addStretch(1);
    auto* inner = new QWidget(page);
    inner->setMaximumWidth(maxWidth);
    inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(inner, 100);
    row->addStretch(1);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    return column;
}

// Puts a centred column at most 780 wide inside scroll and returns an empty ExamCard frame at its
// top for the caller to fill. The trailing stretch keeps the card at its natural height instead of
// filling the viewport.
QFrame* scrollingCard(QScrollArea* scroll)
{
    // A resizable widget follows the viewport width, and with the horizontal bar off, wide content
    // has to wrap; only vertical scrolling remains.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    QVBoxLayout* column = centredColumn(content, 780, QMargins(24, 24, 24, 24));
    // The card is parented to the inner, width-capped widget that owns the column, not to the
    // scroll content.
    auto* card = new QFrame(column->parentWidget());
    card->setObjectName(QStringLiteral("ExamCard"));
    column->addWidget(card);
    column->addStretch();
    scroll->setWidget(content);
    return card;
}

} // namespace examlayout

// The default seams leave both factories empty, so the real ExamController and HumanValidationPage
// are created.
ExamView::ExamView(QWidget* parent) : ExamView(ExamViewSeams(), parent) {}

ExamView::ExamView(const ExamViewSeams& seams, QWidget* parent) : QWidget(parent)
{
    // A seam factory, when given, supplies the controller. setParent afterwards makes this view
    // its owner in either case, so the controller is deleted with the view.
    m_controller = seams.makeController ? seams.makeController(this) : new ExamController(this);
    m_controller->setParent(this);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    m_mainStack = new QStackedWidget(this);
    root->addWidget(m_mainStack);

    // The page builders run before the pages are added to the stack. connectController runs last
    // because it uses m_supervisorNotice as a receiver.
    buildPreparationPage();
    buildExamPage();
    buildEndPage();
    m_presencePage = seams.makePresencePage ? seams.makePresencePage(this) : new HumanValidationPage(this);

    m_mainStack->addWidget(m_presencePage);
    m_mainStack->addWidget(m_preparationPage);
    m_mainStack->addWidget(m_examPage);
    m_mainStack->addWidget(m_endPage);
    // The view opens on the preparation page with Start disabled; only showChecks can enable
    // Start.
    m_mainStack->setCurrentWidget(m_preparationPage);
    m_startButton->setEnabled(false);

    connect(m_presencePage, &HumanValidationPage::validationPassed, this, &ExamView::onPresencePassed);
    // Queued: a camera that fails to open reports from inside start(), before
    // the caller has put this view on screen.
    connect(m_presencePage, &HumanValidationPage::validationFailed, this, &ExamView::onPresenceFailed,
            Qt::QueuedConnection);
    connect(m_startButton, &QPushButton::clicked, this, &ExamView::onStartExamClicked);
    connect(m_recheckButton, &QPushButton::clicked, this, &ExamView::onRefreshChecksClicked);
    connect(m_backButton, &QPushButton::clicked, this, &ExamView::onBackClicked);
    connectController();
}

ExamView::~ExamView()
{
    // The presence page's camera and the player go before the controller.
    if (m_presencePage)
        m_presencePage->stop();
    stopMedia();
}

void ExamView::connectController()
{
    // Local alias that keeps the long list of connections short.
    ExamController* c = m_controller;
    connect(c, &ExamController::rechallengeRequired, this, &ExamView::onRechallengeRequired);
    connect(c, &ExamController::examPrepared, this, &ExamView::displayQuestions);
    connect(c, &ExamController::examStartPending, this, &ExamView::onExamStartPending);
    // Dialogs open from the event loop, not from inside the controller's own call.
    connect(c, &ExamController::examStartFailed, this, &ExamView::onExamStartFailed, Qt::QueuedConnection);
    connect(c, &ExamController::examStarted, this, &ExamView::onExamStarted);
    connect(c, &ExamController::securityCheckCompleted, this, &ExamView::showChecks);
    connect(c, &ExamController::questionChanged, this, &ExamView::displayQuestion);
    // Queued like the other end-of-exam signals, so their handlers run after the controller's
    // emitting call has returned.
    connect(c, &ExamController::answersSubmitted, this, &ExamView::onAnswersSubmitted, Qt::QueuedConnection);
    connect(c, &ExamController::timerTick, this, &ExamView::updateTimerDisplay);
    connect(c, &ExamController::timeExpired, this, &ExamView::onTimeExpired, Qt::QueuedConnection);
    connect(c, &ExamController::infractionWarning, this, &ExamView::onInfractionWarning, Qt::QueuedConnection);
    connect(c, &ExamController::examTerminatedForInfractions, this, &ExamView::onExamTerminatedForInfractions,
            Qt::QueuedConnection);
    connect(c, &ExamController::photoTaken, this, &ExamView::onPhotoTaken);
    connect(c, &ExamController::timeLimitChanged, this, &ExamView::onTimeLimitChanged);
    connect(c, &ExamController::fullscreenModeRequested, this, &ExamView::fullscreenModeRequested);
    // The message id is dropped; the notice receives the sender, the text and the time. With the
    // notice as context object, the connection ends if the notice is destroyed.
    connect(c, &ExamController::supervisorMessageReceived, m_supervisorNotice,
            [this](qint64, const QString& sender, const QString& message, const QDateTime& sentAt) {
                m_supervisorNotice->post(sender, message, sentAt);
            });
    connect(c, &ExamController::examEndedBySupervisor, this, &ExamView::onExamEndedBySupervisor, Qt::QueuedConnection);
}

void ExamView::setNetworkManager(NetworkManager* networkManager)
{
    m_networkManager = networkManager;
    // Forwarded, so the view and its controller share one manager.
    m_controller->setNetworkManager(networkManager);
}

void ExamView::setExamTitle(const QString& title)
{
    // An empty title falls back to a generic "Examen en cours" heading.
    m_titleLabel->setText(title.isEmpty() ? tr("Examen en cours") : title);
}

void ExamView::keyPressEvent(QKeyEvent* event)
{
    // The base handler runs first. Then every key press, with its text, is handed to the
    // controller, whatever the base handler did with it.
    QWidget::keyPressEvent(event);
    m_controller->onKeyPressed(event->key(), event->text());
}

// ------------------------------------------------------------ preparation

void ExamView::buildPreparationPage()
{
    m_preparationPage = new QWidget(this);
    // Preparation content is capped at 720 pixels wide and centred, with slightly less bottom
    // margin than the other sides.
    QVBoxLayout* column = examlayout::centredColumn(m_preparationPage, 720, QMargins(32, 32, 32, 28));
    column->setSpacing(10);
    QWidget* inner = column->parentWidget();

    m_preparationTitle = new QLabel(tr("Préparation de l'examen"), inner);
    m_preparationTitle->setProperty("role", QStringLiteral("h1"));
    column->addWidget(m_preparationTitle);
    m_preparationSubtitle = new QLabel(
        tr("Vérifiez que votre poste est prêt : toutes les vérifications doivent être validées avant de commencer."),
        inner);
    m_preparationSubtitle->setProperty("role", QStringLiteral("muted"));
    m_preparationSubtitle->setWordWrap(true);
    column->addWidget(m_preparationSubtitle);
    column->addSpacing(14);

    auto* checks = new QWidget(inner);
    m_checksLayout = new QVBoxLayout(checks);
    m_checksLayout->setContentsMargins(0, 0, 0, 0);
    m_checksLayout->setSpacing(8);
    column->addWidget(checks);
    // The stretch pushes the button row to the bottom of the page, below the check rows.
    column->addStretch();
    column->addSpacing(16);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_backButton = new QPushButton(tr("Retour"), inner);
    m_backButton->setProperty("qstyle", QStringLiteral("ghost"));
    m_backButton->setProperty("qsize", QStringLiteral("lg"));
    row->addWidget(m_backButton);
    row->addStretch();
    m_recheckButton = new QPushButton(tr("Revérifier"), inner);
    m_recheckButton->setProperty("qsize", QStringLiteral("lg"));
    row->addWidget(m_recheckButton);
    m_startButton = new QPushButton(tr("Démarrer l'examen"), inner);
    m_startButton->setProperty("qstyle", QStringLiteral("primary"));
    m_startButton->setProperty("qsize", QStringLiteral("lg"));
    m_startButton->setEnabled(false);
    row->addWidget(m_startButton);
    column->addLayout(row);
}

void ExamView::showChecks(const QList<SecurityCheck>& checks)
{
    // Rows from the previous run are removed first. Repeated takeAt(0) empties the layout, and
    // both each row widget and its layout item are deleted.
    while (QLayoutItem* item = m_checksLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // An empty check list enables Start at once, with its normal label.
    if (checks.isEmpty()) {
        m_startButton->setEnabled(true);
        m_startButton->setText(tr("Démarrer l'examen"));
        return;
    }
    bool allPassed = true;
    for (const SecurityCheck& check : checks) {
        auto* row = new QFrame(this);
        row->setObjectName(QStringLiteral("CheckRow"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(14, 12, 14, 12);
        layout->setSpacing(12);

        auto* icon = new QLabel(row);
        icon->setObjectName(QStringLiteral("CheckIcon"));
        icon->setAlignment(Qt::AlignCenter);
        const auto glyph = [&](const char* kind, const char* token) {
            icon->setPixmap(
                UiStyleManager::instance().glyphPixmap(QString::fromLatin1(kind), QString::fromLatin1(token), 14));
            icon->setProperty("tone", QString::fromLatin1(token));
        };
        // Status 1 passes; 2 (failed) and 0 (pending) both block Start. Any other value draws no
        // icon and leaves allPassed unchanged.
        if (check.status == 1) {
            glyph("check", "success");
        } else if (check.status == 2) {
            glyph("cross", "danger");
            allPassed = false;
        } else if (check.status == 0) {
            glyph("dots", "warning");
            allPassed = false;
        }
        layout->addWidget(icon, 0, Qt::AlignTop);

        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        // Plain text, so titles, descriptions, details and application names are shown literally
        // and not parsed as markup.
        auto* title = new QLabel(check.title, row);
        title->setTextFormat(Qt::PlainText);
        title->setProperty("role", QStringLiteral("h3"));
        text->addWidget(title);
        auto* description = new QLabel(check.description, row);
        description->setTextFormat(Qt::PlainText);
        description->setProperty("role", QStringLiteral("muted"));
        description->setWordWrap(true);
        text->addWidget(description);
        if (!check.detail.isEmpty()) {
            text->addSpacing(4);
            auto* detail = new QLabel(check.detail, row);
            detail->setTextFormat(Qt::PlainText);
            detail->setWordWrap(true);
            detail->setProperty("role", QStringLiteral("error"));
            text->addWidget(detail);
        }
        // Only checks that name applications get the warning callout, with one bullet line per
        // application and a hint on how to close them.
        if (!check.applications.isEmpty()) {
            text->addSpacing(6);
            auto* callout = new QFrame(row);
            callout->setProperty("callout", QStringLiteral("warning"));
            auto* calloutLayout = new QVBoxLayout(callout);
            calloutLayout->setContentsMargins(12, 10, 12, 10);
            calloutLayout->setSpacing(4);
            auto* heading = new QLabel(tr("Applications à fermer :"), callout);
            heading->setProperty("role", QStringLiteral("h3"));
            calloutLayout->addWidget(heading);
            for (const QString& application : check.applications) {
                auto* line = new QLabel(QStringLiteral("\u2022  ") + application, callout);
                line->setObjectName(QStringLiteral("CheckApp"));
                line->setTextFormat(Qt::PlainText);
                calloutLayout->addWidget(line);
            }
            calloutLayout->addSpacing(2);
            auto* hint =
                new QLabel(tr("Fermez-les, ou passez par le Gestionnaire des tâches (Ctrl+Maj+Échap)."), callout);
            hint->setWordWrap(true);
            calloutLayout->addWidget(hint);
            text->addWidget(callout);
        }
        layout->addLayout(text, 1);
        m_checksLayout->addWidget(row);
    }
    // Start is enabled only when no row cleared allPassed; the label then tells the candidate
    // whether to start or to fix the listed points.
    m_startButton->setEnabled(allPassed);
    m_startButton->setText(allPassed ? tr("Démarrer l'examen") : tr("Corrigez les points ci-dessus"));
}

void ExamView::onRefreshChecksClicked()
{
    // Runs the checks again and redraws them. The button then shows Vérifié and stays disabled for
    // 1500 ms. The timer uses this view as its context, so it does not fire after the view is
    // gone.
    showChecks(m_controller->runSecurityChecks());
    m_recheckButton->setText(tr("Vérifié"));
    m_recheckButton->setEnabled(false);
    QTimer::singleShot(1500, this, [this]() {
        m_recheckButton->setText(tr("Revérifier"));
        m_recheckButton->setEnabled(true);
    });
}

void ExamView::onBackClicked()
{
    // A pending start is dropped too: a late session reply must not start a
    // locked attempt behind the dashboard.
    m_controller->cancelPreparation();
    emit examCancelled();
}

// ------------------------------------------------------- opening an exam

void ExamView::prepareExam(const QString& qcmId)
{
    // Logs the id with its emptiness and length, so an empty or truncated id can be spotted in the
    // logs.
    JsonLogger::debug(kComp, QStringLiteral("exam_view_prepare_exam"),
                      {{QStringLiteral("qcmId"), qcmId},
                       {QStringLiteral("isEmpty"), qcmId.isEmpty()},
                       {QStringLiteral("length"), int(qcmId.size())}});
    m_controller->prepareExam(qcmId);
}

void ExamView::startExam(const QString& qcmId)
{
    // The dynamic property, when the caller has set it, overrides the stored acceptance. When it
    // is absent, the value from the previous call is kept.
    const QVariant accepted = property("disclaimerAccepted");
    if (accepted.isValid())
        m_disclaimerAccepted = accepted.toBool();
    JsonLogger::debug(kComp, QStringLiteral("exam_view_start_exam"),
                      {{QStringLiteral("qcmId"), qcmId},
                       {QStringLiteral("isEmpty"), qcmId.isEmpty()},
                       {QStringLiteral("length"), int(qcmId.size())},
                       {QStringLiteral("disclaimerAccepted"), m_disclaimerAccepted}});

    // A new exam starts from a clean view: no re-check left over, no end page,
    // no question, media or countdown of the previous exam.
    stopRecheck();
    m_presencePage->stop();
    stopMedia();
    if (m_countdownTimer)
        m_countdownTimer->stop();
    m_finishedEmitted = false;
    m_donePending = false;
    m_endedBy.clear();
    m_supervisorNotice->clear();
    m_endTitle->setText(tr("Examen terminé"));
    m_questions = QJsonArray();
    m_answers.clear();
    m_multipleFlags.clear();
    m_timeLimit = 0;
    m_endText->setText(sentText());
    m_startButton->setEnabled(false);
    m_startButton->setText(tr("Démarrer l'examen"));
    m_innerStack->setCurrentWidget(m_questionScroll);
    m_footer->show();
    // Zero clears the countdown left from the previous exam.
    updateTimerDisplay(0);

    // Preparation is requested before the presence page starts. m_firstCheckRunning is set before
    // start(), so a result reported during start() is taken as the first check rather than
    // ignored.
    prepareExam(qcmId);
    m_firstCheckRunning = true;
    m_mainStack->setCurrentWidget(m_presencePage);
    m_presencePage->start();
}

// --------------------------------------------------------- presence check

void ExamView::onPresencePassed()
{
    // A re-check that passes only returns to the exam page and reports to the controller; it does
    // not run the security checks or the start logic.
    if (m_rechallengeActive) {
        m_rechallengeActive = false;
        m_presencePage->stop();
        m_controller->markRechallengePassed();
        // Every passed check reports what it measured, the re-checks too.
        m_controller->reportHumanValidationMetrics(m_presencePage->blinkCount(), m_presencePage->microMotionScore());
        m_mainStack->setCurrentWidget(m_examPage);
        return;
    }
    // A result that comes while neither a re-check nor a first check is running is stale and is
    // ignored.
    if (!m_firstCheckRunning)
        return;
    m_firstCheckRunning = false;
    m_humanValidated = true;
    const QList<SecurityCheck> checks = m_controller->runSecurityChecks();
    showChecks(checks);
    // An empty check list counts as all passed here, as it does in showChecks.
    const bool allPassed =
        std::all_of(checks.cbegin(), checks.cend(), [](const SecurityCheck& c) { return c.status == 1; });
    // When the checks pass and the disclaimer was accepted beforehand, the exam starts without the
    // preparation page; the presence page stays on screen until examStarted or examStartFailed
    // arrives.
    if (allPassed && m_disclaimerAccepted) {
        JsonLogger::info(kComp, QStringLiteral("auto_start_exam"));
        m_controller->requestStart();
        m_controller->reportHumanValidationMetrics(m_presencePage->blinkCount(), m_presencePage->microMotionScore());
        return;
    }
    JsonLogger::info(kComp, QStringLiteral("show_preparation_screen"));
    m_mainStack->setCurrentWidget(m_preparationPage);
    // Start is disabled even when showChecks has just enabled it, so on this path the candidate
    // has to use Revérifier before starting.
    m_startButton->setEnabled(false);
}

void ExamView::onPresenceFailed()
{
    // A failed re-check is reported to the controller, which decides what follows; the view stays
    // where it is.
    if (m_rechallengeActive) {
        m_rechallengeActive = false;
        m_presencePage->stop();
        m_controller->markRechallengeFailed();
        return;
    }
    if (!m_firstCheckRunning)
        return;
    m_firstCheckRunning = false;
    // A camera that did not open leaves its capture object behind: stopped
    // here, so the next exam can try the camera again.
    m_presencePage->stop();
    // A failed first check drops the preparation, including any pending start, and leaves the view
    // through examCancelled.
    m_controller->cancelPreparation();
    emit examCancelled();
}

void ExamView::onRechallengeRequired()
{
    // The flag routes the next pass or fail to the re-check branches in onPresencePassed and
    // onPresenceFailed.
    m_rechallengeActive = true;
    m_mainStack->setCurrentWidget(m_presencePage);
    m_presencePage->start();
}

void ExamView::stopRecheck()
{
    // This does nothing unless a re-check is running, so startExam can call it on every new exam.
    if (!m_rechallengeActive)
        return;
    m_rechallengeActive = false;
    m_presencePage->stop();
}

// ----------------------------------------------------------------- start

void ExamView::onStartExamClicked()
{
    using V = ConfirmDialog::Variant;
    // Three guards run in order: the disclaimer, then the presence check, then loaded questions.
    // Each shows a single-button warning and returns without starting.
    if (!m_disclaimerAccepted) {
        runDialog(QStringLiteral("Conditions"), QStringLiteral("Veuillez accepter le disclaimer avant de commencer."),
                  V::Warning, tr("OK"), QString(), true);
        return;
    }
    if (!m_humanValidated) {
        runDialog(QStringLiteral("Validation humaine"), QStringLiteral("La validation humaine doit être complétée."),
                  V::Warning, tr("OK"), QString(), true);
        return;
    }
    if (m_questions.isEmpty()) {
        runDialog(QStringLiteral("Erreur"),
                  QStringLiteral("Les questions ne sont pas encore chargées. Veuillez patienter ou actualiser."),
                  V::Warning, tr("OK"), QString(), true);
        return;
    }
    const int count = int(m_questions.size());
    const int answer = runDialog(QStringLiteral("Confirmation"),
                                 QStringLiteral("Êtes-vous prêt à commencer l'examen?\nL'examen contient %1 questions. "
                                                "Une fois commencé, l'application passera en mode plein écran.")
                                     .arg(count),
                                 V::Default, tr("Commencer"), tr("Annuler"), false);
    // runDialog returns 1 only when the candidate confirms. A cancel (0) or a close without a
    // result (-1) aborts the start.
    if (answer != 1)
        return;
    JsonLogger::info(kComp, QStringLiteral("start_exam_confirmed"), {{QStringLiteral("questionCount"), count}});
    // Photo surveillance is switched on before the start request.
    m_controller->enablePhotoSurveillance(true);
    m_controller->requestStart();
    // The manual start passed a presence check too: its metrics are reported.
    m_controller->reportHumanValidationMetrics(m_presencePage->blinkCount(), m_presencePage->microMotionScore());
    JsonLogger::info(kComp, QStringLiteral("exam_start_requested"));
}

void ExamView::onExamStartPending()
{
    // Disabled while the session request is in flight, so a second click cannot send another
    // start.
    m_startButton->setEnabled(false);
    m_startButton->setText(tr("Connexion…"));
}

void ExamView::onExamStartFailed(const QString& error)
{
    // Start is re-enabled only when both the disclaimer and the presence check are done, whatever
    // the last security checks showed.
    m_startButton->setEnabled(m_disclaimerAccepted && m_humanValidated);
    m_startButton->setText(tr("Démarrer l'examen"));
    // The automatic start leaves the presence page on screen; the candidate
    // gets the preparation page, from where a new start is possible.
    if (m_mainStack->currentWidget() == m_presencePage && !m_rechallengeActive)
        m_mainStack->setCurrentWidget(m_preparationPage);
    runDialog(QStringLiteral("Erreur de connexion"), QStringLiteral("Impossible de démarrer l'examen : ") + error,
              ConfirmDialog::Danger, tr("OK"), QString(), true);
}

void ExamView::onExamStarted()
{
    // The attempt opens on the question page with the footer visible, showing the first question.
    m_mainStack->setCurrentWidget(m_examPage);
    m_innerStack->setCurrentWidget(m_questionScroll);
    m_footer->show();
    displayQuestion(0);
}

// Runs a modal ConfirmDialog and returns 1 when confirmed, 0 when declined and -1 when the dialog
// closes without reporting. The result lives in a shared int, so the callback can write it
// whenever the dialog reports.
int ExamView::runDialog(const QString& title, const QString& message, int variant, const QString& confirm,
                        const QString& cancel, bool singleButton)
{
    auto* dialog = new ConfirmDialog(title, message, static_cast<ConfirmDialog::Variant>(variant), this);
    dialog->setConfirmText(confirm);
    dialog->setCancelText(cancel);
    if (singleButton)
        dialog->setSingleButton(true);
    auto result = std::make_shared<int>(-1);
    dialog->onResult = [result](bool confirmed) { *result = confirmed ? 1 : 0; };
    // The dialog deletes itself when it closes.
    ++m_openDialogs;
    // m_openDialogs counts dialogs open in nested exec() loops; while it is above zero, a pending
    // end screen waits.
    dialog->exec();
    --m_openDialogs;
    // When the last dialog closes and the end screen was held back, showDone runs on the next
    // event-loop turn, after this call has returned. m_donePending is checked again there because
    // it may have been cleared in the meantime, for example by startExam.
    if (m_openDialogs == 0 && m_donePending)
        QTimer::singleShot(0, this, [this]() {
            if (m_donePending)
                showDone();
        });
    return *result;
}
