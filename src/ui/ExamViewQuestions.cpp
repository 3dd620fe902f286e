// The exam page while an attempt runs: one question at a time with its
// options and media, the answers kept in step with the controller, the
// countdown and the photo notice.
#include "ui/ExamView.h"
#include "ui/ExamViewLayout.h"

#include "core/JsonLogger.h"
#include "exam/ExamController.h"
#include "exam/QuestionSet.h"
#include "net/NetworkManager.h"
#include "ui/SupervisorNotice.h"
#include "ui/kit/AccessibleText.h"
#include "ui/kit/ConfirmDialog.h"

#include <QAccessible>
#include <QAudioOutput>
#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace {

// Component tag passed to every JsonLogger call in this file, so all of its log lines group under
// "ui".
const QString kComp = QStringLiteral("ui");
// A stalled server leaves the placeholder, not "Chargement du média…" forever.
constexpr int kMediaTimeoutMs = 30000;

// "Lire" alone does not say what plays: assistive technology hears the media
// it starts or pauses. The visible text stays short.
void setPlayButton(QPushButton* button, const QString& mediaType, bool playing)
{
    // Any type other than "video" gets the recording wording, including the empty type that
    // displayMedia passes when it resets the button. For example, ("audio", true) gives the text
    // "Pause" and the name "Mettre l'enregistrement en pause".
    const bool video = mediaType == QLatin1String("video");
    button->setText(playing ? ExamView::tr("Pause") : ExamView::tr("Lire"));
    if (playing)
        button->setAccessibleName(video ? ExamView::tr("Mettre la vidéo en pause")
                                        : ExamView::tr("Mettre l'enregistrement en pause"));
    else
        button->setAccessibleName(video ? ExamView::tr("Lire la vidéo") : ExamView::tr("Lire l'enregistrement"));
}

// A whole option row answers a click, not only its small button.
class OptionRow : public QFrame {
public:
    // The button is held through a QPointer, so once the button is destroyed the pointer reads
    // null and the check below skips the click.
    OptionRow(QAbstractButton* button, QWidget* parent) : QFrame(parent), m_button(button) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Only a left-button release that is still inside the row counts, so pressing, dragging
        // out and releasing does nothing. click() emits clicked and toggles the button, which
        // reaches onOptionSelected or onMultipleToggled just as a direct click would.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_button)
            m_button->click();
        // The base handler still runs, so QFrame's default release handling is kept after the
        // click.
        QFrame::mouseReleaseEvent(event);
    }

private:
    QPointer<QAbstractButton> m_button;
};

// Style sheet rules that select on dynamic properties ("checked", "tone") are matched at polish
// time. After setProperty, the widget must be unpolished and polished again for its look to
// follow.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

