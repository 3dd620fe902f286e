/*
 * The main window of the exam client. It runs the startup path: an optional version check with a
 * timeout, then a login loop, and after the first successful login it builds the dashboard, exam,
 * results and history pages once in a stacked widget. It then moves between those pages on their
 * signals. NetworkManager signals drive login and data loading. During a running exam, an
 * application-wide event filter and the FullscreenEnforcer signals report Escape presses, blocked
 * shortcuts, screenshots and window deactivation to the exam controller, and these paths share
 * m_fullscreenActive and m_escapeCount. Closing the window hands in any started attempt before the
 * base class closes it.
 */
#include "ui/AppWindow.h"

#include "core/AppInfo.h"
#include "core/ConfigManager.h"
#include "core/JsonLogger.h"
#include "exam/ExamController.h"
#include "lockdown/FullscreenEnforcer.h"
#include "ui/AboutDialog.h"
#include "ui/ExamDisclaimerDialog.h"
#include "ui/ExamResultsView.h"
#include "ui/ExamView.h"
#include "ui/HistoryView.h"
#include "ui/LoginDialog.h"
#include "ui/kit/ConfirmDialog.h"
#include "ui/kit/ToastManager.h"
#include "veltra/Deployment.h"

#include <QAction>
#include <QApplication>
#include <QWindow>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMetaObject>
#include <QScreen>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

// Component tag passed with every JsonLogger entry written from this file.
const QString kComp = QStringLiteral("ui");
// Long enough for a hand-in and the last reports on a working network, short
// enough that a closing window never feels stuck.
constexpr int kSettleOnCloseMs = 3000;

// Used only to tag the version-gate log entries with the running build's version.
QString appVersion()
{
    return QString::fromLatin1(veltra::kAppVersion);
}

// A development build may trust the certificate of its local server in
// addition to the system's authorities; verification itself stays on, and
// production builds name no file.
void installExtraTrustAnchors()
{
    // The static flag makes only the first window install the anchors. It is set before the file
    // is read, so an unreadable file is not retried later.
    static bool done = false;
    const QString path = QString::fromUtf8(veltra::deployment::kExtraCaCertificates);
    if (done || path.isEmpty())
        return;
    done = true;
    // An empty list means the file is missing or holds no PEM certificate; the default
    // configuration is then left untouched.
    const QList<QSslCertificate> anchors = QSslCertificate::fromPath(path, QSsl::Pem);
    if (anchors.isEmpty()) {
        JsonLogger::warn(kComp, QStringLiteral("extraTrustAnchorsUnreadable"), {{QStringLiteral("file"), path}});
        return;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // The extra anchors are added to the system list rather than replacing it, and connections
    // that take the default configuration afterwards see both.
    config.setCaCertificates(QSslConfiguration::systemCaCertificates() + anchors);
    QSslConfiguration::setDefaultConfiguration(config);
    JsonLogger::info(kComp, QStringLiteral("extraTrustAnchorsLoaded"),
                     {{QStringLiteral("file"), path}, {QStringLiteral("count"), int(anchors.size())}});
}

// Runs action when the dialog closes without one of its buttons (Escape, the
// window's close button), which calls no result callback. The dialog emits
// finished before its callback runs, so the check waits for the next turn.
void onDismissed(ConfirmDialog* dialog, std::function<void()> action)
{
    // Shared by the two lambdas below, which outlive this call.
    auto answered = std::make_shared<bool>(false);
    // The existing callback is wrapped, so callers must set onResult before calling this; a later
    // assignment would drop the wrapper, and the action would then run as well as the chosen
    // button's callback.
    auto previous = dialog->onResult;
    dialog->onResult = [answered, previous](bool confirmed) {
        *answered = true;
        if (previous)
            previous(confirmed);
    };
    // The dialog's parent is used as context, so the connection and the deferred check end with
    // the window.
    QObject::connect(dialog, &QDialog::finished, dialog->parent(), [answered, action, context = dialog->parent()]() {
        QTimer::singleShot(0, context, [answered, action]() {
            if (!*answered)
                action();
        });
    });
}

} // namespace

