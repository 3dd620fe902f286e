/*
 * Drives the real main window inside this process as a candidate would, and reports to the
 * monitoring process through protocol lines on standard output. runClient parses the options, adds
 * the run's root certificate to the trusted roots, and builds window options whose seams inject a
 * fixture photo source and a presence page fed by the blink image sequence. It then queues begin
 * before the product's launch runs the event loop. From there m_poll drives sign-in, the start
 * button and the presence check; enterAttempt swaps polling for answer, watch and end timers plus
 * controller signals; finish and pollFinish submit and wait for the results view. m_poll,
 * m_deadline and m_modal are reused across steps: each step connects its own poll slot and re-arms
 * the single deadline, and fail or the last step exits the event loop.
 */
#include "SoakClient.h"

#include "SoakProtocol.h"
#include "ui/ExamStartSteps.h"
#include "ui/ModalDriver.h"

#include "app/Startup.h"
#include "core/AppInfo.h"
#include "core/ConfigManager.h"
#include "exam/ExamController.h"
#include "exam/ExamTestSupport.h"
#include "net/NetworkManager.h"
#include "presence/HumanValidationPage.h"
#include "ui/ExamDisclaimerDialog.h"
#include "ui/ExamResultsView.h"
#include "ui/ExamView.h"
#include "ui/QcmCardWidget.h"
#include "ui/kit/ConfirmDialog.h"
#include "ui/kit/FlowLayout.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QGridLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPushButton>
#include <QScrollArea>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace soak {

namespace {

// Deadlines cover each phase that waits on the UI or the server. The attempt itself has none,
// since m_endTimer ends it at a fixed time.
constexpr int kSignInDeadlineMs = 120000;
constexpr int kPresenceDeadlineMs = 90000;
constexpr int kFinishDeadlineMs = 120000;
// Period of m_poll in every phase that polls: before the attempt, during a re-check and during the
// finish.
constexpr int kPreAttemptPollMs = 100;
// How often watch sends new secrets and looks for a modal dialog during the attempt.
constexpr int kWatchMs = 5000;

const char* stepName(int step)
{
    // Indexed by Step's underlying value, so the order must match the enum in the header: SignIn
    // is 0 and reported as signin, Done is 5 and reported as done.
    static const char* const names[] = {"signin", "presence", "attempt", "recheck", "finishing", "done"};
    return names[step];
}

void clickLater(QAbstractButton* button)
{
    // The click happens on the next event-loop turn rather than now, so a click that opens a modal
    // dialog does not block the poll slot that asked for it. The button is the timer's context, so
    // the click is dropped if the button is destroyed first.
    QTimer::singleShot(0, button, [button]() { QTest::mouseClick(button, Qt::LeftButton); });
}

} // namespace

// Divides each listed interval by factor with integer division and clamps the result at 1 ms; a
// factor of 1 or less returns the defaults unchanged. For example, 60000 ms at factor 50 becomes
// 1200 ms, and 30 ms at factor 50 becomes 0, then 1.
ExamIntervals acceleratedIntervals(int factor)
{
    ExamIntervals s;
    if (factor <= 1)
        return s;
    for (int* ms :
         {&s.heartbeatMs, &s.screenCaptureMs, &s.processCheckMs, &s.rechallengeMs, &s.photoMs, &s.baselinePhotoMs,
          &s.escalatedPhotoMs, &s.deescalationMs, &s.burstFrameMs, &s.webcamRetryMs, &s.webcamStartTimeoutMs})
        *ms = std::max(1, *ms / factor);
    return s;
}

