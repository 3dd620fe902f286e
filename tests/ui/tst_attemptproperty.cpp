#include "app/Integrity.h"
#include "exam/ExamController.h"
#include "exam/ExamTestSupport.h"
#include "exam/QuestionSet.h"
#include "exam/SystemMonitor.h"
#include "net/NetTestSupport.h"
#include "presence/HumanValidationPage.h"
#include "presence/PresenceCamera.h"
#include "proctoring/ProctoringClient.h"
#include "proctoring/ReportSpool.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"
#include "ui/ExamView.h"
#include "ui/kit/ConfirmDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <rapidcheck.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <sstream>

// A randomised candidate: RapidCheck draws sequences of what candidates and
// networks do, a real exam view and controller (offscreen) play them against
// the reference server with a driven clock, and what the server stored is
// held against what the candidate did. A failing sequence is shrunk to its
// shortest form and printed with the seed that replays it.
//
//   VELTRA_PROPERTY_RUNS=n   sequences to try (default 12)
//   VELTRA_PROPERTY_SEED=s   replays a run (the seed is printed at the start)
//   VELTRA_PROPERTY_TRACE=1  prints every step and the state it left
//   RC_PARAMS=...            RapidCheck's own settings, when given, win

namespace {

enum class Kind {
    Open,        // a = exam, b: bit 0 delays its questions, bit 1 waits for the start, 4 = 40 options
    Leave,       // "Retour" / "Annuler" before the attempt started
    Start,       // "Démarrer l'examen" on the preparation page
    Presence,    // the presence check passes (a re-check always does, at once)
    Answer,      // a = option on the current question
    Next,        // next question (or the review after the last)
    Previous,    //
    Review,      // the review page
    Back,        // from the review back to the questions
    Tile,        // a = question whose tile on the review is clicked
    Finish,      // hand in through the review
    Retry,       // "Réessayer l'envoi" on a review after a failed hand-in
    Timeout,     // the clock runs to the deadline
    Stall,       // a = seconds the GUI thread was frozen
    Sleep,       // a = minutes the machine slept
    ClockBack,   // a = minutes the wall clock goes back
    Close,       // the window is closed, then the client starts again
    Kill,        // the process dies, then the client starts again
    Fault,       // a = endpoint, b = fault, on the server's next answers
    ServiceDown, // the proctoring service answers 503 to everything
    ServiceUp,   //
    Wait,        // a = tenths of a second of real time
    // What candidates do in a few steps, drawn as one so that random runs reach it:
    Switch,       // exam a opened (its questions slow), left at once for another, which starts
    FailedFinish, // the hand-in meets a refusal (a even: 500, odd: the answer is lost)
    ProgramList,  // the server's forbidden-program list arrives again, a: 40, 600 or 20 000 items
};

struct Op {
    Kind kind = Kind::Wait;
    int a = 0;
    int b = 0;
};

const char* kindName(Kind k)
{
    static const char* names[] = {
        "Open",  "Leave",       "Start",     "Presence", "Answer", "Next",         "Previous",   "Review", "Back",
        "Tile",  "Finish",      "Retry",     "Timeout",  "Stall",  "Sleep",        "ClockBack",  "Close",  "Kill",
        "Fault", "ServiceDown", "ServiceUp", "Wait",     "Switch", "FailedFinish", "ProgramList"};
    static_assert(sizeof(names) / sizeof(names[0]) == int(Kind::ProgramList) + 1);
    return names[int(k)];
}

const int kListSizes[] = {40, 600, 20000};

const int kDialogReadingMs = 300;
const QString kEndPageBehindDialog = QStringLiteral("the end page is shown behind a dialog");

const QStringList kFaultEndpoints{QStringLiteral("qcm/*/questions"), QStringLiteral("exam/start"),
                                  QStringLiteral("qcm/*/submit"), QStringLiteral("exam/heartbeat"),
                                  QStringLiteral("proctoring/events")};

QJsonObject faultObject(int which)
{
    switch (which % 6) {
    case 0:
        return {{"count", 1}, {"delayMs", 400}};
    case 1:
        return {{"count", 3}, {"drop", true}};
    case 2:
        return {{"count", 1}, {"status", 500}};
    case 3:
        return {{"count", 1}, {"status", 409}};
    case 4:
        return {{"count", 1}, {"status", 429}, {"retryAfter", 1}};
    default:
        return {{"count", 1}, {"dropAnswer", true}};
    }
}

const char* faultName(int which)
{
    static const char* names[] = {"delay", "drop", "500", "409", "429", "dropAnswer"};
    return names[which % 6];
}

std::ostream& operator<<(std::ostream& os, const Op& op)
{
    os << kindName(op.kind);
    switch (op.kind) {
    case Kind::Open:
        os << '(' << (op.a % 3 + 1) << ((op.b & 1) ? ", slow questions" : "") << ((op.b & 2) ? ", wait" : "")
           << (op.b == 4 ? ", 40 options" : "") << ')';
        break;
    case Kind::Answer:
        os << '(' << op.a << ')';
        break;
    case Kind::Stall:
        os << '(' << op.a << " s)";
        break;
    case Kind::Sleep:
    case Kind::ClockBack:
        os << '(' << op.a << " min)";
        break;
    case Kind::Fault:
        os << '(' << qPrintable(kFaultEndpoints.at(op.a % kFaultEndpoints.size())) << ", " << faultName(op.b) << ')';
        break;
    case Kind::Wait:
        os << '(' << op.a * 100 << " ms)";
        break;
    case Kind::Switch:
        os << '(' << (op.a % 3 + 1) << " -> " << ((op.a + 1 + op.b % 2) % 3 + 1) << ')';
        break;
    case Kind::FailedFinish:
        os << '(' << ((op.a % 2) ? "answer lost" : "500") << ')';
        break;
    case Kind::ProgramList:
        os << '(' << kListSizes[op.a % 3] << " items)";
        break;
    default:
        break;
    }
    return os;
}

} // namespace

