// A candidate's whole journey in a real window, against the reference server:
// sign in, start an exam, pass the presence check (fixture frames), answer
// every question, review, finish, read the score the server computed, go back
// to the dashboard and open the history. Then what the server stored, and no
// secret in any file the run produced.
#include "ExamStartSteps.h"
#include "ModalDriver.h"

#include "core/ConfigManager.h"
#include "exam/ExamController.h"
#include "exam/ExamTestSupport.h"
#include "FaceFixture.h"
#include "presence/HumanValidationPage.h"
#include "proctoring/ProctoringClient.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"
#include "ui/AppWindow.h"
#include "ui/ExamDisclaimerDialog.h"
#include "ui/ExamResultsView.h"
#include "ui/ExamView.h"
#include "ui/HistoryView.h"
#include "ui/QcmCardWidget.h"
#include "ui/kit/ConfirmDialog.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/UiStyleManager.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

class TestJourney : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the slots. User data is isolated before anything writes to it, the
    // reference server is started with its output as the failure message, and config.ini is
    // pointed at its API so that every window built by signIn talks to it.
    void initTestCase()
    {
        testenv::isolateUserData();
        testenv::initQuietLogger();
        QVERIFY(UiStyleManager::instance().applyTheme(QStringLiteral("light")));
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_server.start(), m_server.serverOutput().constData());
        QVERIFY(testenv::writeServerConfig(m_dir.filePath(QStringLiteral("config.ini")), m_server.apiUrl()));
        // Writes the fixture frames for the presence check into the temporary directory and keeps
        // the path the presence page reads them from. An empty path means no frames were written.
        m_blinkPattern = facefixture::writeSequence(
            m_dir.filePath(QStringLiteral("blink")),
            facefixture::blinkFrames(QStringLiteral("oooooooo cccc ") + QString(30, QLatin1Char('o'))));
        QVERIFY(!m_blinkPattern.isEmpty());
    }

    void cleanupTestCase()
    {
        // The window goes first, so it is destroyed while the server is still running.
        m_window.reset();
        m_server.stop();
    }

    void wholeAttempt()
    {
        // Sign in through the login dialog.
        ModalDriver driver;
        // Card "2" only appears once the dashboard has loaded its exam list from the server, so
        // the test polls for it.
        signIn(driver);
        QTRY_VERIFY_WITH_TIMEOUT(card(QStringLiteral("2")), 20000);

        // Start "Sécurité des systèmes": consent, the confirmation, the presence check.
        ExamView* view = startExam(driver, QStringLiteral("2"));
        QVERIFY(view);
        ExamController* controller = view->controller();
        QVERIFY(controller->isRunning());
        QTRY_VERIFY(m_window->isFullscreenActive());
        // Both ids are read now; they later pick this attempt's rows out of the server's stored
        // results and events.
        const QString correlation = controller->correlationId();
        const QString attempt = controller->attemptId();

        // Every question: options 0 and 2 of a multiple one, option 1 of a single one.
        QJsonObject given;
        const int count = int(view->questions().size());
        QVERIFY(count >= 2);
        bool sawMultiple = false;
        bool sawSingle = false;
        for (int i = 0; i < count; ++i) {
            // The buttons are fetched again on each pass because the view shows one question at a
            // time. A check box as the first button means the current question takes several
            // options.
            const QList<QAbstractButton*> buttons = view->optionButtons();
            if (qobject_cast<QCheckBox*>(buttons.first())) {
                sawMultiple = true;
                QTest::mouseClick(buttons.at(0), Qt::LeftButton);
                QTest::mouseClick(buttons.at(2), Qt::LeftButton);
                // given records, per question index, the value the server is expected to store for
                // these clicks; it is compared with the stored answers after the finish.
                given.insert(QString::number(i), 5);
            } else {
                sawSingle = true;
                QTest::mouseClick(buttons.at(1), Qt::LeftButton);
                given.insert(QString::number(i), 1);
            }
            // Next on the last question leads to the review page, which is checked below.
            QTest::mouseClick(view->nextButton(), Qt::LeftButton);
        }
        // Both kinds must have appeared, otherwise one branch of the loop went untested.
        QVERIFY(sawMultiple && sawSingle);
        // A token refreshed mid-attempt is one more secret to look for at the end.
        const QString firstToken = m_window->networkManager()->authToken();
        const QString sessionToken = controller->sessionToken();
        QVERIFY(!sessionToken.isEmpty());
        // The test waits until the refresh yields a different token, so both the old and the new
        // token are known for the file scan.
        m_window->networkManager()->refreshAuthToken();
        QTRY_VERIFY_WITH_TIMEOUT(m_window->networkManager()->authToken() != firstToken, 20000);
        QCOMPARE(view->innerStack()->currentWidget(), view->reviewScrollArea());
        QVERIFY(view->reviewCallout()->isHidden());

        // Finish: the end page, then the results the server computed.
        driver.expect("ConfirmDialog", [](QWidget* widget) {
            auto* dialog = static_cast<ConfirmDialog*>(widget);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Soumettre vos réponses ?"));
            dialog->confirmButton()->click();
        });
        QTest::mouseClick(view->finishButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(view->mainStack()->currentWidget(), view->endPage(), 20000);
        QTRY_VERIFY(!m_window->isFullscreenActive());
        QTest::mouseClick(view->closeButton(), Qt::LeftButton);
        QCOMPARE(m_window->stack()->currentWidget(), m_window->resultsView());

        // Exactly one stored result must carry this correlation id and the same answers. The label
        // must show its score over its question count, e.g. "3 / 4" for a score of 3 on 4
        // questions.
        const QJsonArray results = resultsOf(correlation);
        QCOMPARE(results.size(), 1);
        const QJsonObject stored = results.first().toObject();
        QCOMPARE(stored.value(QStringLiteral("answers")).toObject(), given);
        QCOMPARE(m_window->resultsView()->scoreLabel()->text(),
                 QStringLiteral("%1 / %2")
                     .arg(stored.value(QStringLiteral("score")).toInt())
                     .arg(stored.value(QStringLiteral("total_questions")).toInt()));

        // The proctoring service has the attempt's start, finish and one summary.
        QStringList types;
        // Only events carrying this attempt's id are kept, so events from earlier runs on the same
        // server are ignored.
        for (const QJsonValue& e : m_server.testGet(QStringLiteral("events")).toArray()) {
            if (e.toObject().value(QStringLiteral("attempt_id")).toString() == attempt)
                types << e.toObject().value(QStringLiteral("type")).toString();
        }
        QVERIFY2(types.contains(QStringLiteral("exam_start")), qPrintable(types.join(QLatin1Char(','))));
        QVERIFY(types.contains(QStringLiteral("exam_finish")));
        // Exactly one summary, so a duplicate send fails the test.
        QCOMPARE(types.count(QStringLiteral("exam_attempt_summary")), 1);

        // Back to the dashboard, then the history lists the exam.
        QTest::mouseClick(m_window->resultsView()->backButton(), Qt::LeftButton);
        QCOMPARE(m_window->stack()->currentWidget(), m_window->dashboardPage());
        auto* historyButton = m_window->dashboardPage()->findChild<QPushButton*>(QStringLiteral("HistoryButton"));
        QVERIFY(historyButton);
        // The completed list fills in asynchronously, so the test waits for it and for this exam's
        // title before opening the history.
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->completedQcms().isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(completedContains(QStringLiteral("Sécurité des systèmes")), 20000);
        QTest::mouseClick(historyButton, Qt::LeftButton);
        QCOMPARE(m_window->stack()->currentWidget(), m_window->historyView());
        QTableWidget* table = m_window->historyView()->table();
        QStringList titles;
        // Column 0 of the history table holds the exam titles.
        for (int r = 0; r < table->rowCount(); ++r)
            titles << table->item(r, 0)->text();
        QVERIFY2(titles.contains(QStringLiteral("Sécurité des systèmes")), qPrintable(titles.join(QLatin1Char('|'))));

        // No secret in anything the run wrote.
        m_secrets = {TestServer::demoPassword(), firstToken, m_window->networkManager()->authToken(), sessionToken,
                     m_window->configManager()->proctoringKey()};
    }

    // "End task" mid-attempt: the close is accepted, the answers given so far
    // are the attempt's submission and the service hears how it ended; what
    // the server could not take before the window went is handed in by the
    // next start, once.
    void closeMidAttemptLosesNothing()
    {
        // signIn replaces the window left by the previous slot, so this attempt starts in a fresh
        // window.
        ModalDriver driver;
        signIn(driver);
        QTRY_VERIFY_WITH_TIMEOUT(card(QStringLiteral("1")), 20000);
        ExamView* view = startExam(driver, QStringLiteral("1"));
        QVERIFY(view);
        ExamController* controller = view->controller();
        const QString correlation = controller->correlationId();
        const QString attempt = controller->attemptId();
        QTest::mouseClick(view->optionButtons().at(1), Qt::LeftButton);
        // The controller's recorded answer for question 0 after clicking option 1. It must be
        // positive and is later compared with what the server stores.
        const int chosen = controller->answerAt(0);
        QVERIFY(chosen > 0);

        // The server takes nothing before the window is gone.
        QVERIFY(m_server.setFault(QStringLiteral("qcm/*/submit"),
                                  {{QStringLiteral("count"), -1}, {QStringLiteral("status"), 503}}));
        // close() returns true when the close was accepted, and the controller then reports an
        // aborted outcome with reason window_closed.
        QVERIFY(m_window->close());
        QVERIFY(!m_window->isVisible());
        QCOMPARE(controller->outcome(), QStringLiteral("aborted"));
        QCOMPARE(controller->outcomeReason(), QStringLiteral("window_closed"));
        // No result reached the server, yet this attempt's proctoring events must include the
        // finish and exactly one summary.
        QVERIFY(resultsOf(correlation).isEmpty());
        QStringList types;
        for (const QJsonValue& e : m_server.testGet(QStringLiteral("events")).toArray()) {
            const QJsonObject event = e.toObject();
            if (event.value(QStringLiteral("attempt_id")).toString() == attempt)
                types << event.value(QStringLiteral("type")).toString();
        }
        QVERIFY2(types.contains(QStringLiteral("exam_finish")), qPrintable(types.join(QLatin1Char(','))));
        QCOMPARE(types.count(QStringLiteral("exam_attempt_summary")), 1);
        // The window is destroyed with its answers still unsent; the next window built by signIn
        // must hand them in.
        m_window.reset();

        // A fresh start hands them in, and only once.
        QVERIFY(m_server.clearFaults());
        signIn(driver);
        // Once the faults are cleared, the new window must deliver the held answers; the wait
        // allows up to 30 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(resultsOf(correlation).size(), 1, 30000);
        const QJsonObject stored = resultsOf(correlation).first().toObject();
        QCOMPARE(stored.value(QStringLiteral("answers")).toObject().value(QStringLiteral("0")).toInt(), chosen);
        // A second flush followed by a short wait must not add a duplicate result, and the offline
        // queue must end empty.
        m_window->networkManager()->flushOfflineQueue();
        QTest::qWait(500);
        QCOMPARE(resultsOf(correlation).size(), 1);
        QCOMPARE(m_window->networkManager()->offlineQueue()->size(), 0);
    }

    void noSecretInAnyFile()
    {
        // Five secrets means wholeAttempt ran to its end. Each must be at least 8 characters so
        // that a match in a file is not a chance hit on a short string.
        QCOMPARE(m_secrets.size(), 5);
        for (const QString& secret : std::as_const(m_secrets))
            QVERIFY(secret.size() >= 8);
        QStringList files;
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        // Walks every file, hidden ones included, in all subdirectories of the app's local data
        // location, which isolateUserData set up for this run.
        QDirIterator it(data, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        // The log file must be among them, so the scan cannot pass over an empty directory.
        QVERIFY2(std::any_of(files.cbegin(), files.cend(),
                             [](const QString& f) { return f.endsWith(QLatin1String("veltra.json.log")); }),
                 qPrintable(files.join(QLatin1Char(','))));
        for (const QString& path : std::as_const(files)) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray content = file.readAll();
            for (const QString& secret : std::as_const(m_secrets)) {
                // Secrets are searched as UTF-8 bytes in each file's content.
                QVERIFY2(!content.contains(secret.toUtf8()), qPrintable(path));
                QVERIFY2(!path.contains(secret), qPrintable(path)); // spool and log names
            }
        }
        // The server's own output must not hold any of them either.
        const QByteArray serverLog = m_server.serverOutput();
        for (const QString& secret : std::as_const(m_secrets))
            QVERIFY(!serverLog.contains(secret.toUtf8()));
    }

private:
    // Builds a new AppWindow from config.ini with test seams, replacing any previous window, and
    // waits until it is shown.
    void signIn(ModalDriver& driver)
    {
        AppWindowOptions options;
        options.configPath = m_dir.filePath(QStringLiteral("config.ini"));
        // A no-op, so a quit from the window does not end the test process.
        options.quit = []() {};
        const QString base = m_server.baseUrl().toString();
        // Each exam controller gets the test's manual clock and sends proctoring to the reference
        // server's base URL.
        options.examViewSeams.makeController = [this, base](QObject* parent) {
            ExamSeams seams = examtest::seams(&m_clock);
            seams.proctoringBaseUrl = base;
            return new ExamController(seams, parent);
        };
        const QString pattern = m_blinkPattern;
        // The pattern is copied into the lambda, and the presence page reads the fixture frames
        // instead of a camera.
        options.examViewSeams.makePresencePage = [pattern](QWidget* parent) {
            return new HumanValidationPage(PresenceCamera::imageSequence(pattern), parent);
        };
        // Registered before the window is built, so the driver answers the login dialog with the
        // demo account when it opens.
        driver.expect("LoginDialog", signInAsDemo);
        m_window = std::make_unique<AppWindow>(options);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible(), 20000);
    }

    // Consent, the confirmation, then the presence check sees the blink and
    // Continue starts the attempt. Null when the attempt did not start.
    ExamView* startExam(ModalDriver& driver, const QString& id)
    {
        // The modal handlers for consent and the confirmation are queued before the start click,
        // since that click opens those dialogs.
        expectExamStart(driver);
        card(id)->startButton()->click();
        ExamView* view = m_window->examView();
        // Each stage waits up to 20 seconds. A timeout, or a page other than the presence page
        // after the switch, returns null, and the caller's QVERIFY fails.
        if (!QTest::qWaitFor([&]() { return m_window->stack()->currentWidget() == view; }, 20000) ||
            view->mainStack()->currentWidget() != view->presencePage())
            return nullptr;
        if (!QTest::qWaitFor([&]() { return view->presencePage()->continueButton()->isEnabled(); }, 20000))
            return nullptr;
        view->presencePage()->continueButton()->click();
        if (!QTest::qWaitFor([&]() { return view->mainStack()->currentWidget() == view->examPage(); }, 20000))
            return nullptr;
        // Null also when the exam page is shown but the controller is not running.
        return view->controller()->isRunning() ? view : nullptr;
    }

    // Returns the dashboard card with the given id, or null when the layout is missing or the card
    // is not there yet; callers poll it with QTRY.
    QcmCardWidget* card(const QString& id) const
    {
        FlowLayout* cards = m_window->cardsLayout();
        for (int i = 0; cards && i < cards->count(); ++i) {
            auto* widget = qobject_cast<QcmCardWidget*>(cards->itemAt(i)->widget());
            if (widget && widget->qcmId() == id)
                return widget;
        }
        return nullptr;
    }

    // True when the window's completed list holds an entry with exactly this title.
    bool completedContains(const QString& title) const
    {
        for (const QJsonValue& v : m_window->completedQcms()) {
            if (v.toObject().value(QStringLiteral("title")).toString() == title)
                return true;
        }
        return false;
    }

    // Returns the results the server stored for one correlation id, read through its test
    // endpoint. An empty array means nothing was submitted.
    QJsonArray resultsOf(const QString& correlation)
    {
        QJsonArray out;
        for (const QJsonValue& v : m_server.testGet(QStringLiteral("results")).toArray()) {
            if (v.toObject().value(QStringLiteral("correlation_id")).toString() == correlation)
                out.append(v);
        }
        return out;
    }

    QTemporaryDir m_dir;
    TestServer m_server;
    // Handed to every controller through its seams.
    examtest::ManualClock m_clock;
    QString m_blinkPattern;
    // Owned here; the assignment in signIn destroys the previous window.
    std::unique_ptr<AppWindow> m_window;
    QStringList m_secrets;
};

// A full QApplication, since the journey drives real widgets.
QTEST_MAIN(TestJourney)
#include "tst_journey.moc"
