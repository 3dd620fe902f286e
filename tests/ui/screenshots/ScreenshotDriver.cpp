// Renders the candidate's way in, in the light and the dark theme, against the
// reference server: the login dialog (empty, then with the server's refusal),
// the dashboard (cards, empty list, failed list, a toast), the consent dialog,
// one confirmation dialog of each variant, the about and licence dialogs, and
// the presence check fed with the test portrait; then the supervisor's admin
// view (exams in progress, details with photos and security issues,
// configuration, forced-end confirmation) over attempts made by the real
// clients, and the legacy exam list.
//
//   veltra-screenshots <output directory>
//
// Run it under a display (scripts/screenshots.sh uses xvfb-run); the server
// binary is taken from VELTRA_SERVER_BIN.
#include "../ModalDriver.h"
#include "../SupervisionScenario.h"

#include "FaceFixture.h"
#include "Robustness.h"
#include "ScriptedCapture.h"
#include "exam/ExamController.h"
#include "exam/ExamTestSupport.h"
#include "presence/HumanValidationPage.h"

#include "core/ConfigManager.h"
#include "net/NetworkManager.h"
#include "support/TestCerts.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"
#include "ui/AboutDialog.h"
#include "ui/AdminView.h"
#include "ui/SupervisorNotice.h"
#include "ui/DashboardView.h"
#include "ui/AppWindow.h"
#include "ui/ExamDisclaimerDialog.h"
#include "ui/ExamResultsView.h"
#include "ui/ExamView.h"
#include "ui/HistoryView.h"
#include "ui/LicensesDialog.h"
#include "ui/LoginDialog.h"
#include "ui/QcmCardWidget.h"
#include "ui/kit/ConfirmDialog.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/ToastManager.h"
#include "ui/kit/UiStyleManager.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QRadioButton>
#include <QPainter>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

// Upper bound for every waitFor. A slow server, camera or view step gets 20 s before its shot
// counts as failed.
constexpr int kWaitMs = 20000;

// Saves the grabs of one theme into the output directory and counts what went wrong, so main can
// add up both themes' failures into the exit code.
class Shooter {
public:
    Shooter(const QString& directory, const QString& theme) : m_dir(directory), m_theme(theme) {}

    bool save(QWidget* widget, const QString& name)
    {
        // Let layouts, style sheets and fade-ins settle before the grab.
        QTest::qWait(250);
        // Files are named name-theme.png, so both runs write side by side, for example
        // login-empty-dark.png.
        const QString path = m_dir.filePath(name + QLatin1Char('-') + m_theme + QStringLiteral(".png"));
        const bool ok = widget->grab().save(path);
        std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "saved" : "cannot save", qPrintable(path));
        // A save that fails is counted, but the run carries on with the next shot.
        m_failures += ok ? 0 : 1;
        return ok;
    }

    void fail(const char* what)
    {
        std::fprintf(stderr, "failed: %s (%s)\n", what, qPrintable(m_theme));
        ++m_failures;
    }

    int failures() const { return m_failures; }

private:
    QDir m_dir;
    QString m_theme;
    int m_failures = 0;
};

// Keeps the event loop running, so replies and timers make progress, until the condition holds or
// kWaitMs has passed. Returns false on timeout.
bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, kWaitMs);
}