// The page stacks a header (title, timer, progress), the supervisor notice row, the inner stack
// and the footer. The question scroll area goes into the inner stack before buildReviewPage runs,
// so it is the stack's first page.
void ExamView::buildExamPage()
{
    m_examPage = new QWidget(this);
    // Zero margins and spacing let the header and footer frames run edge to edge.
    auto* page = new QVBoxLayout(m_examPage);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto* header = new QFrame(m_examPage);
    header->setObjectName(QStringLiteral("ExamHeader"));
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(0);
    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(28, 12, 28, 12);
    m_titleLabel = new QLabel(tr("Examen en cours"), header);
    m_titleLabel->setProperty("role", QStringLiteral("h3"));
    m_titleLabel->setTextFormat(Qt::PlainText);
    headerRow->addWidget(m_titleLabel);
    headerRow->addStretch();
    // Starts in the same "hh:mm:ss" form that timerText produces, until the first
    // updateTimerDisplay call.
    m_timerLabel = new QLabel(QStringLiteral("00:00:00"), header);
    m_timerLabel->setObjectName(QStringLiteral("Timer"));
    m_timerLabel->setToolTip(tr("Temps restant"));
    // A fixed name: the label's text changes every second and would be read every second.
    m_timerLabel->setAccessibleName(tr("Temps restant"));
    headerRow->addWidget(m_timerLabel, 0, Qt::AlignVCenter);
    headerLayout->addLayout(headerRow);
    m_headerProgress = new QProgressBar(header);
    // A placeholder range; displayQuestions resets it to 0..question count once the questions
    // arrive.
    m_headerProgress->setRange(0, 100);
    m_headerProgress->setValue(0);
    m_headerProgress->setTextVisible(false);
    headerLayout->addWidget(m_headerProgress);
    page->addWidget(header);

    auto* noticeRow = new QHBoxLayout;
    noticeRow->setContentsMargins(28, 10, 28, 0);
    m_supervisorNotice = new SupervisorNotice(m_examPage);
    noticeRow->addWidget(m_supervisorNotice);
    page->addLayout(noticeRow);

    m_innerStack = new QStackedWidget(m_examPage);
    page->addWidget(m_innerStack, 1);

    m_footer = new QFrame(m_examPage);
    m_footer->setObjectName(QStringLiteral("ExamFooter"));
    auto* footerLayout = new QHBoxLayout(m_footer);
    footerLayout->setContentsMargins(28, 12, 28, 12);
    footerLayout->setSpacing(8);
    m_previousButton = new QPushButton(tr("Précédente"), m_footer);
    m_previousButton->setProperty("qsize", QStringLiteral("lg"));
    footerLayout->addWidget(m_previousButton);
    footerLayout->addStretch();
    m_reviewButton = new QPushButton(tr("Récapitulatif"), m_footer);
    m_reviewButton->setProperty("qstyle", QStringLiteral("ghost"));
    m_reviewButton->setProperty("qsize", QStringLiteral("lg"));
    m_reviewButton->setToolTip(tr("Voir toutes les questions et terminer l'examen"));
    footerLayout->addWidget(m_reviewButton);
    m_nextButton = new QPushButton(tr("Suivante"), m_footer);
    m_nextButton->setProperty("qstyle", QStringLiteral("primary"));
    m_nextButton->setProperty("qsize", QStringLiteral("lg"));
    m_nextButton->setMinimumWidth(140);
    footerLayout->addWidget(m_nextButton);
    page->addWidget(m_footer);

    m_questionScroll = new QScrollArea(m_innerStack);
    m_questionScroll->setAccessibleName(tr("Question"));
    QFrame* card = examlayout::scrollingCard(m_questionScroll);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(28, 24, 28, 28);
    cardLayout->setSpacing(12);

    // Sits at the top of the card and stays hidden until onPhotoTaken shows it.
    m_photoNotice = new QLabel(tr("Photo de surveillance prise"), card);
    m_photoNotice->setObjectName(QStringLiteral("PhotoNotif"));
    m_photoNotice->setAlignment(Qt::AlignCenter);
    m_photoNotice->hide();
    cardLayout->addWidget(m_photoNotice);
    // Single-shot and restarted by each photo, so the notice fades 3 s after the latest photo, not
    // after the first.
    m_photoNoticeTimer = new QTimer(this);
    m_photoNoticeTimer->setSingleShot(true);
    connect(m_photoNoticeTimer, &QTimer::timeout, this, &ExamView::hidePhotoNotice);

    // Placeholder text; displayQuestion replaces both the text and the accessible name.
    m_questionNumberLabel = new QLabel(tr("QUESTION 1 / 10"), card);
    m_questionNumberLabel->setProperty("role", QStringLiteral("overline"));
    cardLayout->addWidget(m_questionNumberLabel);
    m_questionTextLabel = new QLabel(card);
    m_questionTextLabel->setWordWrap(true);
    // Plain text, so the server's question text is shown literally and never read as rich text.
    m_questionTextLabel->setTextFormat(Qt::PlainText);
    m_questionTextLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_questionTextLabel->setProperty("role", QStringLiteral("questionText"));
    cardLayout->addWidget(m_questionTextLabel);

    // Hidden until a question brings a media URL; displayMedia shows and hides it.
    m_mediaFrame = new QFrame(card);
    m_mediaFrame->setObjectName(QStringLiteral("ExamMediaFrame"));
    m_mediaFrame->hide();
    m_mediaLayout = new QVBoxLayout(m_mediaFrame);
    m_mediaLayout->setContentsMargins(10, 10, 10, 10);
    m_mediaLayout->setSpacing(8);
    m_imageLabel = new QLabel(m_mediaFrame);
    m_imageLabel->setObjectName(QStringLiteral("ExamMediaImage"));
    m_imageLabel->setAlignment(Qt::AlignCenter);
    m_imageLabel->setWordWrap(true);
    m_mediaLayout->addWidget(m_imageLabel);
    m_videoWidget = new QVideoWidget(m_mediaFrame);
    m_videoWidget->setMinimumHeight(260);
    m_videoWidget->setAccessibleName(tr("Vidéo de la question"));
    m_videoWidget->hide();
    m_mediaLayout->addWidget(m_videoWidget);
    m_playButton = new QPushButton(tr("Lire"), m_mediaFrame);
    m_playButton->setObjectName(QStringLiteral("MediaPlayBtn"));
    m_playButton->setProperty("qstyle", QStringLiteral("primary"));
    m_playButton->setCursor(Qt::PointingHandCursor);
    m_playButton->hide();
    m_mediaLayout->addWidget(m_playButton, 0, Qt::AlignHCenter);
    cardLayout->addWidget(m_mediaFrame);
    cardLayout->addSpacing(6);

    m_answerCaptionLabel = new QLabel(card);
    m_answerCaptionLabel->setProperty("role", QStringLiteral("caption"));
    cardLayout->addWidget(m_answerCaptionLabel);
    m_optionsContainer = new QWidget(card);
    m_optionsLayout = new QVBoxLayout(m_optionsContainer);
    m_optionsLayout->setContentsMargins(0, 0, 0, 0);
    m_optionsLayout->setSpacing(8);
    cardLayout->addWidget(m_optionsContainer);
    m_innerStack->addWidget(m_questionScroll);

    buildReviewPage();

    // Created after the widgets because the player is given m_videoWidget as its video output. The
    // player and its audio output are children of the view, so they live as long as it does.
    m_mediaPlayer = new QMediaPlayer(this);
    m_audioOutput = new QAudioOutput(this);
    m_mediaPlayer->setAudioOutput(m_audioOutput);
    m_mediaPlayer->setVideoOutput(m_videoWidget);

    // Next goes through the controller and may fall through to the review. The review button opens
    // the review directly.
    connect(m_nextButton, &QPushButton::clicked, this, &ExamView::onNextQuestionClicked);
    connect(m_previousButton, &QPushButton::clicked, this, &ExamView::onPreviousQuestionClicked);
    connect(m_reviewButton, &QPushButton::clicked, this, &ExamView::showReview);
    connect(m_playButton, &QPushButton::clicked, this, &ExamView::onPlayClicked);
}