// Delegates with default options.
AppWindow::AppWindow(QWidget* parent) : AppWindow(AppWindowOptions(), parent) {}

AppWindow::AppWindow(const AppWindowOptions& options, QWidget* parent) : QMainWindow(parent), m_options(options)
{
    // When the caller gives no hosts, the deployment constant is split on ';' and empty pieces are
    // dropped.
    if (m_options.avatarHosts.isEmpty()) {
        m_options.avatarHosts =
            QString::fromUtf8(veltra::deployment::kAvatarHosts).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    // Runs before the NetworkManager exists, so its requests can use the extended trust list.
    installExtraTrustAnchors();

    m_networkManager = new NetworkManager(this);
    m_configManager = new ConfigManager(this, m_options.configPath);

    setWindowTitle(tr("Veltra - Examens"));
    setMinimumSize(920, 620);
    m_userName = tr("Utilisateur");
    // Centred on the screen, so that the dialogs shown before login (centred
    // on this hidden window) appear in the middle too.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // Example: with 1366x728 available, 1180x760 is bounded to 1180x728, and the 920x620
        // minimum leaves that unchanged; the window is then centred on the available area.
        resize(QSize(1180, 760).boundedTo(available.size()).expandedTo(minimumSize()));
        move(available.center() - rect().center());
    }

    // Wired before any request is made; the config manager reloads on its own every 30 s.
    m_networkManager->setConfigManager(m_configManager);
    m_configManager->setAutoReloadInterval(30000);

    buildMenus();

    connect(m_networkManager, &NetworkManager::authSuccess, this, &AppWindow::onLoginSuccess);
    connect(m_networkManager, &NetworkManager::authFailed, this, &AppWindow::onLoginError);
    connect(m_networkManager, &NetworkManager::assignedQcmsReady, this, &AppWindow::onAssignedQcmsReady);
    connect(m_networkManager, &NetworkManager::qcmDataReady, this, &AppWindow::onQcmDataReady);
    connect(m_networkManager, &NetworkManager::userInfoReady, this, &AppWindow::onUserInfoReady);
    connect(m_networkManager, &NetworkManager::assignedQcmsFailed, this, &AppWindow::onAssignedQcmsFailed);
    // With the admin view enabled, userInfoReady also reaches onUserRoleKnown, in addition to
    // onUserInfoReady.
    if (m_options.showAdminView)
        connect(m_networkManager, &NetworkManager::userInfoReady, this, &AppWindow::onUserRoleKnown);

    // The window stays hidden until onLoginSuccess.
    hide();
    // The process must survive while only dialogs are on screen.
    QApplication::setQuitOnLastWindowClosed(false);

    // Deferred to the event loop, so the gate starts only after construction ends; without this
    // option the constructor opens no login dialog.
    if (m_options.runVersionGate)
        QTimer::singleShot(0, this, &AppWindow::startVersionGate);

    // Installed on the application, so eventFilter sees every event of every object; the
    // destructor removes it.
    qApp->installEventFilter(this);
}

AppWindow::~AppWindow()
{
    qApp->removeEventFilter(this);
}

void AppWindow::buildMenus()
{
    // One action serves both the window-wide F5 shortcut and the Help menu entry.
    m_reloadAction = new QAction(tr("Recharger la configuration"), this);
    m_reloadAction->setShortcut(QKeySequence(Qt::Key_F5));
    // Added to the window itself so that F5 works whatever has the focus.
    addAction(m_reloadAction);
    connect(m_reloadAction, &QAction::triggered, this, &AppWindow::onReloadConfigRequested);

    QMenu* help = menuBar()->addMenu(tr("Aide"));
    QAction* about = help->addAction(tr("À propos de Veltra Exam"));
    connect(about, &QAction::triggered, this, &AppWindow::showAbout);
    help->addSeparator();
    help->addAction(m_reloadAction);
}