Client::Client(const ClientOptions& options, QObject* parent) : QObject(parent), m_options(options)
{
    // m_poll is left unconnected here. Each polling step connects its own slot and disconnects it
    // when it is done.
    m_poll = new QTimer(this);
    m_poll->setInterval(kPreAttemptPollMs);
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    // One deadline timer serves every phase. armDeadline restarts it and stores what was awaited,
    // so a timeout names the phase in the error line.
    connect(m_deadline, &QTimer::timeout, this, [this]() { fail(QStringLiteral("timed out: ") + m_deadlineWhat); });
    m_answerTimer = new QTimer(this);
    // answerEveryMs has already been checked to be above zero by runClient before any Client
    // exists.
    m_answerTimer->setInterval(m_options.answerEveryMs);
    connect(m_answerTimer, &QTimer::timeout, this, &Client::answerOne);
    m_endTimer = new QTimer(this);
    m_endTimer->setSingleShot(true);
    // The attempt's length is the one figure the soak is about: kept exactly.
    m_endTimer->setTimerType(Qt::PreciseTimer);
    connect(m_endTimer, &QTimer::timeout, this, &Client::finish);
    m_watchTimer = new QTimer(this);
    m_watchTimer->setInterval(kWatchMs);
    connect(m_watchTimer, &QTimer::timeout, this, &Client::watch);
}

Client::~Client() = default;

AppWindowOptions Client::windowOptions() const
{
    AppWindowOptions options;
    options.configPath = m_options.configPath;
    // The options are copied into each factory lambda by value, so the factories do not read this
    // object when the window calls them later.
    const ClientOptions o = m_options;
    // Each controller gets the intervals (possibly accelerated), a fixture photo source in its
    // working mode, and the proctoring base passed in by the monitor.
    options.examViewSeams.makeController = [o](QObject* parent) {
        ExamSeams seams;
        seams.intervals = o.intervals;
        seams.makePhotoSource = [](QObject* owner) {
            return new examtest::FixturePhotoSource(examtest::FixturePhotoSource::Mode::Working, owner);
        };
        seams.proctoringBaseUrl = o.proctoringBase;
        return new ExamController(seams, parent);
    };
    // The presence page reads the blink image sequence instead of a camera, which lets the
    // presence check pass without anyone in front of it.
    options.examViewSeams.makePresencePage = [o](QWidget* parent) {
        return new HumanValidationPage(PresenceCamera::imageSequence(o.blinkPattern), parent);
    };
    return options;
}

void Client::setStep(Step step)
{
    m_step = step;
    // Every step change is announced as a phase line, and the monitor tags its CPU samples with
    // it.
    protocol::send("phase", stepName(int(step)));
}

// Sends the reason, stops every repeating timer that could still act, and exits the event loop
// with 1. The monitor records the error line and counts the non-zero exit as a failure.
void Client::fail(const QString& why)
{
    protocol::send("error", why.toUtf8());
    m_poll->stop();
    m_answerTimer->stop();
    m_endTimer->stop();
    m_watchTimer->stop();
    QCoreApplication::exit(1);
}

void Client::armDeadline(int ms, const QString& what)
{
    m_deadlineWhat = what;
    m_deadline->start(ms);
}

void Client::begin()
{
    // begin runs from a zero-delay timer queued before launch, so the window has been built by the
    // time the event loop delivers the call.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* widget : windows) {
        if (auto* window = qobject_cast<AppWindow*>(widget))
            m_window = window;
    }
    if (!m_window) {
        fail(QStringLiteral("no main window"));
        return;
    }
    setStep(Step::SignIn);
    m_modal = new ModalDriver(this);
    // The modal driver answers the login dialog with signInAsDemo whenever that dialog appears.
    m_modal->expect("LoginDialog", signInAsDemo);
    connect(m_poll, &QTimer::timeout, this, &Client::pollPreAttempt);
    m_poll->start();
    armDeadline(kSignInDeadlineMs, QStringLiteral("sign-in and the exam list"));
}