// -------------------------------------------------------------- questions

void ExamView::displayQuestions(const QJsonArray& questions)
{
    // The count is logged before any check, so an empty array also leaves a trace here.
    JsonLogger::debug(kComp, QStringLiteral("questions_received"), {{QStringLiteral("count"), int(questions.size())}});
    // The controller's array, exactly: its answer indexes refer to it, so
    // filtering it again here would put answers on the wrong questions. A
    // question without text or options is shown with placeholders.
    m_questions = questions;
    // Every answer starts at -1, meaning unanswered. For example, three questions give [-1, -1,
    // -1].
    m_answers = QList<int>(questions.size(), -1);
    m_multipleFlags.clear();
    // One flag per question index. Only type "multiple" gives checkboxes; any other or missing
    // type gives single-choice radio buttons.
    for (const QJsonValue& q : questions)
        m_multipleFlags << (q.toObject().value(QStringLiteral("type")).toString() == QLatin1String("multiple"));
    // With no questions, the error dialog runs and the progress bar and number label keep their
    // previous state.
    if (m_questions.isEmpty()) {
        JsonLogger::warn(kComp, QStringLiteral("no_questions_received"));
        runDialog(QStringLiteral("Erreur"), QStringLiteral("Aucune question n'a été reçue pour cet examen."),
                  ConfirmDialog::Danger, tr("OK"), QString(), true);
        return;
    }
    // The range is 0..n, and displayQuestion sets the value to index + 1. With 4 questions, the
    // third shows 3 of 4 and the last fills the bar.
    m_headerProgress->setRange(0, int(m_questions.size()));
    m_headerProgress->setValue(0);
    m_questionNumberLabel->setText(tr("QUESTION 1 / %1").arg(m_questions.size()));
    // Questions are drawn now only if the exam page is on top; otherwise they wait in m_questions.
    if (m_mainStack->currentWidget() == m_examPage)
        displayQuestion(0);
    JsonLogger::debug(kComp, QStringLiteral("questions_ready_to_start"));
}

