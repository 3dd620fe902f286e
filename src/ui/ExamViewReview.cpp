// The closing stages of an attempt: the review of every question, the finish,
// the result of the submission, the time-out and infraction dialogs and the
// end page with its automatic return.
#include "ui/ExamView.h"
#include "ui/ExamViewLayout.h"

#include "core/JsonLogger.h"
#include "exam/ExamController.h"
#include "presence/HumanValidationPage.h"
#include "ui/SupervisorNotice.h"
#include "ui/kit/AccessibleText.h"
#include "ui/kit/ConfirmDialog.h"
#include "ui/kit/UiStyleManager.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Drives the last part of an attempt inside ExamView: a review page with one numbered tile per
// question, the confirmation that hands the answers in, the handling of the submission result, the
// time-out, infraction and supervisor-stop paths, and an end page that counts down and then emits
// examFinished. Most paths end in showDoneWhenSafe, which reads the controller's Submission state.
// From that state it shows the end page, shows the review again (read-only), or waits for
// onAnswersSubmitted. Once the controller reports the answers handed in, buildReview disables the
// tiles and hides the back button, and the finish button becomes "retry" or "leave". showDone
// waits while any dialog of this view is open, and leaveEndPage emits examFinished at most once
// per attempt.
const QString kComp = QStringLiteral("ui");

// Builds a tile with the same object name and "answered" property as the real review tiles, so it
// gets their look. It also carries the "legend" property, takes no focus and lets mouse clicks
// pass through, so it only shows the two colours.
QPushButton* legendTile(bool answered, QWidget* parent)
{
    auto* tile = new QPushButton(parent);
    tile->setObjectName(QStringLiteral("ReviewTile"));
    tile->setProperty("answered", answered);
    tile->setProperty("legend", true);
    tile->setFocusPolicy(Qt::NoFocus);
    tile->setAttribute(Qt::WA_TransparentForMouseEvents);
    return tile;
}

} // namespace

// For a multiple-choice question an answer counts only when the value is above zero; otherwise any
// value from zero up counts. For example, 0 is answered for a single-choice question but
// unanswered for a multiple one, and -1 is unanswered in both.
bool ExamView::isAnswered(int value, bool multiple)
{
    return multiple ? value > 0 : value >= 0;
}

// Counts the questions that isAnswered accepts, reading each stored answer from the controller.
// buildReview, the finish dialog and the review log all use this count.
int ExamView::answeredCount() const
{
    int answered = 0;
    for (int i = 0; i < m_questions.size(); ++i)
        answered += isAnswered(m_controller->answerAt(i), m_multipleFlags.value(i)) ? 1 : 0;
    return answered;
}

