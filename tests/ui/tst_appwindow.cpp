/*
 * Drives the main application window through QtTest against a local test server: the startup
 * version check, the login loop, Escape handling and deactivation logging during an exam, and the
 * reload toast. Each window is built from options that point at a temporary config file aimed at
 * the server, with a quit callback that only counts, so quitting is observed rather than
 * performed. Modal dialogs the window opens are answered by a ModalDriver whose expectations are
 * queued before the window exists. Server replies are shaped per test by faults on named
 * endpoints, cleared before each test, and side effects are checked through log records and the
 * shared toast queue.
 */
#include "DemoAttempt.h"
#include "ModalDriver.h"

#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"
#include "ui/AppWindow.h"
#include "ui/LoginDialog.h"
#include "ui/kit/ConfirmDialog.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/ToastManager.h"

#include <QDesktopServices>
#include <QDialog>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Builds the compact JSON reply of the version endpoint; passing an empty downloadUrl lets a row
// test a verdict that carries no download address.
QByteArray versionBody(const QString& status, const QString& downloadUrl)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("success"), true},
                                     {QStringLiteral("status"), status},
                                     {QStringLiteral("message"), QString()},
                                     {QStringLiteral("downloadUrl"), downloadUrl}})
        .toJson(QJsonDocument::Compact);
}

// Tests read this count before and after an action and compare the difference, because the log
// still holds records written by earlier tests.
int recordsNamed(const QString& event)
{
    int n = 0;
    for (const QJsonObject& record : testenv::readLogRecords()) {
        if (record.value(QStringLiteral("evt")).toString() == event)
            ++n;
    }
    return n;
}

// Only visible dialogs are returned, so a prompt that was closed but not yet deleted does not
// count as open.
QList<ConfirmDialog*> openConfirmDialogs()
{
    QList<ConfirmDialog*> result;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<ConfirmDialog*>(widget); dialog && dialog->isVisible())
            result << dialog;
    }
    return result;
}

// Counts the key presses that reach it.
class KeyTarget : public QWidget {
public:
    // Escape presses that the window swallows during an exam never reach this widget, so they
    // leave this count unchanged.
    int presses = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        ++presses;
        // Accepting keeps the key from propagating further once it has been counted here.
        event->accept();
    }
};

} // namespace

class TestAppWindow : public QObject {
    Q_OBJECT
public slots:
    // Registered as the https URL handler, so any QDesktopServices::openUrl call is recorded here
    // instead of launching a browser.
    void openUrl(const QUrl& url) { m_openedUrls << url; }

private slots:
    void initTestCase()
    {
        // User data and logging are redirected before anything can write to them.
        testenv::isolateUserData();
        testenv::initQuietLogger();
        QVERIFY(m_configDir.isValid());
        // The server must be running before its URL is written into config.ini, which every window
        // reads through options.configPath.
        QVERIFY(m_server.start());
        QVERIFY(testenv::writeServerConfig(m_configDir.filePath(QStringLiteral("config.ini")), m_server.apiUrl()));
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
    }

    void cleanupTestCase()
    {
        // The handler is removed before this object is destroyed, so no later openUrl call reaches
        // a dead receiver.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        m_server.stop();
    }

    void init()
    {
        // QtTest runs init before each test function, so quit counts, opened URLs and server
        // faults never leak from one test into the next.
        m_quits = 0;
        m_openedUrls.clear();
        QVERIFY(m_server.clearFaults());
    }

