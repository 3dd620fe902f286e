// Both sides of supervision in one process against the reference server: a
// supervisor's AdminView and a candidate's ExamView, with the production
// intervals. The supervisor sends a message, then ends the exam.

#include "ModalDriver.h"

#include "FaceFixture.h"
#include "exam/ExamController.h"
#include "exam/ExamTestSupport.h"
#include "net/NetworkManager.h"
#include "net/OfflineQueue.h"
#include "presence/HumanValidationPage.h"
#include "proctoring/ProctoringClient.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"
#include "ui/AdminView.h"
#include "ui/ExamView.h"
#include "ui/SupervisorNotice.h"
#include "ui/WidgetTestSupport.h"
#include "ui/kit/ConfirmDialog.h"

#include "../net/NetTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

// Runs the candidate and the supervisor sides in one process against one TestServer, which is
// started once for the whole case. Each test signs in its own candidate NetworkManager, so
// attempts do not share client state. m_clock is passed by pointer into every controller's seams.
class TestSupervisionEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void messageThenForcedEnd();
    void refusedHandInIsNotSentAgain();

private:
    // The candidate's exam view on a started attempt of an exam, or null.
    std::unique_ptr<ExamView> startAttempt(NetworkManager* network, const QString& examId);
    // Scans the server's "sessions" listing for the first record with this attempt_id. An empty
    // object means the server has no session yet, so callers poll on it.
    QJsonObject sessionOf(const QString& attemptId);
    // Returns the row whose first column holds the session id, or -1. Callers poll it because the
    // admin list fills asynchronously.
    int rowOf(const AdminView& view, const QString& sessionId) const;
    // Both the attempt_id and the type must match, so events of other attempts run against the
    // same server are left out.
    QJsonArray eventsOf(const QString& attemptId, const QString& type);

    QTemporaryDir m_dir;
    TestServer m_server;
    nettest::ManagerFactory m_managers;
    examtest::ManualClock m_clock;
    // The path returned by facefixture::writeSequence. It is empty on failure, and each presence
    // page later reads it as its camera feed.
    QString m_blinkPattern;
};

void TestSupervisionEndToEnd::initTestCase()
{
    QVERIFY(widgettest::initThemedTest());
    QVERIFY(m_dir.isValid());
    m_blinkPattern = facefixture::writeSequence(
        m_dir.filePath(QStringLiteral("blink")),
        facefixture::blinkFrames(QStringLiteral("oooooooo cccc ") + QString(30, QLatin1Char('o'))));
    QVERIFY(!m_blinkPattern.isEmpty());
    // On failure, the server's own output becomes the failure message.
    QVERIFY2(m_server.start(), m_server.serverOutput().constData());
}

void TestSupervisionEndToEnd::cleanupTestCase()
{
    m_server.stop();
}

QJsonObject TestSupervisionEndToEnd::sessionOf(const QString& attemptId)
{
    for (const QJsonValue& s : m_server.testGet(QStringLiteral("sessions")).toArray()) {
        if (s.toObject().value(QStringLiteral("attempt_id")).toString() == attemptId)
            return s.toObject();
    }
    return {};
}

int TestSupervisionEndToEnd::rowOf(const AdminView& view, const QString& sessionId) const
{
    for (int row = 0; row < view.examsTable()->rowCount(); ++row) {
        if (view.examsTable()->item(row, 0)->text() == sessionId)
            return row;
    }
    return -1;
}

QJsonArray TestSupervisionEndToEnd::eventsOf(const QString& attemptId, const QString& type)
{
    QJsonArray found;
    for (const QJsonValue& e : m_server.testGet(QStringLiteral("events")).toArray()) {
        if (e.toObject().value(QStringLiteral("attempt_id")).toString() == attemptId &&
            e.toObject().value(QStringLiteral("type")).toString() == type)
            found.append(e);
    }
    return found;
}