// Builds the review page once: the labels, an empty tile grid that buildReview fills each time, a
// legend, and the two action buttons. The page is then added to m_innerStack. Only the texts and
// tiles change later.
void ExamView::buildReviewPage()
{
    m_reviewScroll = new QScrollArea(m_innerStack);
    m_reviewScroll->setAccessibleName(tr("Récapitulatif"));
    QFrame* card = examlayout::scrollingCard(m_reviewScroll);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(10);

    auto* overline = new QLabel(tr("RÉCAPITULATIF"), card);
    overline->setProperty("role", QStringLiteral("overline"));
    layout->addWidget(overline);
    m_reviewHeading = new QLabel(card);
    m_reviewHeading->setProperty("role", QStringLiteral("h2"));
    m_reviewHeading->setWordWrap(true);
    layout->addWidget(m_reviewHeading);
    m_reviewSummary = new QLabel(card);
    m_reviewSummary->setProperty("role", QStringLiteral("muted"));
    m_reviewSummary->setWordWrap(true);
    layout->addWidget(m_reviewSummary);
    m_reviewCallout = new QFrame(card);
    m_reviewCallout->setProperty("callout", QStringLiteral("warning"));
    auto* calloutLayout = new QVBoxLayout(m_reviewCallout);
    calloutLayout->setContentsMargins(12, 10, 12, 10);
    m_reviewCalloutLabel = new QLabel(m_reviewCallout);
    m_reviewCalloutLabel->setWordWrap(true);
    calloutLayout->addWidget(m_reviewCalloutLabel);
    layout->addWidget(m_reviewCallout);
    layout->addSpacing(6);
    m_reviewHint = new QLabel(tr("Cliquez sur un numéro pour revenir à la question."), card);
    m_reviewHint->setProperty("role", QStringLiteral("caption"));
    layout->addWidget(m_reviewHint);
    auto* tiles = new QWidget(card);
    m_tilesGrid = new QGridLayout(tiles);
    m_tilesGrid->setContentsMargins(0, 0, 0, 0);
    m_tilesGrid->setHorizontalSpacing(8);
    m_tilesGrid->setVerticalSpacing(8);
    m_tilesGrid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(tiles);
    layout->addSpacing(4);

    auto* legend = new QHBoxLayout;
    legend->setSpacing(6);
    legend->addWidget(legendTile(true, card));
    auto* answered = new QLabel(tr("Répondue"), card);
    answered->setProperty("role", QStringLiteral("caption"));
    legend->addWidget(answered);
    legend->addSpacing(14);
    legend->addWidget(legendTile(false, card));
    auto* unanswered = new QLabel(tr("Sans réponse"), card);
    unanswered->setProperty("role", QStringLiteral("caption"));
    legend->addWidget(unanswered);
    legend->addSpacing(14);
    legend->addStretch();
    layout->addLayout(legend);
    layout->addSpacing(10);
    auto* divider = new QFrame(card);
    divider->setProperty("divider", true);
    layout->addWidget(divider);
    layout->addSpacing(6);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_backToQuestionsButton = new QPushButton(tr("Revenir aux questions"), card);
    m_backToQuestionsButton->setProperty("qsize", QStringLiteral("lg"));
    row->addWidget(m_backToQuestionsButton);
    row->addStretch();
    m_finishButton = new QPushButton(tr("Terminer l'examen"), card);
    m_finishButton->setProperty("qstyle", QStringLiteral("primary"));
    m_finishButton->setProperty("qsize", QStringLiteral("lg"));
    row->addWidget(m_finishButton);
    layout->addLayout(row);
    m_innerStack->addWidget(m_reviewScroll);

    // The lambda reads m_reviewOrigin when the button is clicked, so it returns to the question
    // set by the latest showReview, not by the first one.
    connect(m_backToQuestionsButton, &QPushButton::clicked, this, [this]() { returnToQuestions(m_reviewOrigin); });
    connect(m_finishButton, &QPushButton::clicked, this, &ExamView::onFinishExamClicked);
}

void ExamView::showReview()
{
    // A negative current index is raised to 0, so the back button never asks the controller for a
    // negative question.
    m_reviewOrigin = std::max(0, m_controller->currentQuestionIndex());
    buildReview();
    m_innerStack->setCurrentWidget(m_reviewScroll);
    m_footer->hide();
    // While the review is on screen the header progress bar shows as full.
    m_headerProgress->setValue(m_headerProgress->maximum());
    JsonLogger::info(
        kComp, QStringLiteral("review_shown"),
        {{QStringLiteral("answered"), answeredCount()}, {QStringLiteral("total"), int(m_questions.size())}});
}