void AppWindow::onReloadConfigRequested()
{
    JsonLogger::info(kComp, QStringLiteral("manualConfigReloadRequested"));
    m_configManager->reload();
    // The toast is shown as soon as reload() returns and says nothing of its outcome.
    ToastManager::instance().show(tr("Configuration rechargée"), {2500, QStringLiteral("info")});
}

void AppWindow::showAbout()
{
    AboutDialog dialog(this);
    dialog.exec();
}

void AppWindow::quitApplication()
{
    // An embedder can replace the real quit through the options; every exit path in this file goes
    // through here.
    if (m_options.quit)
        m_options.quit();
    else
        QCoreApplication::quit();
}

// ------------------------------------------------------------ version gate

void AppWindow::startVersionGate()
{
    // Login waits for whichever comes first, the verdict or the timeout.
    JsonLogger::info(kComp, QStringLiteral("versionGateDeferred"));
    m_versionGateTimer = new QTimer(this);
    m_versionGateTimer->setSingleShot(true);
    m_versionGateTimer->setInterval(m_options.versionGateTimeoutMs);
    connect(m_versionGateTimer, &QTimer::timeout, this, [this]() {
        // m_versionGateSettled makes the first of the timeout and the verdict win; the other
        // returns early, so the gate leads to exactly one outcome.
        if (m_versionGateSettled)
            return;
        m_versionGateSettled = true;
        JsonLogger::warn(kComp, QStringLiteral("versionGateTimeout"));
        showLoginDialog();
    });
    connect(m_networkManager, &NetworkManager::appVersionChecked, this,
            [this](NetworkManager::VersionVerdict verdict, const QString& message, const QString& downloadUrl) {
                if (m_versionGateSettled)
                    return;
                m_versionGateSettled = true;
                m_versionGateTimer->stop();
                onAppVersionChecked(verdict, message, downloadUrl);
            });
    // The timer and the connection are in place before the request, so a verdict emitted during
    // the call is still handled.
    m_versionGateTimer->start();
    m_networkManager->checkAppVersion();
}

void AppWindow::onAppVersionChecked(NetworkManager::VersionVerdict verdict, const QString& message,
                                    const QString& downloadUrl)
{
    // A deprecated build may still be used: the single button and dismissal both lead to login.
    if (verdict == NetworkManager::Deprecated) {
        JsonLogger::warn(kComp, QStringLiteral("appVersionDeprecated"), {{QStringLiteral("version"), appVersion()}});
        auto* dialog =
            new ConfirmDialog(tr("Version obsolète"),
                              message.isEmpty() ? tr("Cette version de l'application est obsolète et cessera bientôt "
                                                     "d'être acceptée. Pensez à la mettre à jour.")
                                                : message,
                              ConfirmDialog::Warning, this);
        dialog->setConfirmText(tr("Continuer"));
        dialog->setSingleButton(true);
        // Deferred so the dialog finishes closing before the login dialog starts its own modal
        // loop.
        dialog->onResult = [this](bool) { QTimer::singleShot(0, this, &AppWindow::showLoginDialog); };
        // Closed with Escape or the window button: the version still works, so go on.
        onDismissed(dialog, [this]() { showLoginDialog(); });
        dialog->open();
        return;
    }
    // An obsolete build ends the process whichever way the dialog closes; without a download URL,
    // only the quit button is offered.
    if (verdict == NetworkManager::Obsolete) {
        JsonLogger::security(QStringLiteral("app_version_obsolete"), {{QStringLiteral("version"), appVersion()}});
        auto* dialog =
            new ConfirmDialog(tr("Mise à jour requise"),
                              message.isEmpty() ? tr("Cette version de l'application n'est plus acceptée. Téléchargez "
                                                     "la version à jour pour passer votre examen.")
                                                : message,
                              ConfirmDialog::Danger, this);
        dialog->setConfirmText(tr("Télécharger"));
        dialog->setCancelText(tr("Quitter"));
        if (downloadUrl.isEmpty())
            dialog->setSingleButton(true);
        // Both buttons quit; confirming first opens the download page when a URL exists.
        dialog->onResult = [this, downloadUrl](bool confirmed) {
            if (confirmed && !downloadUrl.isEmpty())
                QDesktopServices::openUrl(QUrl(downloadUrl));
            quitApplication();
        };
        // Closed with Escape or the window button: this version is refused, so end.
        onDismissed(dialog, [this]() { quitApplication(); });
        dialog->open();
        return;
    }
    // Any other verdict goes straight to login.
    showLoginDialog();
}