namespace rc {
template <> struct Arbitrary<Op> {
    static Gen<Op> arbitrary()
    {
        // Weighted towards what keeps an attempt going, so that most
        // sequences reach the hand-in.
        const Gen<Kind> kind = gen::weightedElement<Kind>(
            {{6, Kind::Open},       {1, Kind::Leave}, {2, Kind::Start},    {3, Kind::Presence},
             {10, Kind::Answer},    {4, Kind::Next},  {2, Kind::Previous}, {2, Kind::Review},
             {1, Kind::Back},       {1, Kind::Tile},  {3, Kind::Finish},   {1, Kind::Retry},
             {1, Kind::Timeout},    {2, Kind::Stall}, {1, Kind::Sleep},    {1, Kind::ClockBack},
             {1, Kind::Close},      {1, Kind::Kill},  {4, Kind::Fault},    {1, Kind::ServiceDown},
             {1, Kind::ServiceUp},  {3, Kind::Wait},  {2, Kind::Switch},   {2, Kind::FailedFinish},
             {1, Kind::ProgramList}});
        return gen::apply(
            [](Kind k, int a, int b) {
                return Op{k, a, b};
            },
            kind, gen::inRange(0, 6), gen::inRange(0, 6));
    }
};
} // namespace rc

namespace {

// A webcam that shows an empty grey room: the presence check runs, and the
// test passes it by hand (its detection is proven elsewhere).
class GreyCapture : public cv::VideoCapture {
public:
    bool isOpened() const override { return true; }
    bool grab() override { return true; }
    bool retrieve(cv::OutputArray image, int) override
    {
        cv::Mat(120, 160, CV_8UC3, cv::Scalar(128, 128, 128)).copyTo(image);
        return true;
    }
    bool read(cv::OutputArray image) override { return retrieve(image, 0); }
};

// What the candidate did in one attempt, as the candidate saw it.
struct Attempt {
    QString examId;
    QString correlationId;
    QString attemptId;
    QList<int> answers;   // what the view showed as chosen, question by question
    QList<bool> multiple; // a multiple-answer question: no box ticked is 0 or -1 alike
    qint64 startMs = -1;
    qint64 handInMs = -1;
    int limitSeconds = 0;
    bool killed = false;
    bool servedSet = false; // questions served by the test, not the exam's own
};

class Candidate {
public:
    Candidate()
    {
        m_dialogs.setInterval(20);
        QObject::connect(&m_dialogs, &QTimer::timeout, [this] {
            // Every question the exam view asks is answered with its main
            // button, after the candidate has read it for a moment: long
            // enough for a reply to arrive inside the dialog's own loop.
            auto* dialog = qobject_cast<ConfirmDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                m_dialogShown.invalidate();
                return;
            }
            if (m_view && m_view->mainStack()->currentWidget() == m_view->endPage() &&
                !m_problems.contains(kEndPageBehindDialog))
                m_problems << kEndPageBehindDialog;
            if (!m_dialogShown.isValid())
                m_dialogShown.start();
            else if (m_dialogShown.elapsed() >= kDialogReadingMs)
                dialog->confirmButton()->click();
        });
        m_dialogs.start();
    }
    ~Candidate() { stop(); }