void ExamView::displayQuestion(int index)
{
    const int n = int(m_questions.size());
    // An out-of-range index is logged and ignored, leaving the previous question on screen.
    if (index < 0 || index >= n) {
        JsonLogger::warn(kComp, QStringLiteral("invalid_question_index"),
                         {{QStringLiteral("index"), index}, {QStringLiteral("total"), n}});
        return;
    }
    JsonLogger::debug(kComp, QStringLiteral("display_question"),
                      {{QStringLiteral("index"), index + 1}, {QStringLiteral("total"), n}});
    const QJsonObject question = m_questions.at(index).toObject();
    QString text = question.value(QStringLiteral("question_text")).toString();
    if (text.isEmpty()) {
        JsonLogger::warn(kComp, QStringLiteral("empty_question_text"), {{QStringLiteral("index"), index}});
        // For example, an empty text at index 2 becomes "Question 3 (texte non disponible)".
        text = QStringLiteral("Question ") + QString::number(index + 1) + QStringLiteral(" (texte non disponible)");
    }
    m_questionTextLabel->setText(text);
    accessibletext::describe(m_questionTextLabel, text);
    m_questionNumberLabel->setText(tr("QUESTION %1 / %2").arg(index + 1).arg(n));
    m_questionNumberLabel->setAccessibleName(tr("Question %1 sur %2").arg(index + 1).arg(n));
    m_headerProgress->setValue(index + 1);
    // Media are handled before the options are rebuilt; displayMedia keeps them untouched when the
    // URL is unchanged.
    displayMedia(question);

    // Each option row is deleted with its button, since the buttons are reparented into their
    // rows. The "no answer" label goes the same way. The layout items are freed too.
    while (QLayoutItem* item = m_optionsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The list held the buttons just deleted, so it is cleared before any new one is added.
    m_optionButtons.clear();
    // The previous group is dropped. A new one is made below only for single-choice questions, so
    // it stays null for multiple ones, and showStoredAnswer relies on that.
    delete m_buttonGroup;
    m_buttonGroup = nullptr;

    // The controller's stored value is the source of truth. It is mirrored into m_answers, which
    // displayQuestions sized to the same n, so index is valid here.
    const int saved = m_controller->answerAt(index);
    m_answers[index] = saved;
    const QJsonArray options = question.value(QStringLiteral("answers")).toArray();
    JsonLogger::debug(kComp, QStringLiteral("answer_count"),
                      {{QStringLiteral("index"), index}, {QStringLiteral("answers"), int(options.size())}});
    // value() returns false for an index past the list, which falls back to single choice.
    const bool multiple = m_multipleFlags.value(index);
    if (options.isEmpty()) {
        JsonLogger::warn(kComp, QStringLiteral("no_answers_for_question"), {{QStringLiteral("index"), index}});
        m_answerCaptionLabel->clear();
        auto* none = new QLabel(tr("Aucune réponse disponible pour cette question."), m_optionsContainer);
        none->setProperty("role", QStringLiteral("error"));
        m_optionsLayout->addWidget(none);
    } else {
        m_answerCaptionLabel->setText(multiple ? tr("Plusieurs réponses possibles") : tr("Une seule réponse"));
        if (!multiple) {
            m_buttonGroup = new QButtonGroup(this);
            m_buttonGroup->setExclusive(true);
        }
        for (int j = 0; j < options.size(); ++j) {
            QString optionText = options.at(j).toObject().value(QStringLiteral("text")).toString();
            if (optionText.isEmpty())
                optionText = tr("Option %1 (texte non disponible)").arg(j + 1);
            QAbstractButton* button = nullptr;
            if (multiple) {
                auto* box = new QCheckBox(this);
                // Bit j of the saved mask marks option j as chosen. For example, saved = 5 (binary
                // 101) ticks options 0 and 2. An unanswered -1 ticks nothing, and options at or
                // beyond QuestionSet::kMaxMaskOptions are never ticked.
                box->setChecked(saved > 0 && j < QuestionSet::kMaxMaskOptions && (saved & (1 << j)) != 0);
                // The lambda captures the question index this box belongs to, not the controller's
                // current index at click time.
                connect(box, &QCheckBox::toggled, this,
                        [this, index, j](bool checked) { onMultipleToggled(index, j, checked); });
                button = box;
            } else {
                auto* radio = new QRadioButton(this);
                // The group id is the option index. A saved value of -1 leaves every radio
                // unchecked.
                m_buttonGroup->addButton(radio, j);
                radio->setChecked(j == saved);
                // clicked, not toggled: programmatic setChecked (here and in showStoredAnswer)
                // never saves an answer; only user clicks and OptionRow's click() do.
                connect(radio, &QRadioButton::clicked, this, [this, j]() { onOptionSelected(j); });
                button = radio;
            }
            auto* row = new OptionRow(button, m_optionsContainer);
            row->setObjectName(QStringLiteral("OptionRow"));
            row->setCursor(Qt::PointingHandCursor);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(14, 11, 14, 11);
            layout->setSpacing(12);
            // Reparented into the row, so the row's deletion frees the button and parentWidget()
            // returns this row.
            button->setParent(row);
            button->setText(QString());
            // The text sits in a label beside the button: the button carries it for screen readers.
            accessibletext::describe(button, optionText);
            button->setCursor(Qt::PointingHandCursor);
            layout->addWidget(button, 0, Qt::AlignTop);
            auto* label = new QLabel(optionText, row);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            layout->addWidget(label, 1);
            // The row's "checked" property drives its style. The lambda keeps it in step with the
            // button, and uses the row as context so the connection dies with the row.
            row->setProperty("checked", button->isChecked());
            connect(button, &QAbstractButton::toggled, row, [row](bool checked) {
                row->setProperty("checked", checked);
                repolish(row);
            });
            m_optionsLayout->addWidget(row);
            m_optionButtons << button;
        }
    }

    // Previous is enabled only past the first question. On the last question, Next reads
    // "Récapitulatif" and the separate review button is hidden as redundant.
    m_previousButton->setEnabled(index > 0);
    m_nextButton->setEnabled(true);
    const bool last = index + 1 == n;
    m_nextButton->setText(last ? tr("Récapitulatif") : tr("Suivante"));
    m_reviewButton->setVisible(!last);
    JsonLogger::debug(kComp, QStringLiteral("question_displayed"), {{QStringLiteral("index"), index + 1}});
}

void ExamView::onOptionSelected(int optionIndex)
{
    // The question comes from the controller, not from the lambda, so the answer goes to whatever
    // question the controller has current.
    const int q = m_controller->currentQuestionIndex();
    JsonLogger::debug(kComp, QStringLiteral("save_answer"),
                      {{QStringLiteral("question"), q}, {QStringLiteral("option"), optionIndex}});
    // The answer is handed to the controller before the bounds check. That check only guards the
    // m_answers index used by showStoredAnswer.
    m_controller->setAnswer(q, optionIndex);
    if (q < 0 || q >= m_answers.size()) {
        JsonLogger::error(kComp, QStringLiteral("invalid_question_index_on_save"), {{QStringLiteral("question"), q}});
        return;
    }
    showStoredAnswer(q);
}

void ExamView::onMultipleToggled(int question, int option, bool checked)
{
    // An unanswered -1 becomes an empty mask. For example, from -1, ticking option 1 stores 0 | 2
    // = 2, and unticking it stores 0, not -1.
    int mask = std::max(0, m_controller->answerAt(question));
    const int bit = 1 << option;
    mask = checked ? (mask | bit) : (mask & ~bit);
    m_controller->setAnswer(question, mask);
    if (question >= 0 && question < m_answers.size())
        showStoredAnswer(question);
}

void ExamView::showStoredAnswer(int question)
{
    // What the controller holds is what will be submitted: a choice it
    // refused (after the hand-in, out of range) must not stay ticked here.
    const int stored = m_controller->answerAt(question);
    // m_answers is updated for any question, but the buttons are redrawn only below, for the
    // current one, since m_optionButtons belongs to it.
    m_answers[question] = stored;
    JsonLogger::debug(kComp, QStringLiteral("answer_saved"),
                      {{QStringLiteral("question"), question}, {QStringLiteral("value"), stored}});
    if (question != m_controller->currentQuestionIndex())
        return;
    const bool multiple = m_multipleFlags.value(question);
    for (int j = 0; j < m_optionButtons.size(); ++j) {
        QAbstractButton* button = m_optionButtons.at(j);
        // For a multiple question the option's bit decides; for a single one, equality with the
        // stored index does. For example, a single-choice value of 2 leaves only the third button
        // on.
        const bool on = multiple ? stored > 0 && (stored & (1 << j)) != 0 : j == stored;
        if (button->isChecked() == on)
            continue;
        // Blocking keeps setChecked from firing toggled, which would call onMultipleToggled and
        // write the answer again. It also silences the row's own toggled lambda, hence the manual
        // property update and repolish below.
        const QSignalBlocker block(button);
        // An exclusive group refuses to uncheck its only checked button.
        if (m_buttonGroup && !on)
            m_buttonGroup->setExclusive(false);
        button->setChecked(on);
        if (m_buttonGroup)
            m_buttonGroup->setExclusive(true);
        button->parentWidget()->setProperty("checked", on);
        repolish(button->parentWidget());
    }
}

// When the controller refuses to move further (the last question), Next leads to the review.
void ExamView::onNextQuestionClicked()
{
    if (!m_controller->nextQuestion())
        showReview();
}

void ExamView::onPreviousQuestionClicked()
{
    m_controller->previousQuestion();
}

// ------------------------------------------------------------------ media

void ExamView::stopMedia()
{
    // The URL is cleared first, so a later displayMedia with the same address loads it again
    // instead of skipping.
    m_mediaUrl.clear();
    if (m_pendingMediaReply) {
        // The pending pointer is nulled before abort(). The finished signal that the abort emits
        // then reaches onMediaReplyFinished as a stale reply, which only schedules its deletion.
        QNetworkReply* reply = m_pendingMediaReply;
        m_pendingMediaReply = nullptr;
        reply->abort();
    }
    if (m_mediaPlayer) {
        // The player is stopped and its source emptied before the buffer it reads from is
        // released.
        m_mediaPlayer->stop();
        m_mediaPlayer->setSource(QUrl());
    }
    if (m_mediaBuffer) {
        m_mediaBuffer->deleteLater();
        m_mediaBuffer = nullptr;
    }
}

void ExamView::displayMedia(const QJsonObject& question)
{
    const QJsonObject media = question.value(QStringLiteral("media")).toObject();
    // Trimmed, so surrounding spaces neither defeat the same-URL check below nor reach the
    // request.
    const QString url = media.value(QStringLiteral("url")).toString().trimmed();
    // The same question shown again (the start shows the first question and
    // announces it too): its media stay as they are, loaded or loading.
    if (!url.isEmpty() && url == m_mediaUrl)
        return;
    // Every path past this point resets the frame, button, video and label. That undoes whatever
    // the previous media, or a picture's no-wrap and minimum height, left behind.
    stopMedia();
    m_mediaUrl = url;
    m_playButton->hide();
    m_playButton->setEnabled(true);
    setPlayButton(m_playButton, QString(), false);
    m_videoWidget->hide();
    m_imageLabel->clear();
    // A placeholder text names itself; only a picture gets a name of its own.
    m_imageLabel->setAccessibleName(QString());
    m_imageLabel->setWordWrap(true);
    m_imageLabel->setMinimumHeight(0);
    m_imageLabel->hide();
    m_mediaFrame->hide();

    const QString type = media.value(QStringLiteral("type")).toString().toLower();
    // A question without a URL leaves the media frame hidden.
    if (url.isEmpty())
        return;
    m_mediaFrame->show();

    // Fetched by the exam API's client, under its origin and TLS rules; an
    // address outside them is never requested.
    const QUrl address(url, QUrl::StrictMode);
    // "noServer" is the reason logged when no network manager is set or it no longer exists.
    // Otherwise fetchMedia may write its own reason through the pointer.
    QString refusal = QStringLiteral("noServer");
    QNetworkReply* reply =
        m_networkManager ? m_networkManager->fetchMedia(address, kMediaTimeoutMs, &refusal) : nullptr;
    if (!reply) {
        showMediaUnavailable(refusal);
        return;
    }

    // Only "video" and "audio" are played; any other type, empty included, is treated as an image.
    const bool playable = type == QLatin1String("video") || type == QLatin1String("audio");
    m_pendingMediaType = playable ? type : QStringLiteral("image");
    if (playable) {
        // Only video shows the video widget; audio shows just the button.
        m_videoWidget->setVisible(type == QLatin1String("video"));
        // Fetched like images, under the same rules and size cap; the player
        // gets the bytes, never the address.
        m_playButton->setText(tr("Chargement du média…"));
        m_playButton->setAccessibleName(QString());
        m_playButton->setEnabled(false);
        m_playButton->show();
        JsonLogger::debug(kComp, QStringLiteral("media_attached"), {{QStringLiteral("type"), type}});
    } else {
        m_imageLabel->setText(tr("Chargement du média…"));
        m_imageLabel->show();
    }
    m_pendingMediaReply = reply;
    // The cap is 32 MiB for playable media and 5 MiB for images.
    const qint64 cap = playable ? kMaxPlayableBytes : kMaxImageBytes;
    // The check runs on each progress step with the reply as context. A declared size over the cap
    // aborts at once: an image with a 6 MiB Content-Length stops at the first step. When the size
    // is undeclared (total -1), the count of received bytes decides.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, cap](qint64 received, qint64 total) {
        if (received > cap || total > cap) {
            // The mark lets onMediaReplyFinished tell a size abort apart from other errors.
            reply->setProperty("veltraTooLarge", true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply]() { onMediaReplyFinished(reply); });
}

// The pixmap is cleared before the text is set, and wrapping returns for the placeholder text.
void ExamView::showMediaUnavailable(const QString& reason)
{
    JsonLogger::warn(kComp, QStringLiteral("media_load_failed"), {{QStringLiteral("err"), reason}});
    m_playButton->hide();
    m_videoWidget->hide();
    m_imageLabel->setPixmap(QPixmap());
    m_imageLabel->setWordWrap(true);
    m_imageLabel->setMinimumHeight(0);
    m_imageLabel->setText(tr("⚠  Média indisponible"));
    m_imageLabel->show();
}

void ExamView::onMediaReplyFinished(QNetworkReply* reply)
{
    // Deletion is scheduled first, so the reply is freed on every return path below.
    reply->deleteLater();
    // A newer question (or the end of the attempt) replaced this download.
    if (reply != m_pendingMediaReply)
        return;
    m_pendingMediaReply = nullptr;
    // Reads 0 when the reply carries no HTTP status, which the 2xx check below rejects.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // m_pendingMediaType still belongs to this reply, since stale replies have already returned.
    const qint64 cap = m_pendingMediaType == QLatin1String("image") ? kMaxImageBytes : kMaxPlayableBytes;
    // Size is tested before the error because a cap abort also sets an error, which would
    // otherwise be logged as a plain cancellation. bytesAvailable catches a body past the cap that
    // arrived without a progress step crossing it.
    if (reply->property("veltraTooLarge").toBool() || reply->bytesAvailable() > cap) {
        showMediaUnavailable(QStringLiteral("tooLarge"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        showMediaUnavailable(reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                      : QStringLiteral("HTTP %1").arg(status));
        return;
    }
    const QByteArray body = reply->readAll();
    if (m_pendingMediaType == QLatin1String("image")) {
        QPixmap pixmap;
        // Bytes that do not decode as an image replace the loading text with "Image illisible",
        // and the label keeps wrapping.
        if (!pixmap.loadFromData(body)) {
            JsonLogger::warn(kComp, QStringLiteral("media_load_failed"),
                             {{QStringLiteral("err"), QStringLiteral("undecodable")}});
            m_imageLabel->setText(tr("⚠  Image illisible"));
            return;
        }
        // Wide pictures are scaled down with their aspect kept. For example, 1520×1000 becomes
        // 760×500.
        if (pixmap.width() > 760)
            pixmap = pixmap.scaledToWidth(760, Qt::SmoothTransformation);
        // A word-wrapping label asks its layout for a height by width, which a
        // picture does not give: wrapping is for the placeholder texts only.
        m_imageLabel->setWordWrap(false);
        m_imageLabel->setText(QString());
        m_imageLabel->setPixmap(pixmap);
        // The minimum height makes the layout reserve the picture's full height now that
        // height-for-width no longer applies.
        m_imageLabel->setMinimumHeight(pixmap.height());
        // The server sends no text for its pictures: at least say that the
        // question has one and where it belongs.
        m_imageLabel->setAccessibleName(tr("Image jointe à la question"));
        return;
    }
    // The buffer is owned by the view and released in stopMedia. The player reads the downloaded
    // bytes from it, with the reply's URL passed along as the source name.
    m_mediaBuffer = new QBuffer(this);
    m_mediaBuffer->setData(body);
    m_mediaBuffer->open(QIODevice::ReadOnly);
    m_mediaPlayer->setSourceDevice(m_mediaBuffer, reply->url());
    // The bytes are ready: the button reads "Lire", carries the right media name and is enabled.
    setPlayButton(m_playButton, m_pendingMediaType, false);
    m_playButton->setEnabled(true);
}

void ExamView::onPlayClicked()
{
    // The button toggles on the player's actual state, so a click after playback has stopped
    // starts it again.
    if (m_mediaPlayer->playbackState() == QMediaPlayer::PlayingState) {
        m_mediaPlayer->pause();
        setPlayButton(m_playButton, m_pendingMediaType, false);
    } else {
        m_mediaPlayer->play();
        setPlayButton(m_playButton, m_pendingMediaType, true);
    }
}

// ------------------------------------------------------- timer and notice

QString ExamView::timerText(int s)
{
    // Negative counts are clamped to zero. For example, 3725 s gives "01:02:05". The width of 2 is
    // a minimum, so 360000 s gives "100:00:00".
    s = std::max(0, s);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg((s % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString ExamView::timerAnnouncement(int s)
{
    // The announcement follows timerTone, so its thresholds live in one place. For example, 250 s
    // gives the danger text with "(00:04:10)".
    const QString tone = timerTone(s);
    if (tone == QLatin1String("danger"))
        return tr("Attention : moins de 5 minutes restantes (%1)").arg(timerText(s));
    if (tone == QLatin1String("warning"))
        return tr("Moins de 10 minutes restantes (%1)").arg(timerText(s));
    return QString();
}

QString ExamView::timerTone(int s)
{
    // 299 s and below, zero and negatives included, is danger; 300 to 599 s is warning; 600 s and
    // above has no tone.
    if (s <= 299)
        return QStringLiteral("danger");
    if (s <= 599)
        return QStringLiteral("warning");
    return QString();
}

void ExamView::updateTimerDisplay(int remainingSeconds)
{
    m_timerLabel->setText(timerText(remainingSeconds));
    const QString tone = timerTone(remainingSeconds);
    // Re-polished and announced on a change of tone only, not on every tick.
    if (m_timerLabel->property("tone").toString() != tone) {
        m_timerLabel->setProperty("tone", tone);
        repolish(m_timerLabel);
        m_timerLabel->setAccessibleDescription(timerAnnouncement(remainingSeconds));
        // An Alert event makes the screen reader speak the new description without the label
        // taking focus.
        QAccessibleEvent alert(m_timerLabel, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
    JsonLogger::debug(kComp, QStringLiteral("timer_tick"), {{QStringLiteral("remainingSeconds"), remainingSeconds}});
}

void ExamView::onTimeLimitChanged(int seconds)
{
    // The limit is only stored here, for timeLimit().
    m_timeLimit = seconds;
    JsonLogger::debug(kComp, QStringLiteral("time_limit_changed"), {{QStringLiteral("seconds"), seconds}});
}

void ExamView::onPhotoTaken(const QImage& photo)
{
    Q_UNUSED(photo)
    auto* effect = new QGraphicsOpacityEffect(m_photoNotice);
    effect->setOpacity(1.0);
    m_photoNotice->setGraphicsEffect(effect);
    m_photoNotice->show();
    // Restarting the single-shot timer pushes the fade to 3 s after this photo.
    m_photoNoticeTimer->start(3000);
}

void ExamView::hidePhotoNotice()
{
    // The fade animation is a child of its effect, so replacing the effect in onPhotoTaken also
    // removes a fade still in progress.
    auto* effect = new QGraphicsOpacityEffect(m_photoNotice);
    m_photoNotice->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(500);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, this, [this]() {
        // A newer photo restarted the notice meanwhile: it stays.
        if (m_photoNoticeTimer->isActive())
            return;
        m_photoNotice->hide();
        // The effect is removed after hiding, so the next show does not start at opacity 0.
        m_photoNotice->setGraphicsEffect(nullptr);
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}