    // Expected names follow the text before the first '@': two ats give the part before the first
    // one, while no '@' or a leading '@' keep the whole input.
    void userName_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("name");
        QTest::addRow("plain") << "jean.dupont@veltra.example"
                               << "jean.dupont";
        QTest::addRow("leading at") << "@veltra.example"
                                    << "@veltra.example";
        QTest::addRow("two ats") << "a@b@c"
                                 << "a";
        QTest::addRow("no at") << "personne"
                               << "personne";
    }
    void userName()
    {
        QFETCH(QString, email);
        QFETCH(QString, name);
        QCOMPARE(AppWindow::userNameFromEmail(email), name);
    }

    // With the gate enabled but no event loop run yet, the window has neither shown itself nor
    // built its stack, and closing the last window does not quit.
    void startsHidden()
    {
        auto window = makeWindow();
        QVERIFY(!window->isVisible());
        QVERIFY(!QApplication::quitOnLastWindowClosed());
        QCOMPARE(window->stack(), nullptr);
    }

    // Each row gives the version reply (body and HTTP status), the confirm dialog expected (title
    // and visible buttons, empty title meaning none), which way to answer it, whether login must
    // follow, and the URLs that must be opened. For example, the obsolete download row presses
    // confirm on a two-button prompt, opens the download URL once and never reaches login, while
    // the 404 row goes straight to login with no prompt.
    void versionGate_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("dialogTitle");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("login");
        QTest::addColumn<QList<QUrl>>("opened");
        const QString url = QStringLiteral("https://veltra.example/telechargement");
        QTest::addRow("supported") << versionBody(QStringLiteral("supported"), QString()) << 200 << QString()
                                   << QStringList() << QString() << true << QList<QUrl>();
        QTest::addRow("check failed") << QByteArray("{}") << 404 << QString() << QStringList() << QString() << true
                                      << QList<QUrl>();
        QTest::addRow("deprecated, continue")
            << versionBody(QStringLiteral("deprecated"), url) << 200 << "Version obsolète"
            << QStringList{QStringLiteral("Continuer")} << "confirm" << true << QList<QUrl>();
        QTest::addRow("deprecated, escape")
            << versionBody(QStringLiteral("deprecated"), url) << 200 << "Version obsolète"
            << QStringList{QStringLiteral("Continuer")} << "escape" << true << QList<QUrl>();
        QTest::addRow("obsolete without address")
            << versionBody(QStringLiteral("obsolete"), QString()) << 200 << "Mise à jour requise"
            << QStringList{QStringLiteral("Télécharger")} << "confirm" << false << QList<QUrl>();
        QTest::addRow("obsolete, download")
            << versionBody(QStringLiteral("obsolete"), url) << 200 << "Mise à jour requise"
            << QStringList{QStringLiteral("Quitter"), QStringLiteral("Télécharger")} << "confirm" << false
            << QList<QUrl>{QUrl(url)};
        QTest::addRow("obsolete, quit") << versionBody(QStringLiteral("obsolete"), url) << 200 << "Mise à jour requise"
                                        << QStringList{QStringLiteral("Quitter"), QStringLiteral("Télécharger")}
                                        << "cancel" << false << QList<QUrl>();
        QTest::addRow("obsolete, escape")
            << versionBody(QStringLiteral("obsolete"), url) << 200 << "Mise à jour requise"
            << QStringList{QStringLiteral("Quitter"), QStringLiteral("Télécharger")} << "escape" << false
            << QList<QUrl>();
    }
    void versionGate()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(QString, dialogTitle);
        QFETCH(QStringList, buttons);
        QFETCH(QString, press);
        QFETCH(bool, login);
        QFETCH(QList<QUrl>, opened);

        // The fault overrides both the HTTP status and the raw body of the version endpoint for
        // this row only.
        QVERIFY(
            m_server.setFault(QStringLiteral("app/version"), {{QStringLiteral("status"), status},
                                                              {QStringLiteral("body"), QString::fromUtf8(answer)}}));
        ModalDriver driver;
        QStringList shownButtons;
        QString shownTitle;
        // Buttons are read in cancel-then-confirm order and hidden ones skipped, which is why the
        // expected lists put the quit button before the download button.
        if (!dialogTitle.isEmpty()) {
            driver.expect("ConfirmDialog", [&](QWidget* widget) {
                auto* dialog = static_cast<ConfirmDialog*>(widget);
                shownTitle = dialog->titleLabel()->text();
                for (QPushButton* button : {dialog->cancelButton(), dialog->confirmButton()}) {
                    if (!button->isHidden())
                        shownButtons << button->text();
                }
                if (press == QStringLiteral("confirm"))
                    dialog->confirmButton()->click();
                else if (press == QStringLiteral("cancel"))
                    dialog->cancelButton()->click();
                else
                    QTest::keyClick(dialog, Qt::Key_Escape);
            });
        }
        // Rejecting the login dialog makes the window quit, so every row, with or without login,
        // ends with exactly one quit.
        if (login)
            driver.expect("LoginDialog", [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });

        auto window = makeWindow();
        // After the quit, done() shows every queued expectation was consumed and unexpected() that
        // no other modal appeared.
        QTRY_COMPARE_WITH_TIMEOUT(m_quits, 1, 20000);
        QVERIFY(driver.done());
        QCOMPARE(driver.unexpected(), 0);
        QCOMPARE(shownTitle, dialogTitle);
        QCOMPARE(shownButtons, buttons);
        QCOMPARE(m_openedUrls, opened);
        QVERIFY(!window->isVisible());
    }

    // The gate gives up after 200 ms while the server answers obsolete only after 1500 ms, so
    // login opens first and the late verdict must not raise the update prompt.
    void lateVerdictIsIgnored()
    {
        AppWindowOptions options = windowOptions();
        options.versionGateTimeoutMs = 200;
        QVERIFY(m_server.setFault(
            QStringLiteral("app/version"),
            {{QStringLiteral("delayMs"), 1500},
             {QStringLiteral("body"), QString::fromUtf8(versionBody(QStringLiteral("obsolete"), QString()))}}));
        std::unique_ptr<AppWindow> window;
        bool verdictSeen = false;
        int dialogsAtVerdict = -1;
        ModalDriver driver;
        driver.expect("LoginDialog", [&](QWidget* dialog) {
            // The window's own handler runs first; by the time this one runs it
            // would have opened the update prompt.
            connect(window->networkManager(), &NetworkManager::appVersionChecked, dialog, [&, dialog]() {
                verdictSeen = true;
                // Zero open confirm dialogs at this point shows the window's own handler dropped
                // the late verdict instead of prompting.
                dialogsAtVerdict = int(openConfirmDialogs().size());
                static_cast<QDialog*>(dialog)->reject();
            });
        });
        // Counted before the window exists, so the timeout record written by this run shows up as
        // exactly one more.
        const int timeoutsBefore = recordsNamed(QStringLiteral("versionGateTimeout"));
        window = std::make_unique<AppWindow>(options);
        QTRY_COMPARE_WITH_TIMEOUT(m_quits, 1, 20000);
        QVERIFY(verdictSeen);
        QCOMPARE(dialogsAtVerdict, 0);
        QCOMPARE(driver.unexpected(), 0);
        QCOMPARE(recordsNamed(QStringLiteral("versionGateTimeout")), timeoutsBefore + 1);
    }

    // The first dialog submits empty (local error, dialog stays open), then a padded email with a
    // wrong password; the server refusal reopens a second dialog, which must carry the server's
    // error, the trimmed email and focus in the password field.
    void loginLoop()
    {
        QString serverMessage;
        ModalDriver driver;
        driver.expect("LoginDialog", [&](QWidget* widget) {
            auto* dialog = static_cast<LoginDialog*>(widget);
            dialog->loginButton()->click();
            QCOMPARE(dialog->errorLabel()->text(), QStringLiteral("Entrez votre adresse e-mail."));
            QVERIFY(dialog->isVisible());
            // The leading spaces check trimming: the reopened dialog and the window must both hold
            // the email without them.
            dialog->emailField()->setText(QStringLiteral("  ") + TestServer::demoEmail());
            dialog->passwordField()->setText(QStringLiteral("not-the-password"));
            dialog->loginButton()->click();
        });
        LoginDialog* second = nullptr;
        QString secondError, secondEmail;
        QWidget* secondFocus = nullptr;
        driver.expect("LoginDialog", [&](QWidget* widget) {
            second = static_cast<LoginDialog*>(widget);
            // A hidden label yields an empty string, so a missing error fails the comparison with
            // the server message.
            secondError = second->errorLabel()->isHidden() ? QString() : second->errorLabel()->text();
            secondEmail = second->emailField()->text();
            secondFocus = second->focusWidget();
            const bool focusInPassword = secondFocus == second->passwordField();
            second->passwordField()->setText(TestServer::demoPassword());
            // The test proceeds to a real login only when focus sits in the password field;
            // otherwise rejecting makes the window quit and the visibility wait fails.
            if (focusInPassword)
                second->loginButton()->click();
            else
                second->reject();
        });

        auto window = makeWindow();
        // Captures the server's refusal text so it can be compared with what the second dialog
        // displayed.
        connect(window->networkManager(), &NetworkManager::authFailed, this,
                [&](const QString& message) { serverMessage = message; });
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 20000);
        QCOMPARE(m_quits, 0);
        QVERIFY(!serverMessage.isEmpty());
        QCOMPARE(secondError, serverMessage);
        QCOMPARE(secondEmail, TestServer::demoEmail());
        QCOMPARE(window->email(), TestServer::demoEmail());
        // After a successful login the window turns quit-on-last-close on, builds its stack and
        // becomes the toast host.
        QVERIFY(QApplication::quitOnLastWindowClosed());
        QVERIFY(window->stack());
        QCOMPARE(ToastManager::instance().host(), window.get());
        // The exam list arrives and replaces the loading label.
        QTRY_VERIFY_WITH_TIMEOUT(window->cardsLayout()->count() > 0, 20000);
        QVERIFY(window->loadingLabel()->isHidden());
        // The avatar is accepted either empty or holding the one-letter text.
        QCOMPARE(window->avatarLabel()->text().isEmpty() || window->avatarLabel()->text() == QStringLiteral("C"), true);
        QTRY_COMPARE(window->nameLabel()->text(), QStringLiteral("Camille Durand"));
        QCOMPARE(window->emailLabel()->text(), TestServer::demoEmail());
        // Switched back off so that windows closed by later tests do not end the application.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // Escape on the login dialog counts as dismissing it: one quit and one
    // loginDialogDismissedQuit record.
    void dismissQuits()
    {
        ModalDriver driver;
        driver.expect("LoginDialog", [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
        const int before = recordsNamed(QStringLiteral("loginDialogDismissedQuit"));
        auto window = makeWindow();
        QTRY_COMPARE_WITH_TIMEOUT(m_quits, 1, 20000);
        QCOMPARE(recordsNamed(QStringLiteral("loginDialogDismissedQuit")), before + 1);
        QVERIFY(!window->isVisible());
    }

    void escapeCounting()
    {
        // An idle window (no gate) given a demo exam controller, so Escape handling is tested
        // without any dialog.
        auto window = makeWindow(false);
        DemoAttempt attempt;
        window->setExamControllerForTesting(attempt.controller());
        window->resize(900, 640);
        ToastManager::instance().setHost(window.get());
        KeyTarget target;

        // Captures only records written from here on, so the counts below start at one.
        testenv::LogCapture log;
        QTest::keyClick(&target, Qt::Key_Escape);
        QCOMPARE(target.presses, 1);
        // Before the attempt starts, Escape reaches its target and is not counted by the window.
        QCOMPARE(window->escapeCount(), 0);

        QVERIFY(attempt.start());
        QList<int> exitsAfter;
        // exitsAfter holds the running fullscreen-exit count after each press: {0,0,0,0,0,0,1,2}
        // means the seventh and eighth presses each caused one exit.
        for (int press = 1; press <= 8; ++press) {
            QTest::keyClick(&target, Qt::Key_Escape);
            exitsAfter << attempt.controller()->fullscreenExitCount();
        }
        // All eight Escapes were swallowed, since the target still holds only the press from
        // before the attempt.
        QCOMPARE(target.presses, 1);
        QCOMPARE(window->escapeCount(), 8);
        QCOMPARE(exitsAfter, QList<int>({0, 0, 0, 0, 0, 0, 1, 2}));

        QList<int> counts;
        for (const testenv::LogRecord& record : log.events(QStringLiteral("fullscreenEscapeKey")))
            counts << record.data.value(QStringLiteral("count")).toInt();
        QCOMPARE(counts, QList<int>({1, 2, 3, 4, 5, 6, 7, 8}));

        // The first toast shows, the other two wait their turn.
        const ToastManager& toasts = ToastManager::instance();
        QVERIFY(toasts.currentToast());
        QCOMPARE(toasts.currentToast()->findChild<QLabel*>()->text(),
                 QStringLiteral("Appui ESC ignoré (mode sécurisé)"));
        // Eight presses produce three toasts: one shown, then a warning and a danger waiting in
        // the queue.
        QCOMPARE(toasts.pending().size(), 2);
        QCOMPARE(toasts.pending().at(0).text, QStringLiteral("Plusieurs tentatives ESC détectées"));
        QCOMPARE(toasts.pending().at(0).variant, QStringLiteral("warning"));
        QCOMPARE(toasts.pending().at(0).durationMs, 4000);
        QCOMPARE(toasts.pending().at(1).text, QStringLiteral("Usage excessif ESC"));
        QCOMPARE(toasts.pending().at(1).variant, QStringLiteral("danger"));

        // Other keys pass.
        QTest::keyClick(&target, Qt::Key_A);
        QCOMPARE(target.presses, 2);
        window.reset();
        // The shared manager's host is cleared so later tests do not see this window as host.
        ToastManager::instance().setHost(nullptr);
    }

    void deactivation()
    {
        auto window = makeWindow(false);
        DemoAttempt attempt;
        QVERIFY(attempt.start());
        window->setExamControllerForTesting(attempt.controller());
        testenv::LogCapture log;
        // Sends a synthetic deactivation, returns the number of deactivation records it produced
        // and clears the capture for the next call.
        auto deactivate = [&]() {
            QEvent event(QEvent::WindowDeactivate);
            QCoreApplication::sendEvent(window.get(), &event);
            const int n = log.count(QStringLiteral("windowDeactivatedDuringExam"));
            log.clear();
            return n;
        };
        QCOMPARE(deactivate(), 1);
        {
            QDialog modal;
            modal.setModal(true);
            modal.show();
            QCOMPARE(QApplication::activeModalWidget(), &modal);
            // With a modal dialog active, deactivation is not logged.
            QCOMPARE(deactivate(), 0);
        }
        attempt.finish();
        // Once the attempt is finished, deactivation is not logged either.
        QCOMPARE(deactivate(), 0);

        // A real deactivation: another window takes the activation, and Qt
        // forwards the event to every widget of the main window. One record.
        DemoAttempt second;
        QVERIFY(second.start());
        window->setExamControllerForTesting(second.controller());
        window->resize(900, 640);
        window->show();
        window->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), window.get());
        // Checks the window has child widgets, so the single record below is not merely due to a
        // window without children.
        QVERIFY(window->findChildren<QWidget*>().size() > 1);
        log.clear();
        QWidget other;
        other.resize(200, 100);
        other.show();
        other.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &other);
        // Delivers any pending deactivation events before the record count is taken.
        QCoreApplication::processEvents();
        QCOMPARE(log.count(QStringLiteral("windowDeactivatedDuringExam")), 1);
    }

    // The reload action queues an info toast lasting 2500 ms; because the singleton queue may
    // still hold earlier toasts, it is found either as the current toast or as the last pending
    // one.
    void reloadShowsToast()
    {
        auto window = makeWindow(false);
        window->resize(900, 640);
        ToastManager::instance().setHost(window.get());
        window->reloadAction()->trigger();
        // Toasts of earlier tests may still be ahead of it in the queue.
        const ToastManager& toasts = ToastManager::instance();
        QVERIFY(toasts.currentToast());
        QVERIFY(!toasts.pending().isEmpty() ||
                toasts.currentToast()->findChild<QLabel*>()->text() == QStringLiteral("Configuration rechargée"));
        if (!toasts.pending().isEmpty()) {
            QCOMPARE(toasts.pending().last().text, QStringLiteral("Configuration rechargée"));
            QCOMPARE(toasts.pending().last().durationMs, 2500);
            QCOMPARE(toasts.pending().last().variant, QStringLiteral("info"));
        }
        window.reset();
        ToastManager::instance().setHost(nullptr);
    }

private:
    // The quit callback only increments m_quits, so tests can wait on it instead of the process
    // exiting.
    AppWindowOptions windowOptions()
    {
        AppWindowOptions options;
        options.configPath = m_configDir.filePath(QStringLiteral("config.ini"));
        options.quit = [this]() { ++m_quits; };
        return options;
    }

    // A window that runs its journey from the version gate, or one that
    // stays idle for the tests of its parts.
    std::unique_ptr<AppWindow> makeWindow(bool runGate = true)
    {
        AppWindowOptions options = windowOptions();
        options.runVersionGate = runGate;
        return std::make_unique<AppWindow>(options);
    }

    TestServer m_server;
    // The temporary directory holds config.ini and is removed when the test object is destroyed.
    QTemporaryDir m_configDir;
    int m_quits = 0;
    QList<QUrl> m_openedUrls;
};

// QTEST_MAIN creates the application object and runs each private slot as a test, with init before
// each one.
QTEST_MAIN(TestAppWindow)
#include "tst_appwindow.moc"