    // A machine of its own: nothing an earlier sequence left on disk. The
    // server starts afresh now and then, so that reading back what it stored
    // stays quick over thousands of sequences.
    bool reset()
    {
        stop();
        if (m_sequences++ % kSequencesPerServer == 0 && !renewServer())
            return false;
        m_server->clearFaults();
        m_reportRefusalInjected = false;
        QDir(dataDir()).removeRecursively();
        m_attempts.clear();
        m_problems.clear();
        m_proctorLog.clear();
        boot();
        return m_view != nullptr;
    }

    void play(const Op& op)
    {
        switch (op.kind) {
        case Kind::Open:
            // The wide set starts at once: its options are what is to be tried.
            open(QString::number(op.a % 3 + 1), op.b & 1, (op.b & 2) || op.b == 4, op.b == 4);
            break;
        case Kind::Switch:
            open(QString::number(op.a % 3 + 1), true, false, false);
            open(QString::number((op.a + 1 + op.b % 2) % 3 + 1), false, true, false);
            break;
        case Kind::FailedFinish:
            if (m_view && controller()->isRunning()) {
                m_server->setFault(QStringLiteral("qcm/*/submit"), (op.a % 2) ? faultObject(5) : faultObject(2));
                finish();
            }
            break;
        case Kind::Leave:
            leave();
            break;
        case Kind::Presence:
            passPresence();
            break;
        case Kind::Start:
            if (m_view && m_view->mainStack()->currentWidget() == m_view->preparationPage())
                clickIfUsable(m_view->startButton());
            break;
        case Kind::Answer:
            answer(op.a);
            break;
        case Kind::Next:
            clickIfUsable(m_view ? m_view->nextButton() : nullptr);
            break;
        case Kind::Previous:
            clickIfUsable(m_view ? m_view->previousButton() : nullptr);
            break;
        case Kind::Review:
            if (m_view && controller()->isRunning() && m_view->mainStack()->currentWidget() == m_view->examPage())
                m_view->showReview();
            break;
        case Kind::Back:
            clickIfUsable(m_view ? m_view->backToQuestionsButton() : nullptr);
            break;
        case Kind::Tile:
            if (m_view && m_view->innerStack()->currentWidget() == m_view->reviewScrollArea()) {
                QList<QAbstractButton*> tiles;
                for (int i = 0; i < m_view->tilesGrid()->count(); ++i) {
                    if (auto* tile = qobject_cast<QAbstractButton*>(m_view->tilesGrid()->itemAt(i)->widget()))
                        tiles << tile;
                }
                if (!tiles.isEmpty())
                    clickIfUsable(tiles.at(op.a % tiles.size()));
            }
            break;
        case Kind::Finish:
            finish();
            break;
        case Kind::Retry:
            if (m_view && controller()->isHandedIn() &&
                controller()->submission() == ExamController::Submission::Retryable)
                clickIfUsable(m_view->finishButton());
            break;
        case Kind::Timeout:
            if (m_view && controller()->isRunning() && controller()->timeLimitSeconds() > 0) {
                m_clock.advance(qint64(controller()->remainingSeconds()) * 1000 + 500);
                controller()->updateTimer();
            }
            break;
        case Kind::Stall:
            stall(qint64(op.a + 1) * 1000);
            break;
        case Kind::Sleep:
            stall(qint64(op.a + 1) * 60 * 1000);
            break;
        case Kind::ClockBack:
            m_clock.jumpWall(-qint64(op.a + 1) * 60 * 1000);
            if (m_view && controller()->isRunning())
                controller()->updateTimer();
            break;
        case Kind::Close:
            close();
            break;
        case Kind::Kill:
            kill();
            break;
        case Kind::Fault:
            m_server->setFault(kFaultEndpoints.at(op.a % kFaultEndpoints.size()), faultObject(op.b));
            // A 409 from the service is a refusal for good: a report it meets is not sent again.
            m_reportRefusalInjected =
                m_reportRefusalInjected ||
                (kFaultEndpoints.at(op.a % kFaultEndpoints.size()).startsWith(QLatin1String("proctoring")) &&
                 faultObject(op.b).value(QStringLiteral("status")).toInt() == 409);
            break;
        case Kind::ServiceDown:
            setServiceDown(true);
            break;
        case Kind::ServiceUp:
            setServiceDown(false);
            break;
        case Kind::Wait:
            QTest::qWait(op.a * 100 + 50);
            break;
        case Kind::ProgramList:
            receiveProgramList(kListSizes[op.a % 3]);
            break;
        }
        QTest::qWait(20);
        observe();
        if (m_trace) {
            std::ostringstream step;
            step << op;
            qInfo("%-28s phase %s, page %s, %d attempts", step.str().c_str(),
                  m_view ? qPrintable(examPhaseName(controller()->phase())) : "-", m_view ? pageName() : "-",
                  int(m_attempts.size()));
        }
    }

