/*
 * Checks which screen the main window shows after sign-in, depending on the admin-view option and
 * the account signing in, against a test server started once for the whole run. The first setup
 * step writes a config that points at the server and starts one exam so the supervisor's table has
 * a row. Each data row builds a fresh window from that config, signs in, waits for the user info,
 * then checks the current page, any notice dialog and, for the supervisor, the sign-out
 * confirmation.
 */
#include "WidgetTestSupport.h"

#include "support/TestEnv.h"
#include "support/TestServer.h"
#include "ui/AdminView.h"
#include "ui/AppWindow.h"
#include "ui/kit/ConfirmDialog.h"
#include "ui/kit/ToastManager.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

// The main window asked for the admin view: a supervisor gets it after
// signing in, anyone else the normal dashboard with a French notice.
class TestAppWindowAdmin : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testenv::isolateUserData();
        testenv::initQuietLogger();
        QVERIFY(m_configDir.isValid());
        QVERIFY2(m_server.start(), m_server.serverOutput().constData());
        QVERIFY(testenv::writeServerConfig(m_configDir.filePath(QStringLiteral("config.ini")), m_server.apiUrl()));
        // One exam in progress for the supervisor to see.
        int status = 0;
        // The exam is started with the token of the server's default login; the later row-count
        // check on the supervisor's table relies on this single exam.
        m_server.call(QStringLiteral("POST"), QStringLiteral("exam/start"), {{QStringLiteral("qcmId"), 1}},
                      m_server.login().value(QStringLiteral("token")).toString(), &status);
        QCOMPARE(status, 200);
    }

    void cleanupTestCase()
    {
        // Clears the toast manager's host so the singleton is left pointing at no window once the
        // tests end.
        ToastManager::instance().setHost(nullptr);
        m_server.stop();
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void screenAfterSignIn_data()
    {
        QTest::addColumn<bool>("option");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("adminView");
        QTest::addColumn<bool>("notice");
        QTest::addRow("supervisor with the option") << true << TestServer::supervisorEmail() << true << false;
        QTest::addRow("candidate with the option") << true << TestServer::demoEmail() << false << true;
        // With the option off, even a supervisor lands on the dashboard and sees no notice, so the
        // notice only appears when the option is asked for and the account lacks the role.
        QTest::addRow("supervisor without the option") << false << TestServer::supervisorEmail() << false << false;
    }

    void screenAfterSignIn()
    {
        QFETCH(bool, option);
        QFETCH(QString, account);
        QFETCH(bool, adminView);
        QFETCH(bool, notice);

        AppWindowOptions options;
        options.configPath = m_configDir.filePath(QStringLiteral("config.ini"));
        options.runVersionGate = false;
        options.quit = []() {};
        options.showAdminView = option;
        AppWindow window(options);
        // The spy is attached before authenticating so the userInfoReady emission cannot be
        // missed.
        QSignalSpy userInfo(window.networkManager(), &NetworkManager::userInfoReady);
        window.networkManager()->authenticate(account, TestServer::demoPassword());
        QTRY_VERIFY_WITH_TIMEOUT(window.stack(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(userInfo.size(), 1, 20000);
        // Lets work queued in reaction to the user info, such as switching page or opening the
        // notice, run before the checks read the window.
        QCoreApplication::processEvents();

        QCOMPARE(window.adminView() != nullptr, adminView);
        QCOMPARE(window.stack()->currentWidget(),
                 adminView ? static_cast<QWidget*>(window.adminView()) : window.dashboardPage());
        const QList<ConfirmDialog*> notices = widgettest::visibleDialogs(window);
        QCOMPARE(notices.size(), notice ? 1 : 0);
        if (notice) {
            QCOMPARE(notices.first()->titleLabel()->text(), QStringLiteral("Vue de supervision indisponible"));
            QCOMPARE(notices.first()->messageLabel()->text(),
                     QStringLiteral("Ce compte n'est pas un compte de superviseur : la vue de supervision n'est pas "
                                    "disponible. Le tableau de bord s'affiche à la place."));
            notices.first()->confirmButton()->click();
        }
        if (adminView) { // the supervisor's view fills itself from the server
            QTRY_COMPARE_WITH_TIMEOUT(window.adminView()->examsTable()->rowCount(), 1, 10000);
            // The supervisor signs out from the view, after the same confirmation as a candidate.
            window.adminView()->logoutButton()->click();
            const QList<ConfirmDialog*> confirmations = widgettest::visibleDialogs(window);
            QCOMPARE(confirmations.size(), 1);
            QCOMPARE(confirmations.first()->titleLabel()->text(), QStringLiteral("Déconnexion"));
            // Cancelling keeps the supervisor signed in, so only the confirmation itself is
            // tested.
            confirmations.first()->cancelButton()->click();
        }
        // Keeps the application from quitting when the window is destroyed at the end of this row,
        // so the remaining rows still run.
        QApplication::setQuitOnLastWindowClosed(false);
    }

private:
    TestServer m_server;
    QTemporaryDir m_configDir;
};

QTEST_MAIN(TestAppWindowAdmin)
#include "tst_appwindowadmin.moc"
