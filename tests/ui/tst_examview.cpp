// The exam view against the reference server: presence check on fixture
// frames, preparation rules, questions and answers, media, countdown, review,
// finish, the end-of-attempt dialogs and the end page.
#include "ModalDriver.h"

#include "exam/ExamController.h"
#include "exam/ExamTestSupport.h"
#include "FaceFixture.h"
#include "net/NetworkManager.h"
#include "presence/HumanValidationPage.h"
#include "support/LogCapture.h"
#include "support/SecondHost.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"
#include "ui/ExamView.h"
#include "ui/WidgetTestSupport.h"
#include "ui/kit/ConfirmDialog.h"

#include "../net/NetTestSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGridLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QMediaPlayer>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QScrollArea>
#include <QVideoWidget>

#include <memory>

namespace {

// Counts how often the style polishes the countdown label.
class CountingStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    void polish(QWidget* widget) override
    {
        if (widget->objectName() == QLatin1String("Timer"))
            ++timerPolishes;
        QProxyStyle::polish(widget);
    }
    using QProxyStyle::polish;
    int timerPolishes = 0;
};

// Builds one question object for a fault body. Each option gets a 1-based id (option i becomes i +
// 1). The question id is the text length plus the option count, so "Un seul" with X, Y and Z gets
// 7 + 3 = 10. The type is "multiple" or "single", and the media key is added only when a media
// object is given.
QJsonObject question(const QString& text, const QStringList& options, bool multiple = false,
                     const QJsonObject& media = {})
{
    QJsonArray answers;
    for (int i = 0; i < options.size(); ++i)
        answers.append(QJsonObject{{"id", i + 1}, {"text", options.at(i)}});
    QJsonObject q{{"id", text.size() + options.size()},
                  {"question_text", text},
                  {"type", multiple ? "multiple" : "single"},
                  {"answers", answers}};
    if (!media.isEmpty())
        q.insert("media", media);
    return q;
}

// Wraps the questions in the envelope the exam expects: success true, a time limit in minutes (20
// unless given) and the array. It is serialized compactly so it can travel as the "body" string of
// a server fault.
QByteArray questionsBody(const QJsonArray& questions, int minutes = 20)
{
    return QJsonDocument(QJsonObject{{"success", true}, {"time_limit", minutes}, {"questions", questions}})
        .toJson(QJsonDocument::Compact);
}

// Reads the checked state of each option button in the order optionButtons() returns them, so a
// whole question's selection can be compared as one list such as {false, true, false}.
QList<bool> checkedStates(const ExamView& view)
{
    QList<bool> out;
    for (QAbstractButton* b : view.optionButtons())
        out << b->isChecked();
    return out;
}

// Collects the captions of the review grid's tiles whose "answered" property equals the flag,
// walking the grid items in layout order. Each item's widget is cast to a push button to read its
// text.
QStringList tileTexts(const ExamView& view, bool answered)
{
    QStringList out;
    QGridLayout* grid = view.tilesGrid();
    for (int i = 0; i < grid->count(); ++i) {
        QWidget* tile = grid->itemAt(i)->widget();
        if (tile->property("answered").toBool() == answered)
            out << static_cast<QPushButton*>(tile)->text();
    }
    return out;
}

} // namespace