// Runs every 100 ms until the attempt starts, in three stages chosen by m_step and m_startClicked.
// First it finds the exam's card and clicks Start once the button is enabled. Next it notices the
// presence page and switches to the Presence step. Last it clicks the presence page's continue
// button when it is offered, and hands over to enterAttempt once the controller runs and the exam
// page shows.
void Client::pollPreAttempt()
{
    if (!m_window)
        return;
    if (m_step == Step::SignIn && !m_startClicked) {
        QcmCardWidget* card = nullptr;
        FlowLayout* cards = m_window->cardsLayout();
        // The card is matched by qcmId against examId. Until such a card exists with an enabled
        // start button, the poll just returns and tries again on the next tick.
        for (int i = 0; cards && i < cards->count() && !card; ++i) {
            auto* widget = qobject_cast<QcmCardWidget*>(cards->itemAt(i)->widget());
            if (widget && widget->qcmId() == m_options.examId)
                card = widget;
        }
        if (!card || !card->startButton()->isEnabled())
            return;
        // The start dialogs are registered with the modal driver before the click, so the driver
        // is ready when they open. m_startClicked keeps Start from being clicked a second time.
        expectExamStart(*m_modal);
        m_startClicked = true;
        clickLater(card->startButton());
        return;
    }
    // Re-fetched on each tick, because the exam view and its controller exist only after the
    // start.
    m_view = m_window->examView();
    if (!m_view)
        return;
    m_controller = m_view->controller();
    if (m_step == Step::SignIn && m_view->mainStack()->currentWidget() == m_view->presencePage()) {
        setStep(Step::Presence);
        // Entering presence re-arms the single deadline, now counting 90 s from this moment.
        armDeadline(kPresenceDeadlineMs, QStringLiteral("the presence check"));
        return;
    }
    if (m_step != Step::Presence)
        return;
    QPushButton* proceed = m_view->presencePage()->continueButton();
    if (m_view->presencePage()->isRunning() && proceed->isEnabled() && proceed->isVisible())
        clickLater(proceed);
    // Only the controller running while the exam page shows marks the real start of the attempt.
    if (m_controller->isRunning() && m_view->mainStack()->currentWidget() == m_view->examPage())
        enterAttempt();
}

void Client::enterAttempt()
{
    // Polling stops for the attempt, and all of m_poll's slots are disconnected. This lets
    // onRecheckRequired later connect pollRecheck without pollPreAttempt also firing.
    m_poll->stop();
    disconnect(m_poll, nullptr, this, nullptr);
    m_deadline->stop();
    // Its 10 ms polling would be most of what the client does during the attempt.
    delete m_modal;
    m_modal = nullptr;

    connect(m_controller, &ExamController::rechallengeRequired, this, &Client::onRecheckRequired);
    connect(m_controller, &ExamController::rechallengePassed, this, &Client::onRecheckPassed);
    // endedEarly builds one handler per reason. Any of these signals during Attempt or Recheck
    // fails the run. During Finishing the same signals, such as examFinished, are expected and
    // ignored.
    const auto endedEarly = [this](const char* how) {
        return [this, how]() {
            if (m_step == Step::Attempt || m_step == Step::Recheck)
                fail(QStringLiteral("the attempt ended before its time: ") + QLatin1String(how));
        };
    };
    connect(m_controller, &ExamController::timeExpired, this, endedEarly("time expired"));
    connect(m_controller, &ExamController::rechallengeFailed, this, endedEarly("presence re-check failed"));
    connect(m_controller, &ExamController::examTerminatedForInfractions, this, endedEarly("infractions"));
    connect(m_controller, &ExamController::examFinished, this, endedEarly("finished"));
    connect(m_controller, &ExamController::webcamInitializationFailed, this, endedEarly("webcam failed"));

    // From here on each timer's timeouts are counted from zero, and the counts go into the
    // summary's fired map.
    countTimer("countdown", m_controller->countdownTimer());
    countTimer("photoTimer", m_controller->photoTimer());
    countTimer("screenshots", m_controller->screenCaptureTimer());
    countTimer("heartbeats", m_controller->heartbeatTimer());
    countTimer("processChecks", m_controller->processCheckTimer());
    if (PhotoSource* source = m_controller->photoSource())
        connect(source, &PhotoSource::imageCaptured, this, [this]() { ++m_fired[QStringLiteral("webcamImages")]; });

    // Secrets known at this point, such as the session token, are sent now, so the monitor can
    // search for them even if the client dies later.
    reportSecrets();
    setStep(Step::Attempt);
    m_answerTimer->start();
    m_watchTimer->start();
    // For example, an attemptSeconds of 600 gives 600000 ms; when this fires, finish starts the
    // submission.
    m_endTimer->start(m_options.attemptSeconds * 1000);
}