    // The sequence is over: the network heals, a running attempt is handed
    // in, and the next start sends whatever waits on disk.
    void settle()
    {
        m_server->clearFaults();
        setServiceDown(false);
        if (m_view && controller()->isRunning())
            finish();
        (void)QTest::qWaitFor(
            [this] { return !m_view || controller()->submission() != ExamController::Submission::Awaiting; }, 15000);
        observe();
        // The candidate quits as the main window does: what is on the wire goes out first.
        if (m_view)
            controller()->settle(5000);
        restart(false);
        (void)QTest::qWaitFor([this] { return storedAll(); }, 20000);
        // The end-of-attempt reports held on disk go out with the client's
        // replays (the start sent them already): a few rounds at most.
        for (int round = 0; round < 10 && !reportsSettled(); ++round) {
            client()->flushOfflineQueue();
            (void)QTest::qWaitFor([this] { return reportsSettled(); }, 1000);
        }
        // Everything that could be sent twice has had its chance.
        client()->flushOfflineQueue();
        QTest::qWait(300);
    }

    int attemptCount() const { return int(m_attempts.size()); }

    // What the server holds against what the candidate did.
    QStringList violations() const
    {
        QStringList out = m_problems;
        const QJsonArray results = m_server->testGet(QStringLiteral("results")).toArray();
        const QJsonArray events = m_server->testGet(QStringLiteral("events")).toArray();
        const QJsonArray media = m_server->testGet(QStringLiteral("media")).toArray();
        QHash<QString, const Attempt*> byCorrelation;
        for (const Attempt& a : m_attempts)
            byCorrelation.insert(a.correlationId, &a);

        for (const Attempt& a : m_attempts) {
            const QString who = QStringLiteral("exam %1 (%2)").arg(a.examId, a.correlationId.left(8));
            QList<QJsonObject> stored;
            for (const QJsonValue& row : results) {
                if (row[QStringLiteral("correlation_id")].toString() == a.correlationId)
                    stored << row.toObject();
            }
            if (stored.size() != 1) {
                out << who + QStringLiteral(": stored %1 times").arg(stored.size());
                continue;
            }
            const QJsonObject row = stored.first();
            if (row[QStringLiteral("qcm_id")].toVariant().toString() != a.examId)
                out << who + QStringLiteral(": stored as exam %1")
                                 .arg(row[QStringLiteral("qcm_id")].toVariant().toString());
            if (!a.servedSet && !row[QStringLiteral("integrity_ok")].toVariant().toBool())
                out << who + QStringLiteral(": graded against another question set");
            const QJsonObject answers = row[QStringLiteral("answers")].toObject();
            QList<int> got;
            QList<int> chosen = a.answers;
            for (int i = 0; i < a.answers.size(); ++i) {
                got << answers.value(QString::number(i)).toInt(-99);
                // Nothing ticked reads the same whether never touched (-1) or emptied (0).
                if (a.multiple.value(i) && got[i] == 0)
                    got[i] = -1;
                if (a.multiple.value(i) && chosen[i] == 0)
                    chosen[i] = -1;
            }
            if (got != chosen || answers.size() != a.answers.size())
                out << who + QStringLiteral(": stored answers %1, chosen %2").arg(show(got), show(a.answers));
            if (!a.killed && a.handInMs >= 0) {
                const qint64 elapsed = (a.handInMs - a.startMs) / 1000;
                const int spent = row[QStringLiteral("time_spent")].toInt();
                if (qAbs(spent - elapsed) > 1)
                    out << who + QStringLiteral(": time_spent %1 s, elapsed %2 s").arg(spent).arg(elapsed);
            }
            // The service back and the client signed in again, every attempt
            // the service knows (its "exam_start" went in) has its end once,
            // whatever was down, cut, closed or killed meanwhile (a killed
            // client's stand-ins are sent by the next start).
            int starts = 0;
            int finishes = 0;
            int summaries = 0;
            for (const QJsonValue& e : events) {
                if (a.attemptId.isEmpty() || e[QStringLiteral("attempt_id")].toString() != a.attemptId)
                    continue;
                const QString type = e[QStringLiteral("type")].toString();
                starts += type == QLatin1String("exam_start");
                finishes += type == QLatin1String("exam_finish");
                summaries += type == QLatin1String("exam_attempt_summary");
            }
            const bool mustEnd = starts == 1 && !(m_reportRefusalInjected && reportRefused(a.attemptId));
            if (finishes > 1 || summaries > 1 || (mustEnd && (finishes != 1 || summaries != 1)))
                out << who + QStringLiteral(": %1 exam_finish, %2 summaries").arg(finishes).arg(summaries);
        }
        // Nothing of one attempt is filed under another.
        for (const QJsonArray* rows : {&events, &media}) {
            for (const QJsonValue& row : *rows) {
                const Attempt* owner = byCorrelation.value(row[QStringLiteral("correlation_id")].toString());
                if (owner && !owner->attemptId.isEmpty() && !row[QStringLiteral("attempt_id")].toString().isEmpty() &&
                    row[QStringLiteral("attempt_id")].toString() != owner->attemptId)
                    out << QStringLiteral("%1 of %2 filed under attempt %3")
                               .arg(row[QStringLiteral("type")].toString(QStringLiteral("upload")),
                                    owner->correlationId.left(8), row[QStringLiteral("attempt_id")].toString());
            }
        }
        for (const QJsonValue& row : results) {
            const Attempt* owner = byCorrelation.value(row[QStringLiteral("correlation_id")].toString());
            if (owner && row[QStringLiteral("qcm_id")].toVariant().toString() != owner->examId)
                out << QStringLiteral("a submission of exam %1 filed as exam %2")
                           .arg(owner->examId, row[QStringLiteral("qcm_id")].toVariant().toString());
        }
        return out;
    }

private:
    static constexpr int kSequencesPerServer = 100;