std::unique_ptr<ExamView> TestSupervisionEndToEnd::startAttempt(NetworkManager* network, const QString& examId)
{
    ExamViewSeams seams;
    const QString base = m_server.baseUrl().toString();
    // The factory runs later, inside ExamView. It captures the base URL by value and points
    // proctoring at the server's base URL, not its API URL.
    seams.makeController = [this, base](QObject* parent) {
        ExamSeams s = examtest::seams(&m_clock); // production intervals
        s.proctoringBaseUrl = base;
        return new ExamController(s, parent);
    };
    // Copied so the presence factory captures a plain string rather than this.
    const QString pattern = m_blinkPattern;
    seams.makePresencePage = [pattern](QWidget* parent) {
        return new HumanValidationPage(PresenceCamera::imageSequence(pattern), parent);
    };
    auto view = std::make_unique<ExamView>(seams);
    view->setNetworkManager(network);
    view->resize(1000, 700);
    view->show();
    // Set before startExam so the view starts with the disclaimer already accepted.
    view->setProperty("disclaimerAccepted", true);
    view->startExam(examId);
    // The continue button enables once the presence check has read the image sequence. A 15 s
    // timeout returns null, which callers catch with QVERIFY(view).
    if (!QTest::qWaitFor([&]() { return view->presencePage()->continueButton()->isEnabled(); }, 15000))
        return nullptr;
    view->presencePage()->continueButton()->click();
    // The attempt counts as started only once the exam page is current; this wait also returns
    // null on timeout.
    if (!QTest::qWaitFor([&]() { return view->mainStack()->currentWidget() == view->examPage(); }, 15000))
        return nullptr;
    return view;
}