// The timer comes in as a QObject and is cast to QTimer to reach its timeout signal. The key is
// inserted at 0, so a timer that never fires still shows in the summary.
void Client::countTimer(const char* name, const QObject* timer)
{
    const QString key = QString::fromLatin1(name);
    m_fired.insert(key, 0);
    connect(static_cast<const QTimer*>(timer), &QTimer::timeout, this, [this, key]() { ++m_fired[key]; });
}

void Client::answerOne()
{
    // Acts only on the exam page during the Attempt step, so it never disturbs a re-check or the
    // finish.
    if (m_step != Step::Attempt || m_view->mainStack()->currentWidget() != m_view->examPage())
        return;
    // From the review, back to the first question by its tile, as a candidate would.
    if (m_view->innerStack()->currentWidget() == m_view->reviewScrollArea()) {
        QLayoutItem* item = m_view->tilesGrid()->itemAt(0);
        if (auto* tile = item ? qobject_cast<QAbstractButton*>(item->widget()) : nullptr)
            QTest::mouseClick(tile, Qt::LeftButton);
        return;
    }
    const QList<QAbstractButton*> buttons = m_view->optionButtons();
    if (buttons.isEmpty())
        return;
    // Options are picked in rotation. With 4 options, answers 0, 1, 2, 3 and 4 choose options 0,
    // 1, 2, 3 and 0; Next then moves on.
    QTest::mouseClick(buttons.at(m_answers % int(buttons.size())), Qt::LeftButton);
    ++m_answers;
    QTest::mouseClick(m_view->nextButton(), Qt::LeftButton);
}

void Client::onRecheckRequired()
{
    // Ignored unless the step is Attempt, so a repeated signal during a re-check or during the
    // finish does not restart polling.
    if (m_step != Step::Attempt)
        return;
    ++m_rechecks;
    setStep(Step::Recheck);
    // m_poll was left without slots by enterAttempt or by the last onRecheckPassed, so pollRecheck
    // is its only slot here.
    connect(m_poll, &QTimer::timeout, this, &Client::pollRecheck);
    m_poll->start();
    armDeadline(kPresenceDeadlineMs, QStringLiteral("a presence re-check"));
}

void Client::pollRecheck()
{
    HumanValidationPage* page = m_view->presencePage();
    // After one click polling stops. The deadline stays armed until onRecheckPassed, so a re-check
    // that never passes still times out.
    if (page->isRunning() && page->continueButton()->isEnabled() && page->continueButton()->isVisible()) {
        m_poll->stop();
        clickLater(page->continueButton());
    }
}

void Client::onRecheckPassed()
{
    if (m_step != Step::Recheck)
        return;
    // Undoes onRecheckRequired: m_poll is stopped and left without slots and the deadline is
    // cleared, so the attempt again runs on its timers alone.
    m_poll->stop();
    disconnect(m_poll, nullptr, this, nullptr);
    m_deadline->stop();
    setStep(Step::Attempt);
}