    // More options than an answer mask holds, served in place of an exam's own.
    static QByteArray wideQuestionSet()
    {
        QJsonArray options;
        for (int i = 0; i < 40; ++i)
            options.append(QJsonObject{{"id", i + 1}, {"text", QStringLiteral("Option %1").arg(i + 1)}});
        const QJsonArray questions{QJsonObject{{"id", 901},
                                               {"question_text", "Cochez les bonnes options"},
                                               {"type", "multiple"},
                                               {"answers", options}},
                                   QJsonObject{{"id", 902},
                                               {"question_text", "Une seule"},
                                               {"type", "single"},
                                               {"answers", QJsonArray{QJsonObject{{"id", 1}, {"text", "Oui"}},
                                                                      QJsonObject{{"id", 2}, {"text", "Non"}}}}}};
        return QJsonDocument(QJsonObject{{"success", true}, {"time_limit", 20}, {"questions", questions}})
            .toJson(QJsonDocument::Compact);
    }

    bool renewServer()
    {
        m_server = std::make_unique<TestServer>();
        if (!m_server->start())
            return false;
        // Enough passages of each exam for every attempt the sequences make.
        for (int exam = 1; exam <= 3; ++exam) {
            if (!m_server->addAssignments(TestServer::demoEmail(), exam, 2000))
                return false;
        }
        return true;
    }