void ExamView::buildReview()
{
    const int n = int(m_questions.size());
    const int a = answeredCount();
    const int u = n - a;
    // The heading depends on where the review was opened. With 20 questions, opening it from index
    // 19 (the last) gives "all questions gone through"; opening it from index 5 gives the overview
    // title.
    m_reviewHeading->setText(m_reviewOrigin < n - 1 ? tr("Vue d'ensemble de l'examen")
                                                    : tr("Vous avez parcouru toutes les questions"));
    // Plural starts at 2, so 0 and 1 use "question". The callout below follows the same rule with
    // u < 2.
    const QString answered = QString::number(a) + QLatin1Char(' ') + (a >= 2 ? tr("questions") : tr("question"));
    m_reviewSummary->setText(tr("Vous avez répondu à %1 sur %2. Vous pouvez encore revenir sur une question en cas de "
                                "doute, puis terminer l'examen.")
                                 .arg(answered)
                                 .arg(n));
    // The warning callout shows only while at least one question has no answer. Its text is still
    // set when it is hidden.
    m_reviewCallout->setVisible(u > 0);
    m_reviewCalloutLabel->setText(
        tr("%1 sans réponse.").arg(QString::number(u) + QLatin1Char(' ') + (u < 2 ? tr("question") : tr("questions"))));

    // buildReview runs every time the review is shown and after each retry, so the old tiles are
    // taken out and deleted first. Without this, the grid would keep growing. takeAt returns null
    // once the grid is empty, which ends the loop.
    while (QLayoutItem* item = m_tilesGrid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Handed in: what was submitted is what the server gets, so nothing here
    // may look changeable any more.
    const ExamController::Submission state = m_controller->submission();
    const bool handedIn = m_controller->isHandedIn();
    // After hand-in, this text replaces the summary set just above, saying the answers can no
    // longer be changed.
    if (handedIn)
        m_reviewSummary->setText(tr("Vous avez répondu à %1 sur %2. Vos réponses ont été remises : elles ne peuvent "
                                    "plus être modifiées.")
                                     .arg(answered)
                                     .arg(n));
    m_backToQuestionsButton->setVisible(!handedIn);
    m_reviewHint->setVisible(!handedIn);
    // Before hand-in the button is always enabled. After hand-in it is enabled only for Retryable
    // or Refused, so Awaiting, Delivered, Queued and the other states leave it disabled.
    m_finishButton->setEnabled(!handedIn || state == ExamController::Submission::Retryable ||
                               state == ExamController::Submission::Refused);
    // Retryable shows "send again", Refused shows "back to the exam list", Awaiting shows
    // "sending", and every other state shows the normal finish label.
    m_finishButton->setText(state == ExamController::Submission::Retryable  ? tr("Réessayer l'envoi")
                            : state == ExamController::Submission::Refused  ? tr("Retour à la liste des examens")
                            : state == ExamController::Submission::Awaiting ? tr("Envoi en cours…")
                                                                            : tr("Terminer l'examen"));
    for (int i = 0; i < n; ++i) {
        const bool done = isAnswered(m_controller->answerAt(i), m_multipleFlags.value(i));
        auto* tile = new QPushButton(QString::number(i + 1), this);
        tile->setObjectName(QStringLiteral("ReviewTile"));
        tile->setCursor(Qt::PointingHandCursor);
        tile->setProperty("answered", done);
        tile->setToolTip(done ? tr("Question %1 : répondue").arg(i + 1) : tr("Question %1 : sans réponse").arg(i + 1));
        // The grid has 12 columns. For example, i = 13 (labelled 14) goes to row 1, column 1.
        m_tilesGrid->addWidget(tile, i / 12, i % 12);
        tile->setEnabled(!handedIn);
        // i is captured by value, so each tile returns to its own question.
        connect(tile, &QPushButton::clicked, this, [this, i]() { returnToQuestions(i); });
    }
}

// Moves the controller to the chosen question, then shows the question page and the footer again,
// undoing what showReview hid.
void ExamView::returnToQuestions(int index)
{
    m_controller->goToQuestion(index);
    m_innerStack->setCurrentWidget(m_questionScroll);
    m_footer->show();
}

// Works in two modes. After hand-in it acts on the Submission state without asking again. Before
// hand-in it asks for confirmation, then submits and finishes.
void ExamView::onFinishExamClicked()
{
    if (m_controller->isHandedIn()) {
        switch (m_controller->submission()) {
        case ExamController::Submission::Retryable:
            // The same answers again, no second confirmation: they are frozen.
            m_controller->submitAnswers();
            // The review is rebuilt at once so the button shows the new state, for example
            // disabled while Awaiting, before showDoneWhenSafe picks what to show.
            buildReview();
            showDoneWhenSafe();
            return;
        case ExamController::Submission::Refused:
            // Kept in the queue on this workstation; the candidate is not stuck here.
            emit examCancelled();
            return;
        default:
            // In any other handed-in state the button is disabled by buildReview, so a click does
            // nothing.
            return;
        }
    }
    // With no unanswered question the plain confirmation is used. Otherwise the warning dialog
    // names the count; for example, u = 3 gives "3 questions n'ont pas de réponse.".
    const int u = int(m_questions.size()) - answeredCount();
    const QString cannotChange = tr("Une fois l'examen terminé, vous ne pourrez plus modifier vos réponses.");
    int answer = 0;
    if (u < 1) {
        answer = runDialog(tr("Soumettre vos réponses ?"), cannotChange, ConfirmDialog::Default,
                           tr("Terminer l'examen"), tr("Annuler"), false);
    } else {
        const QString count = QString::number(u) + QLatin1Char(' ') + (u == 1 ? tr("question") : tr("questions"));
        const QString first =
            u == 1 ? tr("%1 n'a pas de réponse.").arg(count) : tr("%1 n'ont pas de réponse.").arg(count);
        answer = runDialog(tr("Terminer avec des questions sans réponse ?"), first + QLatin1Char(' ') + cannotChange,
                           ConfirmDialog::Warning, tr("Terminer quand même"), tr("Revenir"), false);
    }
    // Any dialog result other than 1 leaves the attempt open and changes nothing.
    if (answer != 1)
        return;
    stopMedia();
    m_controller->submitAnswers();
    // finishExam is called only when the controller is not already Finished after the submission.
    if (m_controller->phase() != ExamPhase::Finished)
        m_controller->finishExam();
    showDoneWhenSafe();
}

// Delivered, Queued and Local lead to the end page. Retryable and Refused lead back to the
// read-only review. Awaiting and NotSent show nothing yet and leave the next step to
// onAnswersSubmitted.
void ExamView::showDoneWhenSafe()
{
    switch (m_controller->submission()) {
    case ExamController::Submission::Delivered:
    case ExamController::Submission::Queued:
    case ExamController::Submission::Local:
        showDone();
        break;
    case ExamController::Submission::Retryable:
    case ExamController::Submission::Refused:
        // Not taken: the review, read-only, offers to send again or to leave.
        m_mainStack->setCurrentWidget(m_examPage);
        showReview();
        break;
    case ExamController::Submission::Awaiting:
    case ExamController::Submission::NotSent:
        // The answer to the submission brings the end page.
        break;
    }
}

QString ExamView::sentText()
{
    return tr("Vos réponses ont été envoyées. Les résultats seront disponibles sous peu.");
}

void ExamView::onAnswersSubmitted(bool success, const QString& message)
{
    // The attempt may end while a presence re-check is on screen.
    stopRecheck();
    // A non-empty m_endedBy means onExamEndedBySupervisor has already run. A failed hand-in only
    // adds its message below the termination text.
    if (!m_endedBy.isEmpty()) {
        // Ended by the supervisor: the termination page stays, whatever became
        // of the hand-in; there is nothing left for the candidate to do.
        if (!success)
            m_endText->setText(endedText() + QStringLiteral("\n\n") + message);
        showDone();
        return;
    }
    if (success) {
        // Answers waiting in the queue were not sent: the page says where they are.
        const bool queued = m_controller->submission() == ExamController::Submission::Queued;
        // For queued answers, the controller's message replaces the standard "sent" text.
        m_endText->setText(queued ? message : sentText());
        showDone();
        return;
    }
    // The review is rebuilt whatever is on screen: handed in, it is read-only
    // now and offers to send again or to leave.
    m_mainStack->setCurrentWidget(m_examPage);
    showReview();
    // The dialog opens after the review is in place, so the review is what stays on screen once it
    // closes.
    runDialog(QStringLiteral("Erreur"), QStringLiteral("Erreur lors de la soumission: ") + message,
              ConfirmDialog::Danger, tr("OK"), QString(), true);
}

void ExamView::onTimeExpired()
{
    // The attempt is over: no sound or video plays on under the dialog.
    stopMedia();
    stopRecheck();
    // Both media and the presence re-check are stopped before the dialog opens.
    runDialog(QStringLiteral("Temps écoulé"),
              QStringLiteral("Le temps imparti pour l'examen est écoulé. Vos réponses ont été soumises "
                             "automatiquement."),
              ConfirmDialog::Warning, tr("OK"), QString(), true);
    // Whichever way the dialog closed, never a dead end.
    showDoneWhenSafe();
}

// Shows a warning only. The count so far and the number of attempts left are put into the text as
// given; nothing about the attempt changes here.
void ExamView::onInfractionWarning(int count, int remaining)
{
    runDialog(tr("Avertissement"),
              tr("Vous avez quitté la fenêtre d'examen ou tenté un raccourci de sortie à %1 reprises.\n\nCes actions "
                 "sont enregistrées et transmises au surveillant. Au bout de %2 tentatives supplémentaires, l'examen "
                 "sera terminé automatiquement et vos réponses seront soumises en l'état.\n\nRestez sur la fenêtre "
                 "d'examen jusqu'à la fin de l'épreuve.")
                  .arg(count)
                  .arg(remaining),
              ConfirmDialog::Warning, tr("J'ai compris"), QString(), false);
}

void ExamView::onExamTerminatedForInfractions(int count, const QString& lastReason)
{
    // The last reason is not shown to the candidate; only the count appears in the dialog.
    Q_UNUSED(lastReason)
    stopMedia();
    stopRecheck();
    runDialog(tr("Examen terminé"),
              tr("L'examen a été terminé automatiquement après %1 sorties de la fenêtre ou tentatives de raccourci."
                 "\n\nVos réponses ont été soumises et seront corrigées normalement : vous ne perdez pas votre "
                 "travail.\n\nLa session est signalée pour vérification par un surveillant, qui examinera les "
                 "éléments enregistrés. Aucune conclusion n'est tirée automatiquement.")
                  .arg(count),
              ConfirmDialog::Warning, tr("OK"), QString(), false);
    showDoneWhenSafe();
}

QString ExamView::endedText() const
{
    return tr("%1 a mis fin à votre examen à %2.\n\nLes réponses que vous aviez données jusque-là ont été "
              "remises comme copie finale.")
        .arg(m_endedBy, m_endedAt);
}

// Saves the supervisor's name and the local time as HH:mm. endedText uses them both now and later
// in onAnswersSubmitted, which keeps this page whatever the hand-in result.
void ExamView::onExamEndedBySupervisor(const QString& supervisor)
{
    stopMedia();
    stopRecheck();
    m_supervisorNotice->clear();
    m_endedBy = supervisor;
    m_endedAt = QTime::currentTime().toString(QStringLiteral("HH:mm"));
    m_endTitle->setText(tr("Examen arrêté par le surveillant"));
    m_endText->setText(endedText());
    // While the hand-in is Awaiting, the end page waits for onAnswersSubmitted. In every other
    // state it is shown now.
    switch (m_controller->submission()) {
    case ExamController::Submission::Awaiting:
        // The answer to the hand-in brings the page.
        break;
    default:
        showDone();
        break;
    }
}

// --------------------------------------------------------------- end page

void ExamView::buildEndPage()
{
    // The end page starts with the "sent" text, and the close button leads to leaveEndPage. The
    // title and text are rewritten by the supervisor and submission paths.
    m_endPage = new QWidget(this);
    QVBoxLayout* column = examlayout::centredColumn(m_endPage, 520, QMargins(32, 32, 32, 32));
    column->setSpacing(12);
    QWidget* inner = column->parentWidget();
    column->addStretch(2);
    auto* icon = new QLabel(inner);
    icon->setObjectName(QStringLiteral("StatusIcon"));
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(UiStyleManager::instance().glyphPixmap(QStringLiteral("check"), QStringLiteral("success"), 28));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    m_endTitle = new QLabel(tr("Examen terminé"), inner);
    m_endTitle->setProperty("role", QStringLiteral("h1"));
    m_endTitle->setAlignment(Qt::AlignCenter);
    column->addWidget(m_endTitle);
    m_endText = new QLabel(sentText(), inner);
    m_endText->setProperty("role", QStringLiteral("muted"));
    m_endText->setWordWrap(true);
    m_endText->setAlignment(Qt::AlignCenter);
    column->addWidget(m_endText);
    // The starting text says 10 seconds, which matches the value that showDone sets in
    // m_countdown.
    m_countdownLabel = new QLabel(tr("Retour automatique dans 10 secondes…"), inner);
    m_countdownLabel->setProperty("role", QStringLiteral("caption"));
    m_countdownLabel->setAlignment(Qt::AlignCenter);
    // Counted down every second on screen, named once for screen readers.
    m_countdownLabel->setAccessibleName(tr("Retour automatique au tableau de bord dans quelques secondes"));
    column->addWidget(m_countdownLabel);
    column->addSpacing(12);
    m_closeButton = new QPushButton(tr("Fermer"), inner);
    m_closeButton->setProperty("qstyle", QStringLiteral("primary"));
    m_closeButton->setProperty("qsize", QStringLiteral("lg"));
    m_closeButton->setMinimumWidth(160);
    column->addWidget(m_closeButton, 0, Qt::AlignHCenter);
    column->addStretch(3);
    connect(m_closeButton, &QPushButton::clicked, this, &ExamView::leaveEndPage);
}

void ExamView::showDone()
{
    // A dialog of this view is still open (its own event loop delivered the
    // answer): the end page, and its countdown, wait until it is closed.
    if (m_openDialogs > 0) {
        // The flag records that the end page is still owed once the open dialog closes.
        m_donePending = true;
        return;
    }
    m_donePending = false;
    stopMedia();
    m_photoNotice->hide();
    m_mainStack->setCurrentWidget(m_endPage);
    // Each one-second tick lowers the count: the label shows 10, then 9, and so on. On the tenth
    // tick the count reaches 0 and leaveEndPage runs, about ten seconds after showDone.
    m_countdown = 10;
    m_countdownLabel->setText(QStringLiteral("Retour automatique dans %1 secondes...").arg(m_countdown));
    // The timer is created on the first call and reused after that. start restarts it, so showing
    // the page again begins a fresh countdown.
    if (!m_countdownTimer) {
        m_countdownTimer = new QTimer(this);
        m_countdownTimer->setInterval(1000);
        connect(m_countdownTimer, &QTimer::timeout, this, &ExamView::onCountdownTick);
    }
    m_countdownTimer->start(1000);
    // The focus lands on the only action, which reads out how the exam ended.
    accessibletext::describe(m_closeButton, tr("Fermer"),
                             m_endTitle->text() + QStringLiteral(". ") + m_endText->text());
    m_closeButton->setFocus(Qt::OtherFocusReason);
}

void ExamView::onCountdownTick()
{
    --m_countdown;
    if (m_countdown <= 0) {
        leaveEndPage();
        return;
    }
    m_countdownLabel->setText(QStringLiteral("Retour automatique dans %1 secondes...").arg(m_countdown));
}

void ExamView::leaveEndPage()
{
    // The timer is stopped first, whether the call came from the button or from the last tick, so
    // no more ticks arrive.
    if (m_countdownTimer)
        m_countdownTimer->stop();
    // Once per attempt, and only from the end page on screen.
    if (m_finishedEmitted || m_mainStack->currentWidget() != m_endPage)
        return;
    // The flag is set before the emit, so a call made while the signal is being handled cannot
    // emit it a second time.
    m_finishedEmitted = true;
    emit examFinished();
}