void Client::finish()
{
    // If the end timer fires during a re-check, finish tries again every second until the step is
    // back to Attempt.
    if (m_step == Step::Recheck) {
        // The candidate finishes once back on the questions.
        QTimer::singleShot(1000, this, &Client::finish);
        return;
    }
    // Answering and watching stop first, so neither clicks into the review nor rejects the
    // confirmation dialog the finish opens.
    m_answerTimer->stop();
    m_watchTimer->stop();
    reportSecrets();
    setStep(Step::Finishing);
    armDeadline(kFinishDeadlineMs, QStringLiteral("the finish"));
    // A new modal driver confirms the ConfirmDialog, and the click on its confirm button is
    // deferred to the next event-loop turn.
    m_modal = new ModalDriver(this);
    m_modal->expect("ConfirmDialog", [](QWidget* widget) {
        QTimer::singleShot(0, static_cast<ConfirmDialog*>(widget)->confirmButton(), &QPushButton::click);
    });
    // From the questions, the review button is clicked, or Next when the review button is hidden,
    // to reach the review before the finish button is clicked.
    if (m_view->innerStack()->currentWidget() != m_view->reviewScrollArea())
        QTest::mouseClick(m_view->reviewButton()->isVisible() ? m_view->reviewButton() : m_view->nextButton(),
                          Qt::LeftButton);
    clickLater(m_view->finishButton());
    connect(m_poll, &QTimer::timeout, this, &Client::pollFinish);
    m_poll->start();
}

void Client::pollFinish()
{
    // Two stages. Once the end page shows, its close button is clicked a single time. After that
    // the poll waits until the main window shows the results view, then sends the final secrets
    // and the summary, and exits with 0.
    if (!m_finishClicked && m_view->mainStack()->currentWidget() == m_view->endPage()) {
        m_finishClicked = true;
        clickLater(m_view->closeButton());
        return;
    }
    if (!m_finishClicked || m_window->stack()->currentWidget() != m_window->resultsView())
        return;
    m_poll->stop();
    m_deadline->stop();
    reportSecrets();
    reportSummary();
    setStep(Step::Done);
    QCoreApplication::exit(0);
}

void Client::watch()
{
    // Runs every 5 s during the attempt.
    reportSecrets();
    // Nothing should interrupt a calm attempt: a dialog here is a finding.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        ++m_unexpectedDialogs;
        std::fprintf(stderr, "soak: unexpected dialog %s \"%s\" during the attempt\n", modal->metaObject()->className(),
                     qPrintable(modal->windowTitle()));
        // reject is invoked queued, so the dialog closes after this slot returns. The count goes
        // into the summary, and the monitor fails the run when it is above zero.
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
    }
}

void Client::reportSecrets()
{
    if (!m_window)
        return;
    // Collects the auth token, the proctoring key and, once the controller exists, the session
    // token.
    const QList<QPair<QByteArray, QString>> secrets{
        {"token", m_window->networkManager()->authToken()},
        {"proctoringKey", m_window->configManager()->proctoringKey()},
        {"sessionToken", m_controller ? m_controller->sessionToken() : QString()},
    };
    for (const auto& [kind, value] : secrets) {
        // The key joins kind and value with a newline. A token that changes is therefore sent
        // again, while a value already sent is not.
        const QString key = QString::fromLatin1(kind) + QLatin1Char('\n') + value;
        if (value.isEmpty() || m_reported.contains(key))
            continue;
        m_reported.insert(key);
        // Values are sent in base64, so each one fits in a single space-separated line.
        protocol::send("secret", kind + ' ' + value.toUtf8().toBase64());
    }
}