// Each case runs against a reference server started fresh in init() with its own database. The
// view is rebuilt on top of a signed-in network manager and fed the blink fixture written once in
// initTestCase(). Faults armed on the server replace question lists, delay or break requests, and
// ModalDriver answers the confirm dialogs the view opens.
class TestExamView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Theme setup comes first, so every widget built later is styled as in the application.
        QVERIFY(widgettest::initThemedTest());
        // One log capture serves the whole run; init() clears it so has() and count() see only the
        // current case's records.
        m_log = std::make_unique<testenv::LogCapture>();
        QVERIFY(m_dir.isValid());
        // The second host lets media and redirect cases point at another loopback address and then
        // check that no connection ever reached it.
        QVERIFY(m_secondHost.listen());
        // Eyes open, a blink of 200 ms, eyes open again: one counted blink.
        m_blinkPattern = facefixture::writeSequence(
            m_dir.filePath(QStringLiteral("blink")),
            facefixture::blinkFrames(QStringLiteral("oooooooo cccc ") + QString(30, QLatin1Char('o'))));
        // An empty path means the fixture frames could not be written, and every presence check
        // would then fail.
        QVERIFY(!m_blinkPattern.isEmpty());
    }

    // Each case starts from fresh demo data: attempts use up an exam's passages.
    void init()
    {
        m_log->clear();
        // The view is dropped before the network manager because it only holds the raw pointer
        // given by setNetworkManager().
        m_view.reset();
        m_network.reset();
        TestServer::Options options;
        // Each case gets its own database file, e.g. server-1.sqlite for the first case and
        // server-2.sqlite for the next, so passages used up by one attempt never leak into the
        // next case.
        options.dbPath = m_dir.filePath(QStringLiteral("server-%1.sqlite").arg(++m_run));
        // Room for the oversized media answer armed as a fault.
        options.extraArgs = {QStringLiteral("--max-body-bytes"), QStringLiteral("16777216")};
        // On a failed start the server's own output becomes the failure message.
        QVERIFY2(m_server.start(options), m_server.serverOutput().constData());
        m_network = m_managers.make(m_server.apiUrl());
        // The session must exist before the view is built, since every exam request goes through
        // this manager.
        QVERIFY(nettest::signIn(*m_network));
        m_view = makeView();
    }

    void cleanup()
    {
        // Same order as in init(): the view first, then the manager it points to.
        m_view.reset();
        m_network.reset();
    }

    void cleanupTestCase()
    {
        // The last cleanup() has already dropped the view; the manager goes before the server is
        // stopped.
        m_network.reset();
        m_server.stop();
    }

    // Consent given, every check passed: after the blink the attempt starts by
    // itself, without the preparation page; the view leaves photo surveillance
    // to the manual start.
    void presenceThenAutoStart()
    {
        // Consent is given, so the attempt should start by itself once the presence check passes.
        QVERIFY(openAndPassPresence(QStringLiteral("1"), true));
        // The wait is generous because the automatic start also waits for the question list.
        QTRY_COMPARE_WITH_TIMEOUT(m_view->mainStack()->currentWidget(), m_view->examPage(), 15000);
        QVERIFY(m_log->has(QStringLiteral("auto_start_exam")));
        QVERIFY(!m_log->has(QStringLiteral("show_preparation_screen")));
        QVERIFY(m_view->controller()->isRunning());
        QVERIFY(!m_view->controller()->photoSurveillanceEnabled());
        // Exam "1" on the reference server has four questions, and the title was set by
        // openAndPassPresence().
        QCOMPARE(m_view->questionNumberLabel()->text(), QStringLiteral("QUESTION 1 / 4"));
        // Nothing lies before the first question.
        QVERIFY(!m_view->previousButton()->isEnabled());
        QCOMPARE(m_view->titleLabel()->text(), QStringLiteral("Réseaux"));
        finishAndWait();
    }

    // Without consent the candidate lands on the preparation page with the
    // start button off, and the start is refused until consent is given.
    void preparationRules()
    {
        // Without consent the flow must stop on the preparation page instead of starting.
        QVERIFY(openAndPassPresence(QStringLiteral("1"), false));
        QTRY_COMPARE_WITH_TIMEOUT(m_view->mainStack()->currentWidget(), m_view->preparationPage(), 15000);
        QVERIFY(m_log->has(QStringLiteral("show_preparation_screen")));
        QVERIFY(!m_view->startButton()->isEnabled());

        // The re-check passes at once on the fake environment: the button shows "Vérifié", turns
        // off, and the start button turns on.
        m_view->recheckButton()->click();
        QCOMPARE(m_view->recheckButton()->text(), QStringLiteral("Vérifié"));
        QVERIFY(!m_view->recheckButton()->isEnabled());
        QVERIFY(m_view->startButton()->isEnabled());
        // After a while the button offers another check again.
        QTRY_COMPARE_WITH_TIMEOUT(m_view->recheckButton()->text(), QStringLiteral("Revérifier"), 15000);

        QStringList dialogs;
        // The driver answers the one confirm dialog expected here by confirming it, and records
        // its title and message on the way.
        ModalDriver driver;
        driver.expect("ConfirmDialog", [&](QWidget* w) {
            auto* d = static_cast<ConfirmDialog*>(w);
            dialogs << d->windowTitle() + QLatin1Char('|') + d->messageLabel()->text();
            d->confirmButton()->click();
        });
        // The start button is on after the re-check, but consent is still missing, so the click
        // only shows the refusal dialog.
        m_view->startButton()->click();
        QCOMPARE(dialogs, QStringList{"Conditions|Veuillez accepter le disclaimer avant de commencer."});
        // The refusal leaves no start waiting in the controller.
        QVERIFY(!m_view->controller()->isStartPending());
    }

    void checkRows()
    {
        // A passed check with no applications listed, next to a failed check that lists two.
        SecurityCheck passed{QStringLiteral("Processus"), QStringLiteral("Aucun logiciel interdit"), 1, {}, {}};
        SecurityCheck failed{QStringLiteral("Logiciels interdits"), QStringLiteral("Fermez-les"), 2,
                             QStringList{QStringLiteral("OBS Studio (obs64.exe)"), QStringLiteral("<b>Discord</b>")},
                             QStringLiteral("2 applications ouvertes")};
        m_view->showChecks({passed, failed});
        // One row per check.
        QCOMPARE(m_view->checksLayout()->count(), 2);
        QVERIFY(!m_view->startButton()->isEnabled());
        // Any failed check turns the start button off and changes its text to ask for corrections.
        QCOMPARE(m_view->startButton()->text(), QStringLiteral("Corrigez les points ci-dessus"));
        // Row 1 belongs to the failed check, which shows its icon in the danger tone.
        QWidget* row = m_view->checksLayout()->itemAt(1)->widget();
        QCOMPARE(row->findChild<QLabel*>(QStringLiteral("CheckIcon"))->property("tone").toString(),
                 QStringLiteral("danger"));
        QStringList apps;
        for (QLabel* app : row->findChildren<QLabel*>(QStringLiteral("CheckApp")))
            apps << app->text();
        // Each listed application gets a bullet prefix.
        QCOMPARE(apps, (QStringList{QStringLiteral("\u2022  OBS Studio (obs64.exe)"),
                                    QStringLiteral("\u2022  <b>Discord</b>")}));
        // The application names are plain text, so "<b>Discord</b>" is shown with its angle
        // brackets rather than read as bold.
        QCOMPARE(row->findChildren<QLabel*>(QStringLiteral("CheckApp")).last()->textFormat(), Qt::PlainText);

        // With only passed checks the button comes back with its normal text.
        m_view->showChecks({passed});
        QVERIFY(m_view->startButton()->isEnabled());
        QCOMPARE(m_view->startButton()->text(), QStringLiteral("Démarrer l'examen"));
        // An empty check list also leaves the start open.
        m_view->showChecks({});
        QVERIFY(m_view->startButton()->isEnabled());
    }

    // Presence passes before the questions arrived: the automatic start fails,
    // the candidate is told and lands on the preparation page, from where the
    // start works once the questions are there.
    void failedStartOffersTheStartAgain()
    {
        // The first question request is held back 2.5 s, so the presence check passes before the
        // questions arrive.
        QVERIFY(m_server.setFault(QStringLiteral("qcm/1/questions"), {{"count", 1}, {"delayMs", 2500}}));
        QString error;
        ModalDriver driver;
        driver.expect("ConfirmDialog", [&](QWidget* w) {
            auto* d = static_cast<ConfirmDialog*>(w);
            error = d->windowTitle() + QLatin1Char('|') + d->messageLabel()->text();
            d->confirmButton()->click();
        });
        QVERIFY(openAndPassPresence(QStringLiteral("1"), true));
        // done() turns true once the expected dialog has been answered.
        QTRY_VERIFY_WITH_TIMEOUT(driver.done(), 10000);
        QCOMPARE(error, QStringLiteral("Erreur de connexion|Impossible de démarrer l'examen : Les questions de "
                                       "l'examen ne sont pas encore chargées."));
        // After the error the candidate is on the preparation page with a working start button.
        QCOMPARE(m_view->mainStack()->currentWidget(), m_view->preparationPage());
        QVERIFY(m_view->startButton()->isEnabled());
        QCOMPARE(m_view->startButton()->text(), QStringLiteral("Démarrer l'examen"));

        // Waits until the delayed question list has arrived before trying the manual start.
        QTRY_VERIFY_WITH_TIMEOUT(!m_view->questions().isEmpty(), 10000);
        QString confirmation;
        driver.expect("ConfirmDialog", [&](QWidget* w) {
            auto* d = static_cast<ConfirmDialog*>(w);
            confirmation = d->messageLabel()->text();
            d->confirmButton()->click();
        });
        m_view->startButton()->click();
        // The manual start asks for confirmation and quotes the question count.
        QVERIFY(confirmation.startsWith(QStringLiteral("Êtes-vous prêt à commencer l'examen?\nL'examen contient 4 "
                                                       "questions.")));
        QTRY_COMPARE_WITH_TIMEOUT(m_view->mainStack()->currentWidget(), m_view->examPage(), 15000);
        // The manual start switches photo surveillance on.
        QVERIFY(m_view->controller()->photoSurveillanceEnabled());
        finishAndWait();
    }

    // Single answers store the option's index, multiple answers a bit mask;
    // going back shows what was chosen.
    void answersAndNavigation()
    {
        // Replaces exam 2's questions with four custom ones: a four-option multiple choice, a
        // three-option single choice, one with an empty text and an empty first option, and one
        // with no options.
        QVERIFY(m_server.setFault(
            QStringLiteral("qcm/2/questions"),
            {{"count", 1},
             {"body", QString::fromUtf8(questionsBody({question("Choix multiples", {"A", "B", "C", "D"}, true),
                                                       question("Un seul", {"X", "Y", "Z"}), question("", {"", "Deux"}),
                                                       question("Sans options", {})}))}}));
        QVERIFY(startAttempt(QStringLiteral("2")));
        // The multiple-choice question uses check boxes and says several answers are possible.
        QCOMPARE(m_view->answerCaptionLabel()->text(), QStringLiteral("Plusieurs réponses possibles"));
        QCOMPARE(m_view->optionButtons().size(), 4);
        QVERIFY(qobject_cast<QCheckBox*>(m_view->optionButtons().first()));
        m_view->optionButtons().at(0)->click();
        // A click anywhere on the row toggles its option.
        QWidget* row = m_view->optionButtons().at(2)->parentWidget();
        // Clicks near the row's right edge, away from the check box itself, to show the whole row
        // toggles the option.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 5, row->height() / 2));
        // Options 0 and 2 set bits 0 and 2 of the mask: 1 + 4 = 5.
        QCOMPARE(m_view->controller()->answerAt(0), 5);
        // The row mirrors its option's state through a "checked" property.
        QVERIFY(row->property("checked").toBool());

        m_view->nextButton()->click();
        QCOMPARE(m_view->answerCaptionLabel()->text(), QStringLiteral("Une seule réponse"));
        // The single-choice question uses radio buttons.
        QVERIFY(qobject_cast<QRadioButton*>(m_view->optionButtons().first()));
        m_view->optionButtons().at(2)->click();
        // A single answer stores the option's index: option 2 gives 2, and a later click on option
        // 1 replaces it with 1.
        QCOMPARE(m_view->controller()->answerAt(1), 2);
        m_view->optionButtons().at(1)->click();
        QCOMPARE(m_view->controller()->answerAt(1), 1);
        // Only the last click stays checked.
        QCOMPARE(checkedStates(*m_view), (QList<bool>{false, true, false}));

        m_view->nextButton()->click();
        // An empty question text is replaced by a placeholder built from the question's position,
        // here the third question.
        QCOMPARE(m_view->questionTextLabel()->text(), QStringLiteral("Question 3 (texte non disponible)"));
        QCOMPARE(m_view->optionButtons().size(), 2);
        // The empty first option likewise gets a placeholder that names its position.
        const auto labels = m_view->optionsContainer()->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [](QLabel* l) { return l->text() == QLatin1String("Option 1 (texte non disponible)"); }));
        m_view->nextButton()->click();
        // A question without options shows none and logs "no_answers_for_question".
        QCOMPARE(m_view->optionButtons().size(), 0);
        QVERIFY(m_log->has(QStringLiteral("no_answers_for_question")));
        // On the last question the next button leads to the review, and the separate review button
        // is hidden.
        QCOMPARE(m_view->nextButton()->text(), QStringLiteral("Récapitulatif"));
        QVERIFY(!m_view->reviewButton()->isVisible());

        // Two steps back reach question 2, whose stored index 1 is shown checked again, row
        // included.
        m_view->previousButton()->click();
        m_view->previousButton()->click();
        QCOMPARE(checkedStates(*m_view), (QList<bool>{false, true, false}));
        QVERIFY(m_view->optionButtons().at(1)->parentWidget()->property("checked").toBool());
        m_view->previousButton()->click();
        // Question 1 shows mask 5 again as options 0 and 2 checked.
        QCOMPARE(checkedStates(*m_view), (QList<bool>{true, false, true, false}));
        // Both unchecked: the mask is 0, which counts as unanswered.
        m_view->optionButtons().at(0)->click();
        m_view->optionButtons().at(2)->click();
        // Clearing bits 0 and 2 of 5 leaves 0.
        QCOMPARE(m_view->controller()->answerAt(0), 0);
        // isAnswered() depends on the type: for a multiple answer 0 means an empty mask, and for a
        // single answer 0 is the first option's index and so counts as answered.
        QVERIFY(!ExamView::isAnswered(0, true));
        QVERIFY(ExamView::isAnswered(0, false));
        finishAndWait();
    }

    // The review: tiles twelve to a row, their answered state, the summary and
    // the return to where the review was opened.
    void reviewTilesAndOrigin()
    {
        // 25 questions give the review grid more than two rows.
        QJsonArray many;
        for (int i = 0; i < 25; ++i)
            many.append(question(QStringLiteral("Question numéro %1").arg(i + 1), {"Oui", "Non"}));
        QVERIFY(m_server.setFault(QStringLiteral("qcm/3/questions"),
                                  {{"count", 1}, {"body", QString::fromUtf8(questionsBody(many))}}));
        QVERIFY(startAttempt(QStringLiteral("3")));
        // Answers the first seven questions and stops on index 7, the eighth question.
        for (int i = 0; i < 7; ++i) {
            m_view->optionButtons().at(0)->click();
            m_view->nextButton()->click();
        }
        QCOMPARE(m_view->controller()->currentQuestionIndex(), 7);
        // The review remembers the index it was opened from and hides the footer.
        m_view->reviewButton()->click();
        QCOMPARE(m_view->innerStack()->currentWidget(), m_view->reviewScrollArea());
        QVERIFY(m_view->footer()->isHidden());
        QCOMPARE(m_view->reviewOrigin(), 7);
        QCOMPARE(m_view->reviewHeading()->text(), QStringLiteral("Vue d'ensemble de l'examen"));
        QCOMPARE(m_view->reviewSummary()->text(),
                 QStringLiteral("Vous avez répondu à 7 questions sur 25. Vous pouvez encore revenir sur une question "
                                "en cas de doute, puis terminer l'examen."));
        // 25 − 7 = 18 questions are still open.
        QCOMPARE(m_view->reviewCalloutLabel()->text(), QStringLiteral("18 questions sans réponse."));
        QCOMPARE(tileTexts(*m_view, true), (QStringList{"1", "2", "3", "4", "5", "6", "7"}));
        // Twelve tiles to a row: 12 + 12 + 1 = 25 tiles need 3 rows.
        QCOMPARE(m_view->tilesGrid()->rowCount(), 3);
        // The header progress reads full while the review is shown.
        QCOMPARE(m_view->headerProgress()->value(), m_view->headerProgress()->maximum());

        // Going back lands on the remembered index 7 with the footer visible again.
        m_view->backToQuestionsButton()->click();
        QCOMPARE(m_view->controller()->currentQuestionIndex(), 7);
        QCOMPARE(m_view->innerStack()->currentWidget(), m_view->questionScrollArea());
        QVERIFY(m_view->footer()->isVisibleTo(m_view.get()));

        m_view->reviewButton()->click();
        // The grid item at index 19 opens question index 19, shown to the candidate as 20 / 25.
        static_cast<QPushButton*>(m_view->tilesGrid()->itemAt(19)->widget())->click();
        QCOMPARE(m_view->controller()->currentQuestionIndex(), 19);
        QCOMPARE(m_view->questionNumberLabel()->text(), QStringLiteral("QUESTION 20 / 25"));

        // From the last question the next button opens the review with the "all questions seen"
        // heading instead of the overview heading.
        m_view->controller()->goToQuestion(24);
        m_view->nextButton()->click(); // "Récapitulatif" on the last question
        QCOMPARE(m_view->reviewHeading()->text(), QStringLiteral("Vous avez parcouru toutes les questions"));

        // The finish dialog counts the unanswered questions.
        QString message;
        ModalDriver driver;
        driver.expect("ConfirmDialog", [&](QWidget* w) {
            auto* d = static_cast<ConfirmDialog*>(w);
            message = d->windowTitle() + QLatin1Char('|') + d->messageLabel()->text();
            // Cancelling the finish dialog must leave the candidate in the review with the attempt
            // still running.
            d->cancelButton()->click();
        });
        m_view->finishButton()->click();
        QCOMPARE(message,
                 QStringLiteral("Terminer avec des questions sans réponse ?|18 questions n'ont pas de réponse. "
                                "Une fois l'examen terminé, vous ne pourrez plus modifier vos réponses."));
        QCOMPARE(m_view->innerStack()->currentWidget(), m_view->reviewScrollArea());
        // Ends the attempt so no running exam is left for cleanup().
        finishAndWait();
    }

    // Finish: the answers reach the server once, the end page follows the
    // server's answer, and "Fermer" leaves it once.
    // Handed in and not taken: the review is read-only (no way back to the
    // questions, tiles off) and offers to send the same answers again; refused
    // for good, it offers the way back to the exam list.
    void handedInReviewIsReadOnly_data()
    {
        // Each row arms a fault on the submit request and names the finish button's expected text
        // afterwards.
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("button");
        // The server answers but reports no success, so the same answers can be sent again.
        QTest::addRow("failed") << QJsonObject{{"count", 1}, {"body", "{\"success\":false}"}}
                                << QStringLiteral("Réessayer l'envoi");
        // A 409 status counts as refused for good, so the only way out is the exam list.
        QTest::addRow("refused") << QJsonObject{{"count", 1}, {"status", 409}}
                                 << QStringLiteral("Retour à la liste des examens");
    }
    void handedInReviewIsReadOnly()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, button);
        QVERIFY(startAttempt(QStringLiteral("1")));
        m_view->optionButtons().at(1)->click();
        // The fault is armed only after the attempt started, so loading the questions is not
        // affected; the wildcard matches any exam id.
        QVERIFY(m_server.setFault(QStringLiteral("qcm/*/submit"), fault));
        ModalDriver driver;
        const auto confirm = [](QWidget* w) { static_cast<ConfirmDialog*>(w)->confirmButton()->click(); };
        // Two dialogs are answered by confirming: the submit confirmation and the dialog that
        // follows the submit outcome.
        driver.expect("ConfirmDialog", confirm);
        driver.expect("ConfirmDialog", confirm);
        // Opens the review straight from the first question, with only its answer set.
        m_view->showReview();
        m_view->finishButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(driver.done(), 15000);
        QCOMPARE(m_view->innerStack()->currentWidget(), m_view->reviewScrollArea());
        QCOMPARE(m_view->finishButton()->text(), button);
        QVERIFY(m_view->finishButton()->isEnabled());
        // After the hand-in the way back to the questions is hidden.
        QVERIFY(m_view->backToQuestionsButton()->isHidden());
        int tiles = 0;
        // Legend tiles in the review are skipped; every other tile must be off.
        for (QPushButton* tile : m_view->findChildren<QPushButton*>(QStringLiteral("ReviewTile"))) {
            if (tile->property("legend").toBool())
                continue;
            ++tiles;
            QVERIFY(!tile->isEnabled());
        }
        // One disabled tile for each question.
        QCOMPARE(tiles, int(m_view->questions().size()));
        // The controller refuses a change now, and the view shows what it holds.
        m_view->controller()->setAnswer(0, 2);
        // The stored answer stays 1, the option clicked at the start.
        QCOMPARE(m_view->controller()->answerAt(0), 1);

        // The fault was armed with a count of 1, and the retry is expected to reach the end page.
        if (button == QStringLiteral("Réessayer l'envoi")) {
            m_view->finishButton()->click();
            QTRY_COMPARE_WITH_TIMEOUT(m_view->mainStack()->currentWidget(), m_view->endPage(), 15000);
        } else {
            // In the refused case the button only leaves the attempt, which shows as one
            // examCancelled signal.
            QSignalSpy cancelled(m_view.get(), &ExamView::examCancelled);
            m_view->finishButton()->click();
            QCOMPARE(cancelled.size(), 1);
        }
    }

    void finishSubmitsThenEndPage()
    {
        QVERIFY(startAttempt(QStringLiteral("1")));
        // Exam "1" has four questions; the fourth click on next opens the review.
        for (int i = 0; i < 4; ++i) {
            m_view->optionButtons().at(1)->click();
            m_view->nextButton()->click();
        }
        QCOMPARE(m_view->innerStack()->currentWidget(), m_view->reviewScrollArea());
        // With everything answered the unanswered callout stays hidden.
        QVERIFY(m_view->reviewCallout()->isHidden());
        // The correlation id is used to pick this attempt's record among the server's stored
        // results.
        const QString correlation = m_view->controller()->correlationId();
        QString title;
        ModalDriver driver;
        driver.expect("ConfirmDialog", [&](QWidget* w) {
            auto* d = static_cast<ConfirmDialog*>(w);
            title = d->windowTitle();
            d->confirmButton()->click();
        });
        QSignalSpy finished(m_view.get(), &ExamView::examFinished);
        m_view->finishButton()->click();
        QCOMPARE(title, QStringLiteral("Soumettre vos réponses ?"));
        QTRY_COMPARE_WITH_TIMEOUT(m_view->mainStack()->currentWidget(), m_view->endPage(), 15000);
        QCOMPARE(m_view->endText()->text(),
                 QStringLiteral("Vos réponses ont été envoyées. Les résultats seront disponibles sous peu."));
        // The end page counts down from ten seconds.
        QCOMPARE(m_view->countdownLabel()->text(), QStringLiteral("Retour automatique dans 10 secondes..."));
        // The default retry timeout of five seconds is enough to see one tick.
        QTRY_COMPARE(m_view->countdownLabel()->text(), QStringLiteral("Retour automatique dans 9 secondes..."));

        int stored = 0;
        // Reads the stored results through the server's test endpoint and keeps those with this
        // attempt's correlation id.
        for (const QJsonValue& v : m_server.testGet(QStringLiteral("results")).toArray()) {
            const QJsonObject r = v.toObject();
            if (r.value(QStringLiteral("correlation_id")).toString() == correlation) {
                ++stored;
                // Answers are keyed by question index as strings, and each holds option index 1.
                QCOMPARE(r.value(QStringLiteral("answers")).toObject(),
                         (QJsonObject{{"0", 1}, {"1", 1}, {"2", 1}, {"3", 1}}));
            }
        }
        // The submission was stored exactly once.
        QCOMPARE(stored, 1);

        // "Fermer" emits examFinished once; a second click neither emits again nor restarts the
        // countdown.
        m_view->closeButton()->click();
        QCOMPARE(finished.size(), 1);
        m_view->closeButton()->click();
        QVERIFY(!m_view->countdownTimer()->isActive());
        QCOMPARE(finished.size(), 1);
    }

    // Answers the server could not take wait in the queue, and the end page
    // says so; the next exam's end page is back to the usual sentence.
    void queuedAnswersEndPage()
    {
        QVERIFY(startAttempt(QStringLiteral("1")));
        // Every submit request is dropped, so the answers can only be queued.
        QVERIFY(m_server.setFault(QStringLiteral("qcm/*/submit"), QJsonObject{{"count", -1}, {"drop", true}}));
        finishAndWait();
        // The controller reports the submission as queued, and the end page explains that the
        // server cannot be reached.
        QCOMPARE(m_view->controller()->submission(), ExamController::Submission::Queued);
        QVERIFY2(m_view->endText()->text().startsWith(QStringLiteral("Le serveur est injoignable pour le moment.")),
                 qPrintable(m_view->endText()->text()));

        // Faults are cleared before the next exam starts.
        QVERIFY(m_server.clearFaults());
        // Starting another exam already resets the end text, before any presence check.
        m_view->startExam(QStringLiteral("2"));
        QCOMPARE(m_view->endText()->text(),
                 QStringLiteral("Vos réponses ont été envoyées. Les résultats seront disponibles sous peu."));
        // The presence page opened by startExam() is stopped, since this case never passes it.
        m_view->presencePage()->stop();
    }

    // Left alone, the end page returns by itself after ten ticks of a second.
    void endPageReturnsByItself()
    {
        QVERIFY(startAttempt(QStringLiteral("1")));
        ModalDriver driver;
        driver.expect("ConfirmDialog", [](QWidget* w) { static_cast<ConfirmDialog*>(w)->confirmButton()->click(); });
        QSignalSpy finished(m_view.get(), &ExamView::examFinished);
        // Jumps to the last of the four questions, so next opens the review and finish follows.
        m_view->controller()->goToQuestion(3);
        m_view->nextButton()->click();
        m_view->finishButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_view->mainStack()->currentWidget(), m_view->endPage(), 15000);
        // examFinished arrives without any click once the ten-second countdown runs out.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
        QVERIFY(!m_view->countdownTimer()->isActive());
    }

    void timerTones()
    {
        // Attaching the style to the label polishes it once, which is why the counter is reset
        // just after.
        CountingStyle* style = new CountingStyle;
        m_view->timerLabel()->setStyle(style);
        style->timerPolishes = 0;
        // Each pair is the remaining seconds and the tone expected for it: none from 600 up,
        // "warning" from 599 to 300, "danger" from 299 down to 0.
        const QList<QPair<int, QString>> ticks{{3725, ""},       {601, ""},       {600, ""},       {599, "warning"},
                                               {300, "warning"}, {299, "danger"}, {298, "danger"}, {0, "danger"}};
        int changes = 0;
        // Starts from the label's current tone, so the first tick counts as a change only if its
        // tone differs from it.
        QString previous = m_view->timerLabel()->property("tone").toString();
        for (const auto& tick : ticks) {
            m_view->updateTimerDisplay(tick.first);
            QCOMPARE(m_view->timerLabel()->property("tone").toString(), tick.second);
            // Counts each tick whose tone differs from the previous one.
            changes += tick.second != previous ? 1 : 0;
            previous = tick.second;
        }
        // The label is repolished exactly once per tone change, never on a tick that keeps the
        // tone.
        QCOMPARE(style->timerPolishes, changes);
        m_view->updateTimerDisplay(3725);
        // 3725 s = 1 h + 2 min + 5 s, shown as 01:02:05.
        QCOMPARE(m_view->timerLabel()->text(), QStringLiteral("01:02:05"));
        QCOMPARE(ExamView::timerText(59), QStringLiteral("00:00:59"));
        // The style is detached before it is deleted, so the label never points to a freed style.
        m_view->timerLabel()->setStyle(nullptr);
        delete style;
    }

    // A re-check freezes the countdown and brings the candidate back to the
    // question after a blink; a failed re-check ends the attempt.
    void recheckDuringAttempt()
    {
        QVERIFY(startAttempt(QStringLiteral("1")));
        // Moves to question 2, so the return from the re-check can be checked.
        m_view->nextButton()->click();
        const int remaining = m_view->controller()->remainingSeconds();
        // Calling the tick directly starts a re-check without waiting for its schedule.
        m_view->controller()->onRechallengeTick();
        QCOMPARE(m_view->mainStack()->currentWidget(), m_view->presencePage());
        QVERIFY(m_view->isRechallengeActive());
        // The countdown stops while the candidate is on the presence page.
        QVERIFY(!m_view->controller()->countdownTimer()->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(m_view->presencePage()->continueButton()->isEnabled(), 15000);
        // The remaining time is the same as before the re-check.
        QCOMPARE(m_view->controller()->remainingSeconds(), remaining);
        m_view->presencePage()->continueButton()->click();
        QCOMPARE(m_view->mainStack()->currentWidget(), m_view->examPage());
        // Continue returns to the question the candidate left, with the countdown running again.
        QCOMPARE(m_view->questionNumberLabel()->text(), QStringLiteral("QUESTION 2 / 4"));
        QVERIFY(m_view->controller()->countdownTimer()->isActive());
        QVERIFY(!m_view->isRechallengeActive());

        m_view->controller()->onRechallengeTick();
        QCOMPARE(m_view->mainStack()->currentWidget(), m_view->presencePage());
        // Cancelling the second re-check ends the running attempt.
        m_view->presencePage()->cancelButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!m_view->controller()->isRunning(), 15000);
        QVERIFY(!m_view->isRechallengeActive());
        // The answers go in and the end page follows, no dialog needed.
        QTRY_COMPARE_WITH_TIMEOUT(m_view->mainStack()->currentWidget(), m_view->endPage(), 15000);
    }

    // The time-out and termination dialogs lead to the end page whichever
    // way they close, once the answers are safe.
    void endOfAttemptDialogs_data()
    {
        // "timeout" picks the time-out or the termination path; "dismiss" closes the final dialog
        // without its buttons.
        QTest::addColumn<bool>("timeout");
        QTest::addColumn<bool>("dismiss");
        QTest::addRow("time out, OK") << true << false;
        QTest::addRow("time out, closed") << true << true;
        QTest::addRow("terminated, OK") << false << false;
        QTest::addRow("terminated, closed") << false << true;
    }
    void endOfAttemptDialogs()
    {
        QFETCH(bool, timeout);
        QFETCH(bool, dismiss);
        QVERIFY(startAttempt(QStringLiteral("1")));
        QStringList titles;
        const auto answer = [&](QWidget* w) {
            auto* d = static_cast<ConfirmDialog*>(w);
            titles << d->windowTitle();
            // The warning is always confirmed; in the dismiss rows only the closing dialog is
            // rejected.
            if (dismiss && d->windowTitle() != QLatin1String("Avertissement"))
                d->reject(); // Escape or the window's close button: no result callback
            else
                d->confirmButton()->click();
        };
        ModalDriver driver;
        // One dialog is expected for the time-out; the termination path adds a second one below.
        driver.expect("ConfirmDialog", answer);
        if (timeout) {
            // Moves the manual clock past the remaining time; the qint64 cast keeps the
            // millisecond product out of int range.
            m_clock.advance(qint64(m_view->controller()->remainingSeconds()) * 1000);
            // updateTimer() reads the advanced clock and ends the attempt.
            m_view->controller()->updateTimer();
        } else {
            // Four infractions far enough apart to count: a warning at the
            // second, the end of the attempt at the fourth.
            driver.expect("ConfirmDialog", answer);
            // The clock moves one minute before each infraction is registered.
            for (int i = 0; i < 4; ++i) {
                m_clock.advance(60000);
                m_view->controller()->registerInfraction(QStringLiteral("test"), QStringLiteral("détail"));
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(driver.done(), 10000);
        // Sorting makes the check independent of the order the dialogs appeared in.
        titles.sort();
        const QStringList expected =
            timeout ? QStringList{"Temps écoulé"} : QStringList{"Avertissement", "Examen terminé"};
        QCOMPARE(titles, expected);
        // Whichever way the dialog closed, the attempt ends on the end page.
        QTRY_COMPARE_WITH_TIMEOUT(m_view->mainStack()->currentWidget(), m_view->endPage(), 15000);
    }

    // Media: an image from the server, a sound and a video fed to the player,
    // and the placeholders for what cannot be shown.
    void mediaFromTheServer()
    {
        // The steps below go through exam "6": an image, a sound, a video, then a question without
        // media.
        QVERIFY(startAttempt(QStringLiteral("6")));
        QVERIFY(m_view->mediaFrame()->isVisibleTo(m_view.get()));
        // The image loads asynchronously; once its pixmap is set, the label's placeholder text is
        // gone.
        QTRY_VERIFY_WITH_TIMEOUT(!m_view->imageLabel()->pixmap().isNull(), 10000);
        QVERIFY(m_view->imageLabel()->text().isEmpty());
        // A picture without text still says what it is to assistive technology.
        QCOMPARE(m_view->imageLabel()->accessibleName(), QStringLiteral("Image jointe à la question"));
        // Shown whole, not squeezed by the layout.
        QVERIFY(m_view->imageLabel()->isVisibleTo(m_view.get()));
        // The label is checked to be at least as tall as the pixmap, after layout has settled.
        QTRY_VERIFY(m_view->imageLabel()->height() >= m_view->imageLabel()->pixmap().height());

        m_view->nextButton()->click(); // the sound
        // A sound shows the play button without the video surface.
        QVERIFY(m_view->videoWidget()->isHidden());
        QVERIFY(m_view->playButton()->isVisibleTo(m_view.get()));
        QTRY_VERIFY_WITH_TIMEOUT(m_view->playButton()->isEnabled(), 10000);
        QCOMPARE(m_view->playButton()->text(), QStringLiteral("Lire"));
        QCOMPARE(m_view->playButton()->accessibleName(), QStringLiteral("Lire l'enregistrement"));
        // The player is fed the sound through a device rather than a URL.
        QVERIFY(m_view->mediaPlayer()->sourceDevice());

        m_view->nextButton()->click(); // the video
        // A video shows its surface, and the play button's name follows the media type.
        QVERIFY(!m_view->videoWidget()->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(m_view->playButton()->isEnabled(), 10000);
        QCOMPARE(m_view->playButton()->accessibleName(), QStringLiteral("Lire la vidéo"));
        m_view->playButton()->click();
        // A click toggles between play and pause, and the button's text and name follow.
        QCOMPARE(m_view->playButton()->text(), QStringLiteral("Pause"));
        QCOMPARE(m_view->playButton()->accessibleName(), QStringLiteral("Mettre la vidéo en pause"));
        // The video's position moves once playback has started.
        QTRY_VERIFY_WITH_TIMEOUT(m_view->mediaPlayer()->position() > 0, 10000);
        m_view->playButton()->click();
        QCOMPARE(m_view->playButton()->text(), QStringLiteral("Lire"));

        m_view->nextButton()->click(); // no media
        // Without media the frame is hidden and the player has neither a source URL nor a device.
        QVERIFY(m_view->mediaFrame()->isHidden());
        QVERIFY(m_view->mediaPlayer()->source().isEmpty() && !m_view->mediaPlayer()->sourceDevice());
        finishAndWait();
        // The end of the attempt stops the player.
        QCOMPARE(m_view->mediaPlayer()->playbackState(), QMediaPlayer::StoppedState);
    }

    // Media come from the exam API's host only: an address elsewhere is never
    // requested, and a redirect elsewhere never followed. "@/" stands for the
    // server's address, which changes with each case.
    void badMedia_data()
    {
        // Each row gives the media object, the text the image label should end with, an optional
        // fault and the expected error.
        QTest::addColumn<QJsonObject>("media");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QJsonObject>("fault"); // armed on "static/media-chart.png"
        QTest::addColumn<QString>("err");       // of the "media_load_failed" record; empty: any
        // A placeholder replaced in badMedia() by the running server's base URL.
        const QString base = QStringLiteral("@/");
        const QString unavailable = QStringLiteral("⚠  Média indisponible");
        // Local schemes are refused before any request, for images and videos alike.
        QTest::addRow("local file") << QJsonObject{{"url", "file:///etc/passwd"}, {"type", "image"}} << unavailable
                                    << QJsonObject() << "schemeRefused";
        QTest::addRow("resource") << QJsonObject{{"url", "qrc:/images/logo_light.png"}, {"type", "image"}}
                                  << unavailable << QJsonObject() << "schemeRefused";
        QTest::addRow("local video") << QJsonObject{{"url", "file:///tmp/x.avi"}, {"type", "video"}} << unavailable
                                     << QJsonObject() << "schemeRefused";
        // A foreign host is refused without being contacted.
        QTest::addRow("other host") << QJsonObject{{"url", "http://other.example/x.png"}, {"type", "image"}}
                                    << unavailable << QJsonObject() << "hostRefused";
        // A loopback address that is not the API's own host is refused just the same.
        QTest::addRow("other loopback host")
            << QJsonObject{{"url", m_secondHost.url(QStringLiteral("http"), QStringLiteral("x.png"))},
                           {"type", "image"}}
            << unavailable << QJsonObject() << "hostRefused";
        QTest::addRow("other host's video")
            << QJsonObject{{"url", m_secondHost.url(QStringLiteral("http"), QStringLiteral("x.avi"))},
                           {"type", "video"}}
            << unavailable << QJsonObject() << "hostRefused";
        // A missing file on the right host is requested and fails with no particular error
        // expected.
        QTest::addRow("not found") << QJsonObject{{"url", QString(base + QStringLiteral("static/missing.png"))},
                                                  {"type", "image"}}
                                   << unavailable << QJsonObject() << "";
        // A sound file declared as an image arrives but cannot be decoded, so the label says the
        // image is unreadable.
        QTest::addRow("undecodable") << QJsonObject{{"url", QString(base + QStringLiteral("static/media-beeps.wav"))},
                                                    {"type", "image"}}
                                     << QStringLiteral("⚠  Image illisible") << QJsonObject() << "undecodable";
        QTest::addRow("unreachable port") << QJsonObject{{"url", "http://127.0.0.1:9/x.png"}, {"type", "image"}}
                                          << unavailable << QJsonObject() << "";
        const QJsonObject chart{{"url", "@/static/media-chart.png"}, {"type", "image"}};
        // The server redirects the chart to the second host; the redirect is not followed and the
        // error names the status.
        QTest::addRow("redirected to another host")
            << chart << unavailable
            << QJsonObject{{"count", 1},
                           {"status", 302},
                           {"location",
                            m_secondHost.url(QStringLiteral("http"), QStringLiteral("static/media-chart.png"))}}
            << "HTTP 302";
        // A 6 × 1024 × 1024 = 6,291,456-byte body, sent under a PNG content type, fits under the
        // server's body limit set in init() and is expected to end as "tooLarge".
        QTest::addRow("too large") << chart << unavailable
                                   << QJsonObject{{"count", 1},
                                                  {"body", QString(6 * 1024 * 1024, QLatin1Char('A'))},
                                                  {"contentType", "image/png"}}
                                   << "tooLarge";
    }
    void badMedia()
    {
        QFETCH(QJsonObject, media);
        QFETCH(QString, shown);
        QFETCH(QJsonObject, fault);
        QFETCH(QString, err);
        // Only some rows arm a fault on the chart file.
        if (!fault.isEmpty())
            QVERIFY(m_server.setFault(QStringLiteral("static/media-chart.png"), fault));
        // Turns "@/" into the current server's address, which changes with each case.
        media.insert("url", media.value("url").toString().replace(QStringLiteral("@/"), m_server.baseUrl().toString()));
        QVERIFY(m_server.setFault(
            QStringLiteral("qcm/1/questions"),
            {{"count", 1},
             {"body", QString::fromUtf8(questionsBody({question("Avec média", {"A", "B"}, false, media)}))}}));
        // Notes the second host's connection count before the attempt.
        const int elsewhere = m_secondHost.connections();
        QVERIFY(startAttempt(QStringLiteral("1")));
        QTRY_COMPARE_WITH_TIMEOUT(m_view->imageLabel()->text(), shown, 10000);
        // Exactly one failure record, whatever the cause.
        QCOMPARE(m_log->count(QStringLiteral("media_load_failed")), 1);
        if (!err.isEmpty())
            QCOMPARE(m_log->last(QStringLiteral("media_load_failed")).data.value(QStringLiteral("err")).toString(),
                     err);
        // A failed media leaves no play button and no player source.
        QVERIFY(m_view->playButton()->isHidden());
        QVERIFY(m_view->mediaPlayer()->source().isEmpty());
        // Nothing went to the other host.
        QCoreApplication::processEvents();
        QCOMPARE(m_secondHost.connections(), elsewhere);
        // The attempt goes on.
        m_view->optionButtons().at(0)->click();
        // Answering still works: option 0 of a single-choice question stores 0.
        QCOMPARE(m_view->controller()->answerAt(0), 0);
        finishAndWait();
    }

    // The questions, their options and the exam's title as the server sent
    // them: never read as markup, character references not decoded.
    void serverTextIsShownAsSent_data() { widgettest::addServerTextRows(); }
    void serverTextIsShownAsSent()
    {
        QFETCH(QString, text);
        // Both questions, all their options and the title carry the same row text.
        QVERIFY(m_server.setFault(
            QStringLiteral("qcm/1/questions"),
            {{"count", 1},
             {"body", QString::fromUtf8(
                          questionsBody({question(text, {text, text}), question(text, {text, text, text}, true)}))}}));
        QVERIFY(startAttempt(QStringLiteral("1")));
        // The title is set after the start, and its label must show it unchanged.
        m_view->setExamTitle(text);
        QCOMPARE(widgettest::shownText(m_view->titleLabel()), text);
        // The first question has two options, the second three; the second next opens the review,
        // and finishAndWait() takes it from there.
        for (int count : {2, 3}) {
            QCOMPARE(widgettest::shownText(m_view->questionTextLabel()), text);
            QStringList options;
            for (QAbstractButton* button : m_view->optionButtons())
                options << widgettest::shownText(button->parentWidget()->findChild<QLabel*>());
            QCOMPARE(options, QStringList(qsizetype(count), text));
            m_view->nextButton()->click();
        }
        finishAndWait();
    }

    // Moving on while an image loads: the old reply is dropped.
    void mediaReplacedWhileLoading()
    {
        // The chart request is held back 1.5 s so the image is still loading when the candidate
        // moves on.
        QVERIFY(m_server.setFault(QStringLiteral("static/media-chart.png"), {{"count", 1}, {"delayMs", 1500}}));
        QVERIFY(startAttempt(QStringLiteral("6")));
        // A media reply is pending while the first question is shown.
        QVERIFY(m_view->pendingMediaReply());
        m_view->nextButton()->click();
        QVERIFY(m_view->imageLabel()->isHidden());
        // Waits past the 1.5 s delay so the old reply has had time to arrive.
        QTest::qWait(2000);
        // The late reply sets no pixmap, and the label stays hidden.
        QVERIFY(m_view->imageLabel()->pixmap().isNull());
        QVERIFY(m_view->imageLabel()->isHidden());
        finishAndWait();
    }

private:
    // Builds the view through seams: the controller runs on the manual clock with the server as
    // proctoring base, and the presence page reads the blink fixture.
    std::unique_ptr<ExamView> makeView()
    {
        ExamViewSeams seams;
        const QString base = m_server.baseUrl().toString();
        // The proctoring base is copied in by value; the manual clock is reached through this test
        // object.
        seams.makeController = [this, base](QObject* parent) {
            ExamSeams s = examtest::seams(&m_clock);
            s.proctoringBaseUrl = base;
            return new ExamController(s, parent);
        };
        const QString pattern = m_blinkPattern;
        // The pattern is copied into the lambda, so each presence page reads the same fixture
        // frames.
        seams.makePresencePage = [pattern](QWidget* parent) {
            return new HumanValidationPage(PresenceCamera::imageSequence(pattern), parent);
        };
        auto view = std::make_unique<ExamView>(seams);
        view->setNetworkManager(m_network.get());
        // A fixed size shown on screen, so the visibility, layout and click-position checks have
        // real geometry.
        view->resize(1000, 700);
        view->show();
        return view;
    }

    bool openAndPassPresence(const QString& examId, bool consent)
    {
        // Consent is read by the view from this dynamic property.
        m_view->setProperty("disclaimerAccepted", consent);
        // Only exam "1" gets a title; the others get an empty one.
        m_view->setExamTitle(examId == QLatin1String("1") ? QStringLiteral("Réseaux") : QString());
        m_view->startExam(examId);
        // startExam() is expected to open the presence page at once.
        if (m_view->mainStack()->currentWidget() != m_view->presencePage())
            return false;
        // Waits up to 15 s for the fixture's blink to turn the continue button on.
        if (!QTest::qWaitFor([this]() { return m_view->presencePage()->continueButton()->isEnabled(); }, 15000))
            return false;
        m_view->presencePage()->continueButton()->click();
        return true;
    }

    // Opened, presence passed, started automatically, first question shown.
    bool startAttempt(const QString& examId)
    {
        // Always gives consent, so the start is automatic.
        if (!openAndPassPresence(examId, true))
            return false;
        // The questions may still be on their way when the presence passes.
        if (!QTest::qWaitFor([this]() { return m_view->mainStack()->currentWidget() == m_view->examPage(); }, 15000))
            return false;
        // Also requires the controller to report a running attempt.
        return m_view->controller()->isRunning();
    }

    // Ends a running attempt through the review and waits for the end page.
    void finishAndWait()
    {
        // Nothing to end when the attempt already stopped, e.g. after a failed start.
        if (!m_view->controller()->isRunning())
            return;
        ModalDriver driver;
        // Confirms the submit dialog that the finish button opens.
        driver.expect("ConfirmDialog", [](QWidget* w) { static_cast<ConfirmDialog*>(w)->confirmButton()->click(); });
        // The review is opened only when it is not already shown.
        if (m_view->innerStack()->currentWidget() != m_view->reviewScrollArea())
            m_view->showReview();
        m_view->finishButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_view->mainStack()->currentWidget(), m_view->endPage(), 15000);
    }

    // The temporary directory holds the fixture frames and each case's database.
    QTemporaryDir m_dir;
    TestServer m_server;
    SecondHost m_secondHost;
    nettest::ManagerFactory m_managers;
    std::unique_ptr<NetworkManager> m_network;
    std::unique_ptr<testenv::LogCapture> m_log;
    // The manual clock drives the controllers built by makeView(), so time passes only when a case
    // advances it.
    examtest::ManualClock m_clock;
    QString m_blinkPattern;
    // Numbers the database files, one for each init().
    int m_run = 0;
    // Declared last, so on destruction the view goes first, before the network manager and the
    // clock it uses.
    std::unique_ptr<ExamView> m_view;
};

// Runs the cases in one application with a GUI, which the widgets and media player need.
QTEST_MAIN(TestExamView)
#include "tst_examview.moc"