// Exam 2 runs end to end: the candidate answers, the supervisor sends a message and then forces
// the end. The test then checks the candidate's screens, the server's records, and that nothing is
// sent again.
void TestSupervisionEndToEnd::messageThenForcedEnd()
{
    // The candidate: exam 2 started through the presence check, one answer given.
    std::unique_ptr<NetworkManager> candidateNetwork = m_managers.make(m_server.apiUrl());
    QVERIFY(nettest::signIn(*candidateNetwork));
    std::unique_ptr<ExamView> view = startAttempt(candidateNetwork.get(), QStringLiteral("2"));
    QVERIFY(view);
    ExamView& exam = *view;
    ExamController* controller = exam.controller();
    QVERIFY(controller->isRunning());
    // The production supervision poll is 5000 ms. The 12 s waits below cover two polls plus
    // margin.
    QCOMPARE(controller->supervisionTimer()->interval(), 5000);
    exam.optionButtons().at(1)->click();
    // The server session appears only after the client has reported the attempt, so this is polled
    // for up to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(!sessionOf(controller->attemptId()).isEmpty(), 10000);
    // The server's numeric id is turned into the string form the admin table shows in its first
    // column.
    const QString sessionId =
        QString::number(sessionOf(controller->attemptId()).value(QStringLiteral("id")).toInteger());
    // This snapshot is matched later against what the server stored.
    const QList<int> answersAtEnd = controller->answers();
    QCOMPARE(answersAtEnd.first(), 2); // a multiple-answer question: the second option's bit

    // The supervisor: the candidate's exam on the list, selected.
    nettest::TestClient supervisorClient(m_server.apiUrl());
    QVERIFY(supervisorClient.signIn(TestServer::supervisorEmail(), TestServer::demoPassword()));
    // The view loads the session list itself over the supervisor's client, so the candidate's row
    // appears only after polling.
    AdminView admin(supervisorClient.get());
    admin.resize(1000, 760);
    admin.show();
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(admin, sessionId) >= 0, 10000);
    // The message and force-finish buttons act on the selected row; selectedExamId confirms that
    // the selection took.
    admin.examsTable()->selectRow(rowOf(admin, sessionId));
    QCOMPARE(admin.selectedExamId(), sessionId);

    // A message with markup: it reaches the candidate as text, over the exam, without taking the focus.
    exam.optionButtons().at(1)->setFocus();
    QWidget* focusBefore = exam.focusWidget();
    QVERIFY(focusBefore);
    const QString text = QStringLiteral("Merci de <b>rester</b> face à la caméra.");
    {
        // The driver answers the QInputDialog opened by the click by filling in the text and
        // accepting it, so the modal dialog does not block the test.
        ModalDriver driver;
        driver.expect("QInputDialog", [text](QWidget* widget) {
            auto* box = static_cast<QInputDialog*>(widget);
            box->setTextValue(text);
            box->accept();
        });
        admin.messageButton()->click();
    }
    // Delivery to the server is confirmed by a single dialog over the admin view; clicking its
    // confirm button closes it.
    QTRY_COMPARE_WITH_TIMEOUT(widgettest::visibleDialogs(admin).size(), 1, 10000);
    QCOMPARE(widgettest::visibleDialogs(admin).first()->titleLabel()->text(), QStringLiteral("Message envoyé"));
    widgettest::visibleDialogs(admin).first()->confirmButton()->click();
    // The timer starts after that confirmation, so the logged latency covers only delivery to the
    // candidate. It is logged, not asserted.
    QElapsedTimer sent;
    sent.start();
    SupervisorNotice* notice = exam.supervisorNotice();
    QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 12000);
    qInfo("message on the candidate's screen %lld ms after the supervisor's answer", sent.elapsed());
    // The raw text together with PlainText format means the tags are shown literally, not
    // rendered.
    QCOMPARE(notice->textLabel()->text(), text);
    QCOMPARE(notice->textLabel()->textFormat(), Qt::PlainText);
    QVERIFY(notice->headingLabel()->text().startsWith(QStringLiteral("Message de Nadia Roux à ")));
    // The notice must leave the focus where it was and hold no focused child.
    QCOMPARE(exam.focusWidget(), focusBefore);
    QVERIFY(!notice->isAncestorOf(QApplication::focusWidget()));
    QVERIFY(controller->isRunning());
    // Read, as the supervisor's details tab tells.
    QTRY_COMPARE_WITH_TIMEOUT(eventsOf(controller->attemptId(), QStringLiteral("supervisor_message_shown")).size(), 1,
                              10000);
    // The lambda runs on each poll: it reloads the details, allows 200 ms for the reply, then
    // checks that the label quotes the message with its markup as sent.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&]() {
            admin.showExamDetails(sessionId);
            QTest::qWait(200);
            return admin.messagesLabel()->text().contains(
                QStringLiteral("« Merci de <b>rester</b> face à la caméra. » : lu à "));
        }(),
        10000);

    // The forced end: confirmed by the supervisor, the candidate's attempt ends with its answers.
    admin.forceFinishButton()->click();
    // The confirm dialog opens synchronously on the click, so QCOMPARE suffices here. Confirming
    // sends the end, and a second dialog then reports success.
    QCOMPARE(widgettest::visibleDialogs(admin).size(), 1);
    widgettest::visibleDialogs(admin).first()->confirmButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(widgettest::visibleDialogs(admin).size(), 1, 10000);
    // This success dialog is left open until the final check of the exam list.
    ConfirmDialog* done = widgettest::visibleDialogs(admin).first();
    QCOMPARE(done->messageLabel()->text(), QStringLiteral("L'examen a été terminé avec succès."));
    sent.restart();
    QTRY_VERIFY_WITH_TIMEOUT(!controller->isRunning(), 12000);
    qInfo("attempt ended %lld ms after the supervisor's answer", sent.elapsed());
    // The reason is "ended_by_supervisor:" followed by the supervisor's name, and the same pair is
    // checked again in the server's exam_finish payload.
    QCOMPARE(controller->outcome(), QStringLiteral("forced"));
    QCOMPARE(controller->outcomeReason(), QStringLiteral("ended_by_supervisor:Nadia Roux"));
    QTRY_COMPARE_WITH_TIMEOUT(exam.mainStack()->currentWidget(), exam.endPage(), 10000);
    QCOMPARE(exam.endTitle()->text(), QStringLiteral("Examen arrêté par le surveillant"));
    QVERIFY(exam.endText()->text().startsWith(QStringLiteral("Nadia Roux a mis fin à votre examen à ")));
    QVERIFY(notice->isHidden());

    // The server holds the answers once, for this attempt, and "exam_finish" says why.
    const QString correlationId = controller->correlationId();
    // The lambda re-reads the server's results on every call and keeps only those carrying this
    // attempt's correlation id.
    auto submissions = [&]() {
        QJsonArray mine;
        for (const QJsonValue& r : m_server.testGet(QStringLiteral("results")).toArray()) {
            if (r.toObject().value(QStringLiteral("correlation_id")).toString() == correlationId)
                mine.append(r);
        }
        return mine;
    };
    QTRY_COMPARE_WITH_TIMEOUT(submissions().size(), 1, 10000);
    // The server may store the answers as an object or as a JSON string; both forms are parsed the
    // same way, as the payload is below.
    const QJsonValue storedAnswers = submissions().first().toObject().value(QStringLiteral("answers"));
    const QJsonObject answers = storedAnswers.isObject()
                                    ? storedAnswers.toObject()
                                    : QJsonDocument::fromJson(storedAnswers.toString().toUtf8()).object();
    // Question 0 holds 2 from the click on the second option. Question 1 was never answered and
    // reads -1.
    QCOMPARE(answers.value(QStringLiteral("0")).toInt(), 2);
    QCOMPARE(answers.value(QStringLiteral("1")).toInt(), -1);
    QTRY_COMPARE_WITH_TIMEOUT(eventsOf(controller->attemptId(), QStringLiteral("exam_finish")).size(), 1, 10000);
    QJsonValue payload =
        eventsOf(controller->attemptId(), QStringLiteral("exam_finish")).first()[QStringLiteral("payload")];
    const QJsonObject finish =
        payload.isObject() ? payload.toObject() : QJsonDocument::fromJson(payload.toString().toUtf8()).object();
    QCOMPARE(finish.value(QStringLiteral("outcome")).toString(), QStringLiteral("forced"));
    QCOMPARE(finish.value(QStringLiteral("outcomeReason")).toString(),
             QStringLiteral("ended_by_supervisor:Nadia Roux"));
    QCOMPARE(sessionOf(controller->attemptId()).value(QStringLiteral("status")).toString(), QStringLiteral("ended"));

    // Later answers and reports are refused, and the client sends none again.
    QVERIFY(m_server.resetRequestLog());
    int status = 0;
    // A direct submit with the attempt's own session token and a fresh correlation id, so the
    // request does not repeat the stored one. It must still get 409.
    m_server.call(QStringLiteral("POST"), QStringLiteral("qcm/2/submit"),
                  {{QStringLiteral("answers"), QJsonObject{{"0", 5}}},
                   {QStringLiteral("sessionToken"), controller->sessionToken()},
                   {QStringLiteral("correlationId"), QUuid::createUuid().toString(QUuid::WithoutBraces)}},
                  candidateNetwork->authToken(), &status);
    QCOMPARE(status, 409);
    // The spy's third signal argument is false for this report, which shows the server refused it.
    QSignalSpy ingested(controller->proctoringClient(), &ProctoringClient::eventIngested);
    controller->proctoringClient()->sendEvent(QStringLiteral("focus_lost"),
                                              {{QStringLiteral("attemptId"), controller->attemptId()}},
                                              controller->correlationId());
    QVERIFY(ingested.wait(10000));
    QCOMPARE(ingested.first().at(2).toBool(), false);
    // Six seconds is longer than one 5 s interval, so any client resend or message poll would have
    // shown up in the counts by now.
    QTest::qWait(6000); // more than one supervision interval
    // The single submit counted is the direct call above. The client sent none and made no message
    // polls.
    QCOMPARE(m_server.requestCount(QStringLiteral("qcm/*/submit")), 1);
    QCOMPARE(m_server.requestCount(QStringLiteral("exam/messages")), 0);
    QCOMPARE(submissions().size(), 1);

    // The supervisor's list shows the exam as ended.
    done->confirmButton()->click();
    // qMax keeps the row index valid while rowOf still returns -1. Column 4 holds the status.
    QTRY_COMPARE_WITH_TIMEOUT(admin.examsTable()->item(qMax(0, rowOf(admin, sessionId)), 4)->text(),
                              QStringLiteral("Terminé"), 10000);
    QCOMPARE(admin.timeLabel()->text(), QStringLiteral("Examen terminé par Nadia Roux"));
}