    static QString dataDir() { return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation); }

    static QString show(const QList<int>& values)
    {
        QStringList parts;
        for (int v : values)
            parts << QString::number(v);
        return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
    }

    ExamController* controller() const { return m_view->controller(); }

    const char* pageName() const
    {
        const QWidget* page = m_view->mainStack()->currentWidget();
        if (page == m_view->presencePage())
            return m_view->presencePage()->isRunning() ? "presence" : "presence (stopped)";
        if (page == m_view->preparationPage())
            return m_view->startButton()->isEnabled() ? "preparation" : "preparation (no start)";
        if (page == m_view->examPage())
            return m_view->innerStack()->currentWidget() == m_view->reviewScrollArea() ? "review" : "questions";
        return page == m_view->endPage() ? "end" : "other";
    }
    NetworkManager* client() const { return m_client->get(); }

    void boot()
    {
        SystemMonitor::resetPolicyForTesting();
        m_client = std::make_unique<nettest::TestClient>(m_server->apiUrl());
        if (!m_client->signIn(TestServer::demoEmail(), TestServer::demoPassword()) ||
            !QTest::qWaitFor([] { return SystemMonitor::policyLoaded(); }, 10000)) {
            m_problems << QStringLiteral("the client could not sign in");
            return;
        }
        ExamViewSeams seams;
        const QString base = m_server->baseUrl().toString();
        seams.makeController = [this, base](QObject* parent) {
            ExamSeams s = examtest::seams(&m_clock);
            s.proctoringBaseUrl = base;
            auto* c = new ExamController(s, parent);
            QObject::connect(c, &ExamController::examStarted, [this, c] { onStarted(c); });
            return c;
        };
        seams.makePresencePage = [](QWidget* parent) {
            return new HumanValidationPage(PresenceCamera::custom([] { return std::make_unique<GreyCapture>(); }),
                                           parent);
        };
        m_view = std::make_unique<ExamView>(seams);
        m_view->setNetworkManager(client());
        m_view->resize(1000, 700);
        m_view->show();
    }

    void stop()
    {
        m_view.reset();
        m_client.reset();
    }

    void restart(bool killed)
    {
        if (!killed) {
            stop();
        } else {
            // A killed process writes nothing more: whatever its objects
            // write while they are torn down here is undone.
            const QHash<QString, QByteArray> disk = snapshot();
            stop();
            restore(disk);
        }
        boot();
    }

    static QHash<QString, QByteArray> snapshot()
    {
        QHash<QString, QByteArray> files;
        QDirIterator it(dataDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(QLatin1String(".log")))
                continue;
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                files.insert(path, file.readAll());
        }
        return files;
    }

    static void restore(const QHash<QString, QByteArray>& files)
    {
        QDirIterator it(dataDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.endsWith(QLatin1String(".log")) && !files.contains(path))
                QFile::remove(path);
        }
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QFile file(it.key());
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(it.value());
        }
    }

    void onStarted(ExamController* c)
    {
        Attempt a;
        a.examId = c->examId();
        a.correlationId = c->correlationId();
        a.attemptId = c->attemptId();
        a.startMs = m_clock.monotonicMs();
        a.limitSeconds = c->timeLimitSeconds();
        a.servedSet = !c->questions().isEmpty() && QuestionSet::optionCount(c->questions().at(0)) > 31;
        for (int i = 0; i < c->questions().size(); ++i) {
            a.answers << c->answerAt(i);
            a.multiple << QuestionSet::isMultiple(c->questions().at(i));
        }
        m_attempts << a;
    }

    Attempt* current()
    {
        if (!m_view)
            return nullptr;
        const QString correlation = controller()->correlationId();
        for (Attempt& a : m_attempts) {
            if (a.correlationId == correlation)
                return &a;
        }
        return nullptr;
    }

    // After every step: the hand-in time, the service's state, the presence
    // re-checks (passed), the countdown against the deadline the test knows.
    void observe()
    {
        if (!m_view)
            return;
        Attempt* a = current();
        if (a && a->startMs >= 0) {
            // The limit may come after the start; the deadline still counts from it.
            if (a->limitSeconds <= 0)
                a->limitSeconds = controller()->timeLimitSeconds();
            if (controller()->isHandedIn() && a->handInMs < 0)
                a->handInMs = m_clock.monotonicMs();
        }
        if (controller()->isRechallengePending())
            passPresence();
        if (a && a->startMs >= 0 && controller()->isRunning() && !controller()->isRechallengePending() &&
            a->limitSeconds > 0 && !m_rechecked.contains(a->correlationId)) {
            const qint64 expected = a->limitSeconds - (m_clock.monotonicMs() - a->startMs) / 1000;
            if (qAbs(controller()->remainingSeconds() - expected) > 1)
                m_problems << QStringLiteral("exam %1: %2 s left on the countdown, %3 s by the deadline")
                                  .arg(a->examId)
                                  .arg(controller()->remainingSeconds())
                                  .arg(expected);
        }
        if (controller()->isRechallengePending() && a)
            m_rechecked.insert(a->correlationId);
    }

    // However long the list a server sends, the client keeps what a check
    // can match within a few milliseconds on the GUI thread.
    void receiveProgramList(int size)
    {
        if (!m_view)
            return;
        QJsonArray items;
        for (int i = 0; i < size; ++i)
            items.append(
                QJsonObject{{"name", QStringLiteral("vtlist%1").arg(i)}, {"label", QStringLiteral("Outil %1").arg(i)}});
        const QJsonObject list{{"items", items}, {"version", QStringLiteral("property-%1").arg(size)}};
        m_server->setFault(
            QStringLiteral("app/forbiddenProcesses"),
            {{"count", 1}, {"body", QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))}});
        QSignalSpy ready(client(), &NetworkManager::forbiddenProcessesReady);
        QSignalSpy failed(client(), &NetworkManager::forbiddenProcessesFailed);
        client()->fetchForbiddenProcesses();
        (void)QTest::qWaitFor([&] { return ready.count() + failed.count() > 0; }, 5000);
        if (SystemMonitor::policyCount() > ProcessPolicy::kMaxItems)
            m_problems << QStringLiteral("the client holds a forbidden-program list of %1 items")
                              .arg(SystemMonitor::policyCount());
    }

    void open(const QString& examId, bool slowQuestions, bool waitForStart, bool wide)
    {
        if (!m_view || controller()->isRunning() || controller()->isSubmitting() ||
            controller()->phase() == ExamPhase::StartPending)
            return;
        // A hand-in waiting to be sent again keeps the candidate on its review.
        if (controller()->isHandedIn() && controller()->submission() == ExamController::Submission::Retryable)
            return;
        // An exam being prepared is left first, as from the dashboard.
        leave();
        QJsonObject served{{"count", 1}};
        if (slowQuestions)
            served.insert("delayMs", 300);
        if (wide)
            served.insert("body", QString::fromUtf8(wideQuestionSet()));
        if (served.size() > 1)
            m_server->setFault(QStringLiteral("qcm/%1/questions").arg(examId), served);
        m_view->setProperty("disclaimerAccepted", true);
        m_view->setExamTitle(QStringLiteral("Examen ") + examId);
        m_view->startExam(examId);
        QTest::qWait(20);
        observe();
        if (!waitForStart)
            return;
        passPresence();
        (void)QTest::qWaitFor(
            [this] {
                if (m_view->mainStack()->currentWidget() == m_view->preparationPage() &&
                    m_view->startButton()->isEnabled())
                    m_view->startButton()->click();
                return controller()->isRunning() || m_view->mainStack()->currentWidget() != m_view->presencePage();
            },
            5000);
    }

    // Whatever the view lets the candidate click counts, during the attempt
    // or after it: the view is what the candidate believes.
    // "Annuler" on the presence check, "Retour" on the preparation page.
    void leave()
    {
        if (!m_view || controller()->isRunning() || controller()->isHandedIn() ||
            m_view->mainStack()->currentWidget() == m_view->endPage())
            return;
        HumanValidationPage* page = m_view->presencePage();
        if (m_view->mainStack()->currentWidget() == page && page->isRunning())
            page->cancelButton()->click();
        else if (controller()->phase() != ExamPhase::Idle)
            QMetaObject::invokeMethod(m_view.get(), "onBackClicked");
    }

    // The camera's own detection is proven elsewhere: here the check passes
    // as the page reports it after a confirmed blink.
    void passPresence()
    {
        HumanValidationPage* page = m_view ? m_view->presencePage() : nullptr;
        if (!page || m_view->mainStack()->currentWidget() != page || !page->isRunning())
            return;
        page->stop();
        emit page->validationPassed();
    }

    void answer(int option)
    {
        if (!m_view || m_view->mainStack()->currentWidget() != m_view->examPage() ||
            m_view->innerStack()->currentWidget() != m_view->questionScrollArea())
            return;
        const QList<QAbstractButton*> buttons = m_view->optionButtons();
        if (buttons.isEmpty())
            return;
        // Past 31 options, the ones an answer mask cannot hold.
        QAbstractButton* button =
            buttons.at(buttons.size() > 31 ? (28 + option) % buttons.size() : option % buttons.size());
        if (!button->isEnabled() || !button->isVisible())
            return;
        QTest::mouseClick(button, Qt::LeftButton);
        Attempt* a = current();
        const int index = controller()->currentQuestionIndex();
        if (!a || index < 0 || index >= a->answers.size())
            return;
        // What the candidate now sees chosen is what must be stored.
        const bool multiple = QuestionSet::isMultiple(controller()->questions().at(index));
        int shown = multiple ? 0 : -1;
        for (int j = 0; j < buttons.size(); ++j) {
            if (!buttons.at(j)->isChecked())
                continue;
            if (multiple && j >= 31)
                m_problems << QStringLiteral("exam %1: option %2 of question %3 shows chosen, no answer can hold it")
                                  .arg(a->examId)
                                  .arg(j + 1)
                                  .arg(index + 1);
            else
                shown = multiple ? (shown | (1 << j)) : j;
        }
        a->answers[index] = shown;
    }

    void finish()
    {
        if (!m_view || !controller()->isRunning())
            return;
        if (m_view->mainStack()->currentWidget() != m_view->examPage())
            return;
        if (m_view->innerStack()->currentWidget() != m_view->reviewScrollArea())
            m_view->showReview();
        clickIfUsable(m_view->finishButton());
    }

    void stall(qint64 ms)
    {
        // Time passes with no event handled, then the queued work runs.
        m_clock.advance(ms);
        if (m_view && controller()->isRunning())
            controller()->updateTimer();
    }

    void close()
    {
        if (!m_view)
            return;
        // What the main window does when it is closed.
        if (controller()->phase() != ExamPhase::Idle) {
            controller()->abandonAttempt();
            m_view->hide();
            controller()->settle(3000);
        }
        observe();
        restart(false);
    }

    void kill()
    {
        if (!m_view)
            return;
        if (Attempt* a = current(); a && a->startMs >= 0)
            a->killed = !controller()->isHandedIn();
        restart(true);
    }

    void setServiceDown(bool down)
    {
        for (const QString& endpoint : {QStringLiteral("proctoring/events"), QStringLiteral("proctoring/upload")}) {
            if (down)
                m_server->setFault(endpoint, {{"count", -1}, {"status", 503}});
        }
        if (!down)
            m_server->clearFaults();
    }

    static void clickIfUsable(QAbstractButton* button)
    {
        if (button && button->isVisible() && button->isEnabled())
            button->click();
    }

    // No end-of-attempt report left on disk or on the wire.
    bool reportsSettled() const
    {
        return ReportSpool().reports().isEmpty() &&
               (!m_view || controller()->proctoringClient()->pendingRequests() == 0);
    }

    bool reportRefused(const QString& attemptId) const
    {
        for (const testenv::LogRecord& r : m_proctorLog.events(QStringLiteral("reportRefused"))) {
            if (r.data.value(QStringLiteral("attemptId")).toString() == attemptId)
                return true;
        }
        return false;
    }

    bool storedAll() const
    {
        const QJsonArray results = m_server->testGet(QStringLiteral("results")).toArray();
        QSet<QString> stored;
        for (const QJsonValue& row : results)
            stored.insert(row[QStringLiteral("correlation_id")].toString());
        for (const Attempt& a : m_attempts) {
            if (a.startMs >= 0 && !stored.contains(a.correlationId))
                return false;
        }
        return true;
    }

    std::unique_ptr<TestServer> m_server;
    int m_sequences = 0;
    examtest::ManualClock m_clock;
    QTimer m_dialogs;
    QElapsedTimer m_dialogShown;
    std::unique_ptr<nettest::TestClient> m_client;
    std::unique_ptr<ExamView> m_view;
    QList<Attempt> m_attempts;
    QSet<QString> m_rechecked;
    QStringList m_problems;
    bool m_reportRefusalInjected = false;
    testenv::LogCapture m_proctorLog{QStringLiteral("proctor")};
    const bool m_trace = qEnvironmentVariableIsSet("VELTRA_PROPERTY_TRACE");
};

} // namespace