// -------------------------------------------------------------- login loop

void AppWindow::showLoginDialog()
{
    JsonLogger::info(kComp, QStringLiteral("showLoginDialog"));
    auto* dialog = new LoginDialog(this);
    // Set only by onLoginError: the email and error are shown again once, then cleared, so a later
    // plain showing carries no stale error.
    if (!m_lastLoginError.isEmpty()) {
        dialog->setEmail(m_email);
        dialog->setError(m_lastLoginError);
        m_lastLoginError.clear();
    }
    // The main window is still hidden, so the dialog is raised and activated explicitly.
    dialog->raise();
    dialog->activateWindow();
    const int result = dialog->exec();
    const bool accepted = result == QDialog::Accepted;
    JsonLogger::info(kComp, QStringLiteral("loginDialogClosed"), {{QStringLiteral("accepted"), accepted}});

    // Cancelling login quits, since no other window keeps the process alive.
    if (!accepted) {
        delete dialog;
        JsonLogger::info(kComp, QStringLiteral("loginDialogDismissedQuit"));
        quitApplication();
        return;
    }
    m_email = dialog->email();
    const QString password = dialog->password();
    // The dialog goes at once: no widget keeps the password once it is read.
    delete dialog;
    // The outcome arrives later through authSuccess or authFailed.
    if (!m_email.isEmpty() && !password.isEmpty()) {
        m_networkManager->authenticate(m_email, password);
        return;
    }
    // The warning opens without blocking, and the login dialog is shown again at once; the loop
    // goes on until both fields are filled or the dialog is cancelled.
    auto* error = new ConfirmDialog(tr("Erreur"), tr("Veuillez remplir tous les champs"), ConfirmDialog::Warning, this);
    error->setConfirmText(tr("Ok"));
    error->setSingleButton(true);
    error->open();
    showLoginDialog();
}

void AppWindow::onLoginError(const QString& error)
{
    // The window is hidden again while the user retries.
    hide();
    m_lastLoginError = error.isEmpty() ? tr("Connexion impossible.") : error;
    // Deferred so the network signal handler returns before the modal login loop starts.
    QTimer::singleShot(0, this, &AppWindow::showLoginDialog);
}

QString AppWindow::userNameFromEmail(const QString& email)
{
    const QString local = email.split(QLatin1Char('@')).constFirst();
    return local.isEmpty() ? email : local;
}

void AppWindow::onLoginSuccess(const QString& token)
{
    Q_UNUSED(token) // kept by the network manager
    m_userName = userNameFromEmail(m_email);
    show();
    // Once the main window is visible, closing it ends the process again.
    QApplication::setQuitOnLastWindowClosed(true);
    // The pages exist before user data and QCM list requests go out, so their result slots find
    // them.
    buildScreens();
    ToastManager::instance().setHost(this);
    m_networkManager->fetchUserData();
    startLoading(tr("Chargement des QCM..."));
    m_networkManager->fetchAssignedQcms();
}

// ----------------------------------------------------------------- screens