// Exam 3, but the server refuses the hand-in with 409. The controller must mark it Refused, queue
// nothing for replay and still show the end page.
void TestSupervisionEndToEnd::refusedHandInIsNotSentAgain()
{
    std::unique_ptr<NetworkManager> candidateNetwork = m_managers.make(m_server.apiUrl());
    QVERIFY(nettest::signIn(*candidateNetwork));
    std::unique_ptr<ExamView> exam = startAttempt(candidateNetwork.get(), QStringLiteral("3"));
    QVERIFY(exam);
    ExamController* controller = exam->controller();
    exam->optionButtons().at(0)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!sessionOf(controller->attemptId()).isEmpty(), 10000);
    const QString sessionId =
        QString::number(sessionOf(controller->attemptId()).value(QStringLiteral("id")).toInteger());

    // The server will not take this hand-in (it holds one already, say).
    QVERIFY(m_server.setFault(QStringLiteral("qcm/*/submit"),
                              QJsonObject{{QStringLiteral("status"), 409}, {QStringLiteral("count"), -1}}));
    QVERIFY(m_server.resetRequestLog());
    // The supervisor's token comes straight from auth/login, and the end is triggered through the
    // admin endpoint without any UI.
    const QString supervisor = m_server
                                   .call(QStringLiteral("POST"), QStringLiteral("auth/login"),
                                         {{QStringLiteral("email"), TestServer::supervisorEmail()},
                                          {QStringLiteral("password"), TestServer::demoPassword()}})
                                   .value(QStringLiteral("token"))
                                   .toString();
    int status = 0;
    m_server.call(QStringLiteral("POST"), QStringLiteral("admin/exams/%1/finish").arg(sessionId), {}, supervisor,
                  &status);
    QCOMPARE(status, 200);
    // Refused has to be reached within 12 s, which is long enough for the supervision poll that
    // sees the end.
    QTRY_COMPARE_WITH_TIMEOUT(controller->submission(), ExamController::Submission::Refused, 12000);
    QCOMPARE(controller->outcome(), QStringLiteral("forced"));
    // Nothing left to replay: neither queued nor held on disk.
    const QString correlationId = controller->correlationId();
    OfflineQueue* queue = candidateNetwork->offlineQueue();
    // Both the waiting entries and the in-flight entries are checked, so a refused hand-in held in
    // either list would fail the test.
    for (const OfflineEntry& entry : queue->entries() + queue->inFlight())
        QVERIFY(entry.payload.value(QStringLiteral("correlationId")).toString() != correlationId);
    // The candidate is not stuck: the termination page, saying the server did not take them.
    QTRY_COMPARE_WITH_TIMEOUT(exam->mainStack()->currentWidget(), exam->endPage(), 10000);
    QCOMPARE(exam->endTitle()->text(), QStringLiteral("Examen arrêté par le surveillant"));
    QVERIFY(exam->endText()->text().endsWith(
        QStringLiteral("Le serveur n'a pas accepté vos réponses après la fin de l'examen.")));
    // An explicit flush followed by a 1 s wait still leaves only the one submit since the reset,
    // so no refused hand-in was kept to replay.
    candidateNetwork->flushOfflineQueue();
    QTest::qWait(1000);
    QCOMPARE(m_server.requestCount(QStringLiteral("qcm/*/submit")), 1);
    // Clearing the fault lets the server take submits normally again.
    QVERIFY(m_server.clearFaults());
}

QTEST_MAIN(TestSupervisionEndToEnd)
#include "tst_supervisionendtoend.moc"