// Returns the first push button whose text matches exactly, or nullptr when there is none.
QPushButton* buttonNamed(const QWidget* root, const QString& text)
{
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Counts only exam cards. A state card in the same layout is not a QcmCardWidget and adds nothing.
int examCards(const AppWindow& window)
{
    int n = 0;
    for (int i = 0; i < window.cardsLayout()->count(); ++i)
        n += qobject_cast<QcmCardWidget*>(window.cardsLayout()->itemAt(i)->widget()) != nullptr;
    return n;
}

// True only when the layout holds a single widget with the card property whose first label reads
// the given title. This is how the empty and error states are told apart.
bool showsStateCard(const AppWindow& window, const QString& title)
{
    if (window.cardsLayout()->count() != 1)
        return false;
    const QWidget* card = window.cardsLayout()->itemAt(0)->widget();
    return card && card->property("card").toBool() && card->findChild<QLabel*>()->text() == title;
}

// A window that never gets exposed is logged as a failure, but the caller still goes on to grab
// it.
void exposed(Shooter& shooter, QWidget* widget)
{
    if (!QTest::qWaitForWindowExposed(widget))
        shooter.fail("window not exposed");
}

void shootDialog(Shooter& shooter, QDialog* dialog, const QString& name)
{
    dialog->show();
    exposed(shooter, dialog);
    shooter.save(dialog, name);
    dialog->close();
}

// One ConfirmDialog per variant. An empty confirm or cancel text keeps the dialog's own label, and
// only the warning sample asks for a single button.
void shootConfirmDialogs(Shooter& shooter)
{
    struct Sample {
        ConfirmDialog::Variant variant;
        const char* name;
        QString title, message, confirm, cancel;
        bool single;
    };
    const QList<Sample> samples{
        {ConfirmDialog::Default, "confirm-default", QStringLiteral("Envoyer vos réponses"),
         QStringLiteral("Vous avez répondu à 12 questions sur 12. Envoyer vos réponses maintenant ?"), QString(),
         QString(), false},
        {ConfirmDialog::Danger, "confirm-danger", QStringLiteral("Déconnexion"),
         QStringLiteral("Êtes-vous sûr de vouloir vous déconnecter ?"), QStringLiteral("Oui"), QStringLiteral("Non"),
         false},
        {ConfirmDialog::Warning, "confirm-warning", QStringLiteral("Version obsolète"),
         QStringLiteral("Cette version de l'application est obsolète et cessera bientôt d'être acceptée. Pensez à "
                        "la mettre à jour."),
         QStringLiteral("Continuer"), QString(), true},
        {ConfirmDialog::Info, "confirm-info", QStringLiteral("Démarrer l'examen"),
         QStringLiteral("Voulez-vous commencer l'examen Réseaux informatiques : les bases ?\nUne fois commencé, vous "
                        "ne pourrez plus revenir au tableau de bord jusqu'à la fin."),
         QStringLiteral("Commencer"), QStringLiteral("Annuler"), false},
    };
    for (const Sample& sample : samples) {
        auto* dialog = new ConfirmDialog(sample.title, sample.message, sample.variant);
        if (!sample.confirm.isEmpty())
            dialog->setConfirmText(sample.confirm);
        if (!sample.cancel.isEmpty())
            dialog->setCancelText(sample.cancel);
        dialog->setSingleButton(sample.single);
        shootDialog(shooter, dialog, QString::fromLatin1(sample.name));
    }
}

// The focus mark on each kind of control, one row per focused control: a
// keyboard-only candidate must see where the focus is in both themes.
void shootFocusMarks(Shooter& shooter)
{
    QWidget panel;
    panel.setObjectName(QStringLiteral("FocusPanel"));
    // WA_StyledBackground lets the style sheet paint the panel in the surface colour, so each
    // focus mark is seen on the background it must stand out against.
    panel.setAttribute(Qt::WA_StyledBackground, true);
    panel.setStyleSheet(QStringLiteral("QWidget#FocusPanel { background: %1; }")
                            .arg(UiStyleManager::instance().color(QStringLiteral("surface")).name()));
    auto* layout = new QHBoxLayout(&panel);
    auto* primary = new QPushButton(QStringLiteral("Suivante"), &panel);
    primary->setProperty("qstyle", QStringLiteral("primary"));
    primary->setProperty("qsize", QStringLiteral("lg"));
    auto* plain = new QPushButton(QStringLiteral("Précédente"), &panel);
    auto* ghost = new QPushButton(QStringLiteral("Récapitulatif"), &panel);
    ghost->setProperty("qstyle", QStringLiteral("ghost"));
    auto* edit = new QLineEdit(QStringLiteral("vous@example.com"), &panel);
    auto* box = new QCheckBox(QStringLiteral("Réponse A"), &panel);
    auto* ticked = new QCheckBox(QStringLiteral("Réponse B"), &panel);
    ticked->setChecked(true);
    auto* radio = new QRadioButton(QStringLiteral("Réponse C"), &panel);
    radio->setChecked(true);
    const QList<QWidget*> controls{primary, plain, ghost, edit, box, ticked, radio};
    for (QWidget* control : controls)
        layout->addWidget(control);
    panel.resize(900, 60);
    panel.show();
    exposed(shooter, &panel);
    // The window is activated so the controls below can take focus.
    panel.activateWindow();
    // The sheet has one row per control, each panel.height() tall. A 60-pixel panel with seven
    // controls gives a sheet 420 pixels high.
    QImage sheet(panel.width(), panel.height() * int(controls.size()), QImage::Format_ARGB32);
    QPainter painter(&sheet);
    for (int i = 0; i < controls.size(); ++i) {
        // TabFocusReason makes the focus look keyboard-driven. The 100 ms wait lets the restyled
        // control repaint before the grab.
        controls.at(i)->setFocus(Qt::TabFocusReason);
        QTest::qWait(100);
        painter.drawPixmap(0, i * panel.height(), panel.grab());
    }
    painter.end();
    QLabel shown;
    shown.setPixmap(QPixmap::fromImage(sheet));
    shown.resize(sheet.size());
    // The sheet is wrapped in a QLabel so Shooter::save can grab it like any other widget.
    shooter.save(&shown, QStringLiteral("focus-marks"));
}

// The presence check fed with the fixture portrait: looking at the camera,
// after a counted blink, with advice under the picture (backlit, nobody
// blinks), and after the camera stopped sending pictures.
void shootPresence(Shooter& shooter)
{
    // script renders frame n, ends is passed on to ScriptedCapture, and ready tells when the page
    // shows the state to be shot.
    struct Shot {
        const char* name;
        ScriptedCapture::Script script;
        int ends;
        std::function<bool(const HumanValidationPage&)> ready;
    };
    const robustness::Condition& seated = robustness::condition(QStringLiteral("reference"));
    const robustness::Condition& backlit = robustness::condition(QStringLiteral("strong backlight"));
    const auto looking = [&seated](int n) { return seated.render(0, n, true); };
    // Only presence-camera-lost passes 10 as ends; the others pass -1. In presence-blink, frames 8
    // to 11 render with false inside a run of true frames, and the shot waits until the continue
    // button is enabled.
    const QList<Shot> shots{
        {"presence", looking, -1,
         [](const HumanValidationPage& page) { return !page.cameraView()->pixmap().isNull(); }},
        {"presence-blink", [&seated](int n) { return seated.render(0, n, n < 8 || n > 11); }, -1,
         [](const HumanValidationPage& page) { return page.continueButton()->isEnabled(); }},
        {"presence-advice", [&backlit](int n) { return backlit.render(0, n, true); }, -1,
         [](const HumanValidationPage& page) { return page.adviceBox()->isVisible(); }},
        {"presence-camera-lost", looking, 10,
         [](const HumanValidationPage& page) { return page.phase() == HumanValidationPage::Phase::Interrupted; }},
    };
    for (const Shot& shot : shots) {
        auto probe = std::make_shared<ScriptedCapture::Probe>();
        // The page gets a factory rather than a capture. Each capture it builds plays this shot's
        // script and shares this iteration's probe. shot is captured by reference, which holds
        // because page is destroyed before the loop moves on.
        HumanValidationPage page(PresenceCamera::custom(
            [&shot, probe]() { return std::make_unique<ScriptedCapture>(shot.script, probe, shot.ends); }));
        page.resize(900, 700);
        page.show();
        exposed(shooter, &page);
        page.start();
        // A shot whose state never appears within kWaitMs is counted as failed instead of being
        // saved.
        if (waitFor([&]() { return shot.ready(page); }))
            shooter.save(&page, QString::fromLatin1(shot.name));
        else
            shooter.fail(shot.name);
        // The capture is stopped before the page goes out of scope.
        page.stop();
    }
}

// The whole journey against the server, from the version gate to the
// dashboard's states.
void shootJourney(Shooter& shooter, TestServer& server, const AppWindowOptions& options)
{
    // Two LoginDialog handlers are queued. The first saves the empty form and submits a wrong
    // password; the second shoots the refusal and submits the right one. Both are in place before
    // AppWindow is built.
    ModalDriver driver;
    driver.expect("LoginDialog", [&](QWidget* widget) {
        auto* dialog = static_cast<LoginDialog*>(widget);
        exposed(shooter, dialog);
        shooter.save(dialog, QStringLiteral("login-empty"));
        dialog->emailField()->setText(TestServer::demoEmail());
        dialog->passwordField()->setText(QStringLiteral("mauvais-mot-de-passe"));
        dialog->loginButton()->click();
    });
    driver.expect("LoginDialog", [&](QWidget* widget) {
        auto* dialog = static_cast<LoginDialog*>(widget);
        exposed(shooter, dialog);
        shooter.save(dialog, QStringLiteral("login-error"));
        dialog->passwordField()->setText(TestServer::demoPassword());
        dialog->loginButton()->click();
    });
    AppWindow window(options);
    // The dashboard counts as ready only when cards are listed and the avatar label reports a
    // photo, so the first shot shows both.
    if (!waitFor([&]() { return window.isVisible() && examCards(window) > 0; }) ||
        !waitFor([&]() { return window.avatarLabel()->property("photo").toBool(); })) {
        shooter.fail("dashboard with cards and avatar");
        return;
    }
    exposed(shooter, &window);
    shooter.save(&window, QStringLiteral("dashboard-cards"));

    // Reloading brings up a toast. It is shot at once, then left to fade so it does not cover the
    // later dashboard shots.
    window.reloadAction()->trigger();
    shooter.save(&window, QStringLiteral("dashboard-toast"));
    if (!waitFor([]() { return !ToastManager::instance().isShowing(); }))
        shooter.fail("toast fading out");

    // The consent dialog is shot with the box ticked, shot again with focus on the charter, then
    // rejected so no exam starts from the dashboard.
    driver.expect("ExamDisclaimerDialog", [&](QWidget* widget) {
        auto* dialog = static_cast<ExamDisclaimerDialog*>(widget);
        exposed(shooter, dialog);
        dialog->dataProcessingBox()->setChecked(true);
        shooter.save(dialog, QStringLiteral("consent"));
        // The charter reached by Tab: its focus mark.
        dialog->activateWindow();
        dialog->findChild<QTextBrowser*>()->setFocus(Qt::TabFocusReason);
        shooter.save(dialog, QStringLiteral("consent-focus"));
        dialog->reject();
    });
    // Clicking the first card's start button is what the ExamDisclaimerDialog handler above waits
    // for.
    auto* card = qobject_cast<QcmCardWidget*>(window.cardsLayout()->itemAt(0)->widget());
    card->startButton()->click();

    // qcm/assigned now answers with empty lists, which gives the empty-state card.
    server.setFault(
        QStringLiteral("qcm/assigned"),
        {{QStringLiteral("body"), QStringLiteral("{\"success\":true,\"assignedQcms\":[],\"completedQcms\":[]}")}});
    buttonNamed(window.dashboardPage(), QStringLiteral("Actualiser"))->click();
    if (waitFor([&]() { return showsStateCard(window, QStringLiteral("Aucun examen pour le moment")); }))
        shooter.save(&window, QStringLiteral("dashboard-empty"));
    else
        shooter.fail("empty state");

    // A 404 on the same route gives the error-state card instead.
    server.setFault(QStringLiteral("qcm/assigned"), {{QStringLiteral("status"), 404}});
    buttonNamed(window.dashboardPage(), QStringLiteral("Actualiser"))->click();
    if (waitFor([&]() { return showsStateCard(window, QStringLiteral("Les examens n'ont pas pu être chargés")); }))
        shooter.save(&window, QStringLiteral("dashboard-error"));
    else
        shooter.fail("error state");
    // Clearing the injected answers lets the next reload get the real exam list again.
    server.clearFaults();

    // The history lists what the dashboard's answer named as completed.
    buttonNamed(window.dashboardPage(), QStringLiteral("Actualiser"))->click();
    // The history is opened only once the dashboard has listed completed exams, so the shot has
    // entries in it.
    if (waitFor([&]() { return examCards(window) > 0 && !window.completedQcms().isEmpty(); })) {
        window.onShowHistory();
        shooter.save(&window, QStringLiteral("history"));
        window.onBackToDashboard();
    } else {
        shooter.fail("history");
    }

    AboutDialog about(&window);
    shootDialog(shooter, &about, QStringLiteral("about"));
    LicensesDialog licences(&window);
    shootDialog(shooter, &licences, QStringLiteral("licences"));
    // The window goes out of scope when this function returns, so the toast singleton is detached
    // from it first.
    ToastManager::instance().setHost(nullptr);
}

// An exam from its preparation to its result: the preparation checks passed
// and failed, single, multiple and image questions, the countdown's tones, the
// review, the finish, time-out and infraction dialogs, the end page and the
// results card. Attempts run against the reference server with the fixture
// webcam and presence frames.
void shootExam(Shooter& shooter, const QString& workDir)
{
    QDir().mkpath(workDir);
    // Its own server with fresh demo data: each theme takes the same exams.
    TestServer server;
    if (!server.start()) {
        shooter.fail("exam server");
        return;
    }
    // The config file is written after the manager exists, so reload() is needed for the manager
    // to read the server URL.
    auto config = std::make_unique<ConfigManager>(nullptr, workDir + QStringLiteral("/exam-config.ini"));
    testenv::writeServerConfig(config->configPath(), server.apiUrl());
    config->reload();
    NetworkManager network;
    network.setConfigManager(config.get());
    // authenticate answers through loginSuccess, and the spy lets the wait below see it.
    QSignalSpy signedIn(&network, &NetworkManager::loginSuccess);
    network.authenticate(TestServer::demoEmail(), TestServer::demoPassword());
    if (!waitFor([&]() { return signedIn.size() == 1; })) {
        shooter.fail("exam sign-in");
        return;
    }
    // writeSequence stores frames built from the pattern under workDir and returns the pattern
    // that PresenceCamera::imageSequence reads back below.
    const QString pattern = facefixture::writeSequence(
        workDir + QStringLiteral("/exam-blink"),
        facefixture::blinkFrames(QStringLiteral("oooooooo cccc ") + QString(30, QLatin1Char('o'))));
    // The ManualClock only moves when advanced, so the countdown shots show exactly the time that
    // leaveMinutes leaves.
    examtest::ManualClock clock;
    ExamViewSeams seams;
    const QString base = server.baseUrl().toString();
    // Every ExamView below builds its controller through this seam, bound to the manual clock and
    // to this server's base URL for proctoring.
    seams.makeController = [&clock, base](QObject* parent) {
        ExamSeams s = examtest::seams(&clock);
        s.proctoringBaseUrl = base;
        return new ExamController(s, parent);
    };
    seams.makePresencePage = [pattern](QWidget* parent) {
        return new HumanValidationPage(PresenceCamera::imageSequence(pattern), parent);
    };

    ExamResultsView results;
    // Returns false if the presence check never enables its continue button or the exam page never
    // becomes current. Results are connected first, so a later hand-in fills the shared results
    // view.
    const auto attempt = [&](ExamView& view, const QString& examId, const QString& title) {
        QObject::connect(view.controller(), &ExamController::examResultsReceived, &results,
                         &ExamResultsView::showResults);
        view.setNetworkManager(&network);
        view.resize(1180, 760);
        view.show();
        exposed(shooter, &view);
        view.setProperty("disclaimerAccepted", true);
        view.setExamTitle(title);
        view.startExam(examId);
        if (!waitFor([&]() { return view.presencePage()->continueButton()->isEnabled(); }))
            return false;
        view.presencePage()->continueButton()->click();
        return waitFor([&]() { return view.mainStack()->currentWidget() == view.examPage(); });
    };

    {
        ExamView view(seams);
        view.resize(1180, 760);
        view.setNetworkManager(&network);
        view.show();
        exposed(shooter, &view);
        view.prepareExam(QStringLiteral("1"));
        view.mainStack()->setCurrentWidget(view.preparationPage());
        // The checks run on this machine, so the passed shot shows whatever they find here.
        view.showChecks(view.controller()->runSecurityChecks());
        shooter.save(&view, QStringLiteral("exam-preparation-passed"));
        SecurityCheck failed{QStringLiteral("Logiciels interdits"),
                             QStringLiteral("Aucun logiciel de capture, d'accès à distance ou de messagerie ne doit "
                                            "être ouvert pendant l'examen."),
                             2,
                             {QStringLiteral("OBS Studio (obs64.exe)"), QStringLiteral("Discord (discord.exe)")},
                             QStringLiteral("2 applications interdites sont ouvertes.")};
        // A single made-up check replaces the list, giving the failed state without any forbidden
        // program actually running.
        view.showChecks({failed});
        shooter.save(&view, QStringLiteral("exam-preparation-failed"));
    }

    // An exam whose policy blocks virtual machines and extra screens, checked on
    // this machine as it is (the suite runs in a virtual machine).
    if (server.setIntegrityPolicy(3, {{QStringLiteral("virtualMachine"), QStringLiteral("block")},
                                      {QStringLiteral("screens"), QStringLiteral("block")},
                                      {QStringLiteral("clipboard"), QStringLiteral("off")}}) != 200) {
        shooter.fail("exam 3 integrity policy");
        return;
    }
    {
        ExamView view(seams);
        view.resize(1180, 760);
        view.setNetworkManager(&network);
        view.show();
        exposed(shooter, &view);
        view.prepareExam(QStringLiteral("3"));
        // The policy arrives after prepareExam, so the wait holds the shot until Screens is in
        // Block mode.
        if (!waitFor([&]() {
                return view.controller()->integrityPolicy().mode(IntegrityPolicy::Check::Screens) ==
                       IntegrityPolicy::Mode::Block;
            })) {
            shooter.fail("exam 3 integrity policy in force");
            return;
        }
        view.mainStack()->setCurrentWidget(view.preparationPage());
        view.showChecks(view.controller()->runSecurityChecks());
        shooter.save(&view, QStringLiteral("exam-preparation-workstation"));
    }
    // Back to the default, so the attempts below can start on this machine.
    if (server.setIntegrityPolicy(3, {{QStringLiteral("virtualMachine"), QStringLiteral("report")},
                                      {QStringLiteral("screens"), QStringLiteral("report")},
                                      {QStringLiteral("clipboard"), QStringLiteral("report")}}) != 200) {
        // If the reset is refused, the attempts below are not tried.
        shooter.fail("exam 3 integrity policy reset");
        return;
    }

    {
        ExamView view(seams);
        if (!attempt(view, QStringLiteral("2"), QStringLiteral("Sécurité des systèmes"))) {
            shooter.fail("exam 2 started");
            return;
        }
        // Options 0 and 2 both stay ticked on this multiple-answer question.
        QList<QAbstractButton*> options = view.optionButtons();
        options.at(0)->click();
        options.at(2)->click();
        shooter.save(&view, QStringLiteral("exam-question-multiple"));
        view.nextButton()->click();
        view.optionButtons().at(1)->click();
        view.onPhotoTaken(QImage());
        shooter.save(&view, QStringLiteral("exam-question-single"));
        // The supervisor's message over the exam, with one more waiting its turn.
        view.supervisorNotice()->post(QStringLiteral("Nadia Roux"),
                                      QStringLiteral("Il vous reste 15 minutes. Pensez à relire vos réponses avant "
                                                     "de terminer l'examen."),
                                      QDateTime::currentDateTime());
        // The second message is posted while the first is still shown.
        view.supervisorNotice()->post(QStringLiteral("Nadia Roux"), QStringLiteral("Merci."),
                                      QDateTime::currentDateTime());
        shooter.save(&view, QStringLiteral("exam-supervisor-message"));
        // Cleared so the messages do not appear in the countdown shots.
        view.supervisorNotice()->clear();
        // The countdown follows its deadline: the clock is moved, not the label.
        const auto leaveMinutes = [&](int minutes) {
            // Moves the clock so exactly that many minutes remain. With 1500 s left,
            // leaveMinutes(9) advances (1500 - 540) * 1000 = 960000 ms. The product is computed in
            // 64 bits, and updateTimer then reads the new time.
            clock.advance(qint64(view.controller()->remainingSeconds() - minutes * 60) * 1000);
            view.controller()->updateTimer();
        };
        // Nine minutes left gives the warning tone, two minutes the danger tone.
        leaveMinutes(9);
        shooter.save(&view, QStringLiteral("exam-timer-warning"));
        leaveMinutes(2);
        shooter.save(&view, QStringLiteral("exam-timer-danger"));
        view.controller()->goToQuestion(3);
        view.optionButtons().at(1)->click();
        view.showReview();
        shooter.save(&view, QStringLiteral("exam-review"));

        ModalDriver driver;
        // Builds a handler that keeps its own copies of name and confirm, so each queued handler
        // shoots and answers its own dialog.
        const auto shootAndClose = [&](const QString& name, bool confirm) {
            return [&shooter, name, confirm](QWidget* widget) {
                auto* dialog = static_cast<ConfirmDialog*>(widget);
                exposed(shooter, dialog);
                shooter.save(dialog, name);
                (confirm ? dialog->confirmButton() : dialog->cancelButton())->click();
            };
        };
        // The finish confirmation is cancelled, so the attempt stays open for the dialogs that
        // follow.
        driver.expect("ConfirmDialog", shootAndClose(QStringLiteral("exam-finish-confirmation"), false));
        view.finishButton()->click();
        // Each expectation is queued just before the call that opens its dialog.
        driver.expect("ConfirmDialog", shootAndClose(QStringLiteral("exam-infraction-warning"), true));
        view.onInfractionWarning(2, 2);
        driver.expect("ConfirmDialog", shootAndClose(QStringLiteral("exam-time-out"), true));
        view.onTimeExpired();
        driver.expect("ConfirmDialog", shootAndClose(QStringLiteral("exam-terminated"), true));
        view.onExamTerminatedForInfractions(4, QStringLiteral("blocked_shortcut"));

        // This time the finish is confirmed and the attempt is handed in.
        driver.expect("ConfirmDialog", [](QWidget* w) { static_cast<ConfirmDialog*>(w)->confirmButton()->click(); });
        view.finishButton()->click();
        if (waitFor([&]() { return view.mainStack()->currentWidget() == view.endPage(); }))
            shooter.save(&view, QStringLiteral("exam-end"));
        else
            shooter.fail("end page");
        view.closeButton()->click();
        results.resize(1180, 760);
        results.show();
        exposed(shooter, &results);
        if (waitFor([&]() {
                // Results count as arrived when the bar moves or the score label no longer shows
                // its one-character placeholder.
                return results.progressBar()->value() > 0 || results.scoreLabel()->text() != QString(QChar(0x2013));
            }))
            shooter.save(&results, QStringLiteral("exam-results"));
        else
            shooter.fail("results");
        results.hide();
    }

    {
        // Handed in and not taken: the review is read-only and offers to send
        // again; refused for good, it offers the way back to the exam list.
        ExamView view(seams);
        if (!attempt(view, QStringLiteral("1"), QStringLiteral("Réseaux informatiques : les bases"))) {
            shooter.fail("exam 1 started");
            return;
        }
        view.optionButtons().at(0)->click();
        // One hand-in gets success false, which leaves the submission retryable.
        server.setFault(
            QStringLiteral("qcm/*/submit"),
            {{QStringLiteral("count"), 1}, {QStringLiteral("body"), QStringLiteral("{\"success\":false}")}});
        ModalDriver driver;
        const auto confirm = [](QWidget* w) { static_cast<ConfirmDialog*>(w)->confirmButton()->click(); };
        driver.expect("ConfirmDialog", confirm); // the finish confirmation
        driver.expect("ConfirmDialog", confirm); // the failure
        view.showReview();
        view.finishButton()->click();
        if (waitFor([&]() {
                // driver.done() holds the shot until both queued dialogs have been answered.
                return driver.done() && view.controller()->submission() == ExamController::Submission::Retryable;
            }))
            shooter.save(&view, QStringLiteral("exam-review-retry"));
        else
            shooter.fail("review after a failed hand-in");
        // The next hand-in gets a 409, which the controller records as Refused.
        server.setFault(QStringLiteral("qcm/*/submit"),
                        {{QStringLiteral("count"), 1}, {QStringLiteral("status"), 409}});
        driver.expect("ConfirmDialog", confirm);
        view.finishButton()->click();
        if (waitFor([&]() {
                return driver.done() && view.controller()->submission() == ExamController::Submission::Refused;
            }))
            shooter.save(&view, QStringLiteral("exam-review-refused"));
        else
            shooter.fail("review after a refused hand-in");
    }

    {
        // Ended by the supervisor: the attempt learns it from the server.
        ExamView view(seams);
        if (!attempt(view, QStringLiteral("3"), QStringLiteral("Programmation C++"))) {
            shooter.fail("exam 3 started");
            return;
        }
        view.optionButtons().at(0)->click();
        // The supervisor signs in straight against the server to get a token for the admin route.
        const QString supervisorToken = server
                                            .call(QStringLiteral("POST"), QStringLiteral("auth/login"),
                                                  {{QStringLiteral("email"), TestServer::supervisorEmail()},
                                                   {QStringLiteral("password"), TestServer::demoPassword()}})
                                            .value(QStringLiteral("token"))
                                            .toString();
        QString sessionId;
        // The session is found by matching its attempt_id against this attempt's id.
        for (const QJsonValue& s : server.testGet(QStringLiteral("sessions")).toArray()) {
            if (s.toObject().value(QStringLiteral("attempt_id")).toString() == view.controller()->attemptId())
                sessionId = QString::number(s.toObject().value(QStringLiteral("id")).toInteger());
        }
        server.call(QStringLiteral("POST"), QStringLiteral("admin/exams/%1/finish").arg(sessionId), {},
                    supervisorToken);
        // The candidate's view reaches its end page on its own, from what the server tells it.
        if (waitFor([&]() { return view.mainStack()->currentWidget() == view.endPage(); }))
            shooter.save(&view, QStringLiteral("exam-ended-by-supervisor"));
        else
            shooter.fail("ended by the supervisor");
    }

    {
        ExamView view(seams);
        if (!attempt(view, QStringLiteral("6"), QStringLiteral("Sons et images")) ||
            !waitFor([&]() { return !view.imageLabel()->pixmap().isNull(); })) {
            shooter.fail("image question");
            return;
        }
        view.optionButtons().at(1)->click();
        shooter.save(&view, QStringLiteral("exam-question-image"));
        view.controller()->goToQuestion(2);
        // The result is not checked; the video shot is taken either way.
        waitFor([&]() { return view.playButton()->isEnabled(); });
        shooter.save(&view, QStringLiteral("exam-question-video"));
        ModalDriver driver;
        driver.expect("ConfirmDialog", [](QWidget* w) { static_cast<ConfirmDialog*>(w)->confirmButton()->click(); });
        view.showReview();
        view.finishButton()->click();
        // The attempt is handed in without a shot.
        waitFor([&]() { return view.mainStack()->currentWidget() == view.endPage(); });
    }
}

// Two attempts in progress, as the candidates' clients report them: one
// quiet, one with a forbidden program and a burst of focus losses.
bool prepareSupervision(TestServer& server)
{
    // These attempts are made once, before the theme loop, so the light and dark admin shots show
    // the same data.
    supervision::CandidateAttempt quiet(server, TestServer::demoEmail());
    supervision::CandidateAttempt flagged(server, TestServer::secondEmail());
    // The && chain stops at the first step that fails and returns false, which main treats as
    // fatal.
    return quiet.start(QStringLiteral("3")) && quiet.heartbeat(1000) &&
           quiet.uploadPhoto(supervision::webcamFrame(-40)) && flagged.start(QStringLiteral("1")) &&
           flagged.heartbeat(540) && flagged.uploadPhoto(supervision::webcamFrame(30)) &&
           flagged.uploadPhoto(supervision::webcamFrame(0)) &&
           flagged.reportForbiddenProgram(QStringLiteral("OBS Studio")) &&
           flagged.sendEvent(QStringLiteral("focus_spike_detected"), {{QStringLiteral("lossesIn2Min"), 5}});
}

void shootSupervision(Shooter& shooter, TestServer& server)
{
    nettest::TestClient supervisor(server.apiUrl());
    if (!supervisor.signIn(TestServer::supervisorEmail(), TestServer::demoPassword())) {
        shooter.fail("supervisor sign-in");
        return;
    }
    AdminView view(supervisor.get());
    view.setWindowTitle(QStringLiteral("Veltra - Supervision"));
    view.resize(1000, 720);
    view.show();
    exposed(shooter, &view);
    // Both prepared attempts must be listed before the first admin shot.
    if (!waitFor([&]() { return view.examsTable()->rowCount() >= 2; })) {
        shooter.fail("active exams");
        return;
    }
    shooter.save(&view, QStringLiteral("admin-exams"));

    // Picks the last row whose exam has security issues. qMax falls back to row 0 when no row has
    // any.
    int flaggedRow = -1;
    for (int row = 0; row < view.examsTable()->rowCount(); ++row) {
        if (!view.activeExams().value(view.examsTable()->item(row, 0)->text()).securityIssues.isEmpty())
            flaggedRow = row;
    }
    view.examsTable()->selectRow(qMax(0, flaggedRow));
    view.tabs()->setCurrentIndex(1);
    // A message sent to it, not yet collected by the candidate's client.
    QSignalSpy sent(supervisor.get(), &NetworkManager::messageToStudentSent);
    supervisor->sendMessageToStudent(view.selectedExamId(), QStringLiteral("Merci de fermer OBS Studio."));
    waitFor([&]() { return sent.size() == 1; });
    // The "Message envoyé" dialog is not part of this picture.
    for (ConfirmDialog* dialog : view.findChildren<ConfirmDialog*>())
        dialog->close();
    // The details wait for the title, the flagged attempt's two photos and the OBS Studio message.
    // The shot is saved even if the wait fails, and the failure is counted.
    view.showExamDetails(view.selectedExamId());
    if (!waitFor([&]() {
            return view.examTitleLabel()->text().contains(QStringLiteral("Questions")) &&
                   view.photoSelector()->count() == 2 &&
                   view.messagesLabel()->text().contains(QStringLiteral("OBS Studio"));
        }))
        shooter.fail("details with photos");
    shooter.save(&view, QStringLiteral("admin-details"));

    // A refresh that fails: what was known stays, under a banner.
    server.setFault(QStringLiteral("admin/exams"), {{QStringLiteral("status"), 500}, {QStringLiteral("count"), -1}});
    // admin/exams now answers 500, set with count -1, until clearFaults below.
    view.refreshButton()->click();
    if (!waitFor([&]() { return !view.refreshBanner()->isHidden(); }))
        shooter.fail("refresh banner");
    shooter.save(&view, QStringLiteral("admin-refresh-failed"));
    server.clearFaults();
    // A successful refresh hides the banner again before the next shots.
    view.refreshButton()->click();
    waitFor([&]() { return view.refreshBanner()->isHidden(); });

    // Only the visible ConfirmDialog is shot. It is then cancelled, so the flagged attempt stays
    // active for the next theme.
    view.forceFinishButton()->click();
    for (ConfirmDialog* dialog : view.findChildren<ConfirmDialog*>()) {
        if (dialog->isVisible()) {
            exposed(shooter, dialog);
            shooter.save(dialog, QStringLiteral("admin-force-finish"));
            dialog->cancelButton()->click();
        }
    }

    view.tabs()->setCurrentIndex(2);
    shooter.save(&view, QStringLiteral("admin-config"));
}

void shootLegacyDashboard(Shooter& shooter, TestServer& server)
{
    nettest::TestClient candidate(server.apiUrl());
    // The view is built on the client before the sign-in and the fetches, so it is already
    // connected when the user data and the exam list come back.
    DashboardView view(candidate.get());
    view.setWindowTitle(QStringLiteral("Veltra"));
    view.resize(900, 720);
    view.show();
    exposed(shooter, &view);
    if (!candidate.signIn(TestServer::demoEmail(), TestServer::demoPassword())) {
        shooter.fail("candidate sign-in");
        return;
    }
    candidate->fetchUserData();
    candidate->fetchAssignedQcms();
    // Ready once more than one exam is listed and the welcome line has replaced its default text.
    if (!waitFor([&]() {
            return view.examList()->count() > 1 &&
                   view.welcomeLabel()->text() != QStringLiteral("Bienvenue, utilisateur");
        })) {
        shooter.fail("legacy list");
        return;
    }
    view.examList()->setCurrentRow(1);
    shooter.save(&view, QStringLiteral("legacy-dashboard"));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // Exit code 2 means a usage or output-directory problem, and 1 means a setup step or a shot
    // failed.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(outDir))
        return 2;

    // User data and logging are isolated before any configuration is read.
    testenv::isolateUserData();
    testenv::initQuietLogger();

    QTemporaryDir work;
    TestCerts certs;
    if (!work.isValid() || !certs.generate(work.filePath(QStringLiteral("certs"))))
        return 1;
    TestServer server;
    // The server runs over HTTPS with the generated chain. The root certificate is then added to
    // the default CA list so this process's clients accept it.
    if (!server.start(TestServer::Options::https(certs.chainCert, certs.leafKey)))
        return 1;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslConfiguration::systemCaCertificates() +
                          QSslCertificate::fromPath(certs.rootCert, QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(ssl);

    const QString configPath = work.filePath(QStringLiteral("config.ini"));
    if (!testenv::writeServerConfig(configPath, server.apiUrl()))
        return 1;

    AppWindowOptions options;
    options.configPath = configPath;
    // Only the local server's address is listed as an avatar host.
    options.avatarHosts = {QStringLiteral("127.0.0.1")};
    // AppWindow is given an empty callback to run when it asks to quit.
    options.quit = []() {};

    if (!prepareSupervision(server)) {
        std::fprintf(stderr, "failed: attempts for the supervisor to watch\n");
        return 1;
    }

    int failures = 0;
    // Every scene is shot in light, then in dark. The shared server and its supervision attempts
    // serve both runs, while shootExam starts its own server each time.
    for (const QString& theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        // A theme that cannot be applied ends the run with code 1.
        if (!UiStyleManager::instance().applyTheme(theme))
            return 1;
        Shooter shooter(outDir, theme);
        shootJourney(shooter, server, options);
        shootConfirmDialogs(shooter);
        shootFocusMarks(shooter);
        shootPresence(shooter);
        shootExam(shooter, work.filePath(QStringLiteral("exam-") + theme));
        shootSupervision(shooter, server);
        shootLegacyDashboard(shooter, server);
        failures += shooter.failures();
    }
    server.stop();
    // Non-zero when any save or wait failed in either theme.
    return failures == 0 ? 0 : 1;
}