void AppWindow::buildScreens()
{
    // Screens are built once per process, at the first successful login.
    if (m_stack)
        return;
    m_stack = new QStackedWidget(this);
    setCentralWidget(m_stack);
    m_dashboardPage = new QWidget(m_stack);
    buildDashboardPage();

    m_examView = new ExamView(m_options.examViewSeams, this);
    m_examView->setNetworkManager(m_networkManager);
    m_resultsView = new ExamResultsView(this);
    m_historyView = new HistoryView(this);
    // The history page gets the name and email from the login that built the screens.
    m_historyView->setUserInfo(m_userName, m_email);

    m_stack->addWidget(m_dashboardPage);
    m_stack->addWidget(m_examView);
    m_stack->addWidget(m_resultsView);
    m_stack->addWidget(m_historyView);
    connect(m_examView, &ExamView::examFinished, this, &AppWindow::onExamFinished);
    connect(m_examView, &ExamView::fullscreenModeRequested, this, &AppWindow::onFullscreenModeRequested);
    connect(m_examView, &ExamView::examCancelled, this, &AppWindow::onExamCancelled);
    connect(m_resultsView, &ExamResultsView::backToDashboard, this, &AppWindow::onBackToDashboard);
    connect(m_historyView, &HistoryView::backToDashboard, this, &AppWindow::onBackToDashboard);
    connect(m_historyView, &HistoryView::logoutRequested, this, &AppWindow::onLogout);
    ExamController* controller = m_examView->controller();
    // Made once here, so each exists once however many exams are taken.
    connect(controller, &ExamController::examResultsReceived, m_resultsView, &ExamResultsView::showResults);
    m_stack->setCurrentWidget(m_dashboardPage);

    // The enforcer acts on this window and is owned by it.
    m_fullscreenEnforcer = new FullscreenEnforcer(this, this);
    connect(m_fullscreenEnforcer, &FullscreenEnforcer::exitAttempted, this, [this](const QString& method) {
        // Shortcut exits add to the same counter as Escape presses in eventFilter, so both count
        // toward its thresholds; reports are sent only while an exam is running.
        ++m_escapeCount;
        if (examInProgress())
            examController()->reportBlockedShortcut(method);
    });
    connect(m_fullscreenEnforcer, &FullscreenEnforcer::screenshotAttempt, this, [this](const QString& method) {
        if (examInProgress())
            examController()->reportScreenshotAttempt(method);
    });

    controller->setMainWindow(this);
}

void AppWindow::setExamControllerForTesting(ExamController* controller)
{
    // An injected controller takes priority over the exam view's own controller.
    m_examController = controller;
}

ExamController* AppWindow::examController() const
{
    if (m_examController)
        return m_examController;
    // Null before the first login, since the exam view does not exist yet.
    return m_examView ? m_examView->controller() : nullptr;
}

bool AppWindow::examInProgress() const
{
    const ExamController* controller = examController();
    return controller && controller->isRunning();
}

// -------------------------------------------------------------- navigation