static QtMessageHandler g_qtHandler = nullptr;

// Thousands of exam pages repeat the same platform notices (no sound
// server, no window manager offscreen); the test's own output stays readable.
static void quietPlatformNotices(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QLatin1String category(context.category ? context.category : "");
    if (type == QtWarningMsg &&
        (category.startsWith(QLatin1String("qt.multimedia")) || message.contains(QLatin1String("propagateSizeHints"))))
        return;
    g_qtHandler(type, context, message);
}

class TestAttemptProperty : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        testenv::isolateUserData();
        testenv::initQuietLogger();
        g_qtHandler = qInstallMessageHandler(quietPlatformNotices);
        ExamController::setIntegritySource(&veltra::integrity::attemptSummary);
    }

    void randomCandidates()
    {
        if (qEnvironmentVariableIsEmpty("RC_PARAMS")) {
            const QByteArray given = qgetenv("VELTRA_PROPERTY_SEED");
            const quint64 seed = given.isEmpty() ? QRandomGenerator::system()->generate64() : given.toULongLong();
            const int runs = qEnvironmentVariableIntValue("VELTRA_PROPERTY_RUNS");
            const QByteArray params = "seed=" + QByteArray::number(seed) +
                                      " max_success=" + QByteArray::number(runs > 0 ? runs : 12) +
                                      " max_size=40 verbose_progress=1";
            qputenv("RC_PARAMS", params);
            qInfo("randomised candidate: seed %llu (replay: VELTRA_PROPERTY_SEED=%llu)", seed, seed);
        } else {
            qInfo("randomised candidate: RC_PARAMS=%s", qgetenv("RC_PARAMS").constData());
        }
        Candidate candidate;
        const bool held = rc::check("what the server stores is what the candidate did", [&candidate] {
            // Every sequence opens an exam first; what follows is free.
            const int firstExam = *rc::gen::inRange(0, 3);
            const auto ops = *rc::gen::container<std::vector<Op>>(rc::gen::arbitrary<Op>());
            RC_ASSERT(candidate.reset());
            candidate.play(Op{Kind::Open, firstExam, 2});
            for (const Op& op : ops)
                candidate.play(op);
            candidate.settle();
            RC_TAG(candidate.attemptCount() == 0   ? "no attempt"
                   : candidate.attemptCount() == 1 ? "one attempt"
                                                   : "several attempts");
            const QStringList problems = candidate.violations();
            // Printed at once: a shrink that does not fail again would hide it.
            if (!problems.isEmpty())
                qInfo("sequence failed: %s", qPrintable(problems.join(QStringLiteral("; "))));
            RC_ASSERT(problems.join(QStringLiteral("; ")).toStdString() == std::string());
        });
        QVERIFY(held);
    }
};

QTEST_MAIN(TestAttemptProperty)
#include "tst_attemptproperty.moc"