void Client::reportSummary()
{
    QJsonObject fired;
    for (auto it = m_fired.constBegin(); it != m_fired.constEnd(); ++it)
        fired.insert(it.key(), it.value());
    // Sent as compact JSON on one line. The monitor reads answers, rechecks, unexpectedDialogs,
    // fired, attemptId and correlationId from it, and the submission is sent by its enum key name
    // through QMetaEnum.
    const QJsonObject summary{
        {QStringLiteral("answers"), m_answers},
        {QStringLiteral("rechecks"), m_rechecks},
        {QStringLiteral("unexpectedDialogs"), m_unexpectedDialogs},
        {QStringLiteral("fired"), fired},
        {QStringLiteral("attemptId"), m_controller->attemptId()},
        {QStringLiteral("correlationId"), m_controller->correlationId()},
        {QStringLiteral("webcamFailures"), m_controller->webcamFailures()},
        {QStringLiteral("infractions"), m_controller->infractionCount()},
        {QStringLiteral("submission"), QString::fromLatin1(QMetaEnum::fromType<ExamController::Submission>().valueToKey(
                                           int(m_controller->submission())))},
    };
    protocol::send("summary", QJsonDocument(summary).toJson(QJsonDocument::Compact));
}

int runClient(int argc, char** argv)
{
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(veltra::kAppName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(veltra::kAppVersion));
    QCoreApplication::setOrganizationName(QString::fromLatin1(veltra::kOrganisationName));

    QCommandLineParser parser;
    // The client flag is declared here only so the parser accepts it.
    const QCommandLineOption client(QStringLiteral("client"));
    const QCommandLineOption config(QStringLiteral("config"), QString(), QStringLiteral("file"));
    const QCommandLineOption pattern(QStringLiteral("pattern"), QString(), QStringLiteral("pattern"));
    const QCommandLineOption ca(QStringLiteral("ca"), QString(), QStringLiteral("file"));
    const QCommandLineOption proctoring(QStringLiteral("proctoring"), QString(), QStringLiteral("url"));
    // Only exam (default 2) and accelerate (default 1) have defaults; the other values are checked
    // below.
    const QCommandLineOption exam(QStringLiteral("exam"), QString(), QStringLiteral("id"), QStringLiteral("2"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QString(), QStringLiteral("s"));
    const QCommandLineOption answerEvery(QStringLiteral("answer-every-ms"), QString(), QStringLiteral("ms"));
    const QCommandLineOption accelerate(QStringLiteral("accelerate"), QString(), QStringLiteral("factor"),
                                        QStringLiteral("1"));
    parser.addOptions({client, config, pattern, ca, proctoring, exam, seconds, answerEvery, accelerate});
    parser.process(application);

    ClientOptions options;
    options.configPath = parser.value(config);
    options.blinkPattern = parser.value(pattern);
    options.proctoringBase = parser.value(proctoring);
    options.examId = parser.value(exam);
    // toInt yields 0 for a missing or malformed value, which the check below rejects. Exit code 2
    // marks bad arguments.
    options.attemptSeconds = parser.value(seconds).toInt();
    options.answerEveryMs = parser.value(answerEvery).toInt();
    // A malformed accelerate value gives 0, which acceleratedIntervals treats as no acceleration.
    options.intervals = acceleratedIntervals(parser.value(accelerate).toInt());
    if (options.configPath.isEmpty() || options.blinkPattern.isEmpty() || options.attemptSeconds <= 0 ||
        options.answerEveryMs <= 0) {
        protocol::send("error", "incomplete client arguments");
        return 2;
    }

    // The server's certificate chain was made for this run: its root is
    // trusted in this process as a test trusts it, verification stays on.
    if (parser.isSet(ca)) {
        // A file that yields no certificate stops the client before any window is built.
        const QList<QSslCertificate> roots = QSslCertificate::fromPath(parser.value(ca));
        if (roots.isEmpty()) {
            protocol::send("error", "unreadable root certificate");
            return 2;
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(roots);
        QSslConfiguration::setDefaultConfiguration(tls);
    }

    Client driver(options);
    // begin is queued on the event loop that launch runs, so it is delivered after the window
    // exists.
    QTimer::singleShot(0, &driver, &Client::begin);
    // The product's own start-up: logger, integrity checks, theme, then the window.
    return veltra::app::launch(veltra::app::LaunchContext(), driver.windowOptions());
}

} // namespace soak