void AppWindow::onStartQcm(const QString& requestedId, const QString& requestedTitle)
{
    // Copies: the arguments belong to the card that asked, and a list reload
    // while the consent dialog runs its own event loop rebuilds (frees) the cards.
    const QString qcmId = requestedId;
    const QString title = requestedTitle;
    JsonLogger::debug(kComp, QStringLiteral("startQcmClicked"),
                      {{QStringLiteral("qcmId"), qcmId},
                       {QStringLiteral("isEmpty"), qcmId.isEmpty()},
                       {QStringLiteral("length"), int(qcmId.size())}});
    {
        // Scoped so the disclaimer is destroyed before the start confirmation; both an Accepted
        // result and an explicit acceptance are required.
        ExamDisclaimerDialog disclaimer(this);
        const int result = disclaimer.exec();
        if (result != QDialog::Accepted || !disclaimer.isAccepted()) {
            JsonLogger::info(kComp, QStringLiteral("disclaimerDeclined"), {{QStringLiteral("qcmId"), qcmId}});
            return;
        }
    }
    if (m_examView)
        m_examView->setProperty("disclaimerAccepted", true);
    // A card without a title is named by its id.
    const QString displayTitle = title.isEmpty() ? qcmId : title;

    auto* confirm = new ConfirmDialog(tr("Démarrer l'examen"),
                                      tr("Voulez-vous commencer l'examen %1 ?\nUne fois commencé, vous ne pourrez "
                                         "plus revenir au tableau de bord jusqu'à la fin.")
                                          .arg(displayTitle),
                                      ConfirmDialog::Info, this);
    confirm->setConfirmText(tr("Commencer"));
    confirm->setCancelText(tr("Annuler"));
    confirm->onResult = [this, qcmId, displayTitle](bool confirmed) {
        if (!confirmed || !m_examView)
            return;
        // The results screen never shows the previous exam's score.
        m_resultsView->clearResults();
        m_examView->setExamTitle(displayTitle);
        // The exam page is shown before the exam starts.
        m_stack->setCurrentWidget(m_examView);
        m_examView->startExam(qcmId);
    };
    // Non-modal: cancelling leaves the dashboard as it is.
    confirm->open();
}

void AppWindow::onExamFinished()
{
    // Before the screens exist there is nothing to switch to.
    if (!m_stack || !m_resultsView)
        return;
    // Answers kept for a later replay have no score yet.
    if (ExamController* controller = examController();
        controller && controller->submission() == ExamController::Submission::Queued)
        m_resultsView->showPending();
    m_stack->setCurrentWidget(m_resultsView);
}

void AppWindow::onExamCancelled()
{
    JsonLogger::info(kComp, QStringLiteral("examCancelledFromPrep"));
    if (m_stack)
        m_stack->setCurrentWidget(m_dashboardPage);
    focusDashboard();
    // The list is refetched without the loading indicator, and full screen is dropped if either
    // the flag or the window state shows it.
    m_networkManager->fetchAssignedQcms();
    if (m_fullscreenActive || isFullScreen())
        onFullscreenModeRequested(false);
}

void AppWindow::onBackToDashboard()
{
    JsonLogger::info(kComp, QStringLiteral("returnToDashboardRefreshQcms"));
    if (m_stack)
        m_stack->setCurrentWidget(m_dashboardPage);
    // The loading state covers the refetch, so the dashboard does not show an outdated list as
    // current.
    startLoading(tr("Chargement des QCM..."));
    m_networkManager->fetchAssignedQcms();
    JsonLogger::info(kComp, QStringLiteral("returnToDashboard"));
}

void AppWindow::onShowHistory()
{
    if (!m_stack || !m_historyView)
        return;
    // The completed list is passed on each visit, so the history matches the latest data.
    m_historyView->updateHistory(m_completedQcms);
    m_stack->setCurrentWidget(m_historyView);
}

void AppWindow::onLogout()
{
    auto* dialog = new ConfirmDialog(tr("Déconnexion"), tr("Êtes-vous sûr de vouloir vous déconnecter ?"),
                                     ConfirmDialog::Danger, this);
    dialog->setConfirmText(tr("Oui"));
    dialog->setCancelText(tr("Non"));
    // Logging out ends the whole process rather than returning to login.
    dialog->onResult = [this](bool confirmed) {
        if (confirmed)
            quitApplication();
    };
    dialog->open();
}

// -------------------------------------------------------------- full screen

void AppWindow::onFullscreenModeRequested(bool enable)
{
    // The menu bar is disabled whenever full screen is requested and enabled again when it is
    // released.
    menuBar()->setEnabled(!enable);
    if (enable) {
        JsonLogger::debug(kComp, QStringLiteral("fullscreenEnableRequested"));
        // Full screen is entered once, while lockdown is re-enabled on every request.
        if (!m_fullscreenActive) {
            m_fullscreenActive = true;
            if (m_fullscreenEnforcer)
                m_fullscreenEnforcer->enterFullscreen();
            JsonLogger::debug(kComp, QStringLiteral("fullscreenActivated"));
        }
        if (m_fullscreenEnforcer)
            m_fullscreenEnforcer->enableLockdown();
        return;
    }
    JsonLogger::debug(kComp, QStringLiteral("fullscreenDisableRequested"));
    if (m_fullscreenEnforcer)
        m_fullscreenEnforcer->disableLockdown();
    // Leaving full screen is reported only when it was active and an exam is running.
    if (m_fullscreenActive) {
        m_fullscreenActive = false;
        if (m_fullscreenEnforcer)
            m_fullscreenEnforcer->restoreWindowed();
        if (examInProgress())
            examController()->reportFullscreenExit();
        JsonLogger::debug(kComp, QStringLiteral("windowedRestored"));
    }
}

bool AppWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Runs for every event of the process: the type is tested first, the exam
    // controller only looked up for the two events that matter.
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress) {
        // Escape outside a running exam passes through untouched.
        if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape || !examInProgress())
            return false;
        ++m_escapeCount;
        JsonLogger::security(QStringLiteral("fullscreenEscapeKey"), {{QStringLiteral("count"), m_escapeCount}});
        if (m_fullscreenActive && m_fullscreenEnforcer)
            m_fullscreenEnforcer->enterFullscreen();
        // Toasts appear at the 1st, 3rd and 5th press; from the 7th on, every press also reports a
        // full-screen exit.
        if (m_escapeCount == 1)
            ToastManager::instance().show(tr("Appui ESC ignoré (mode sécurisé)"), {3000, QStringLiteral("info")});
        else if (m_escapeCount == 3)
            ToastManager::instance().show(tr("Plusieurs tentatives ESC détectées"), {4000, QStringLiteral("warning")});
        else if (m_escapeCount == 5)
            ToastManager::instance().show(tr("Usage excessif ESC"), {4000, QStringLiteral("danger")});
        if (m_escapeCount > 6)
            examController()->reportFullscreenExit();
        // Consumed, so no widget receives the Escape press.
        return true;
    }
    if (type == QEvent::WindowDeactivate) {
        // Qt hands one deactivation to the window and then to every widget in
        // it; the window's own copy is the one to react to.
        if (watched != this)
            return false;
        // Losing focus to a modal dialog or popup, or outside an exam, is not logged.
        if (QApplication::activeModalWidget() || QApplication::activePopupWidget() || !examInProgress())
            return false;
        JsonLogger::security(QStringLiteral("windowDeactivatedDuringExam"));
        if (m_fullscreenActive && m_fullscreenEnforcer)
            m_fullscreenEnforcer->enterFullscreen();
        // The event is still delivered normally.
        return false;
    }
    return false;
}

void AppWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Deferred one turn so the window handle and focus state have settled after showing.
    QTimer::singleShot(0, this, [this]() {
        // Re-created by a change of window flags (into full screen and back),
        // the window stays the system's focus window while Qt's widgets count
        // no active window: keys then reached no widget until a mouse click.
        if (!isVisible() || !windowHandle() || QGuiApplication::focusWindow() != windowHandle() || isActiveWindow() ||
            QApplication::activeModalWidget())
            return;
        // setActiveWindow is deprecated; the warning is silenced only around this call.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QApplication::setActiveWindow(this);
        QT_WARNING_POP
    });
}

void AppWindow::closeEvent(QCloseEvent* event)
{
    JsonLogger::info(kComp, QStringLiteral("appClosing"));
    // Closing is always accepted, even mid-attempt: the answers are handed
    // in as they stand rather than kept in memory that is about to go.
    if (ExamController* controller = examController(); controller && controller->phase() != ExamPhase::Idle) {
        controller->abandonAttempt();
        hide();
        controller->settle(kSettleOnCloseMs);
    }
    QMainWindow::closeEvent(event);
}
