/*
 * Checks the assigned-exam dashboard against a NetworkManager it observes. Each test builds a
 * DashboardView, feeds it exams through updateAssignedQcms or through the manager's signals, and
 * reads back its labels, list items and buttons. Exam starts and logouts go through a
 * ConfirmDialog; the tests find it with widgettest::visibleDialogs and click its buttons to check
 * which signal fires. cleanup deletes leftover dialogs so each test counts only its own. The last
 * test runs the same path against a live TestServer.
 */
#include "WidgetTestSupport.h"

#include "net/NetTestSupport.h"
#include "ui/DashboardView.h"
#include "ui/HtmlEntities.h"
#include "ui/kit/ConfirmDialog.h"

#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>

namespace {

// Builds one exam card as the server would send it. The status key is left out when status is a
// null QString. A string id goes under "qcm_id" and any other value under "id", so both id forms
// are exercised; e.g. qcm("SQL", QString(), "q5") gives {"title":"SQL","qcm_id":"q5"}.
QJsonObject qcm(const QString& title, const QString& status, const QJsonValue& id)
{
    QJsonObject o{{QStringLiteral("title"), title}};
    // Only a null string drops the key; an empty but non-null status would still be inserted.
    if (!status.isNull())
        o.insert(QStringLiteral("status"), status);
    if (id.isString())
        o.insert(QStringLiteral("qcm_id"), id);
    else
        o.insert(QStringLiteral("id"), id);
    return o;
}

} // namespace

class TestLegacyDashboard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void layout();
    void entries_data();
    void entries();
    void startButtonFollowsSelection();
    void startConfirmationKeepsItsExam();
    void startedExamGoneMeanwhile();
    void selectionRequired();
    void logout();
    void welcomeUsesTheUsersName();
    void serverText_data();
    void serverText();
    void keepsItsColoursInDark();
    void listFromServer();

private:
    // Shared by the tests that never emit on it; tests that drive the view through network signals
    // make their own manager instead.
    NetworkManager m_offline;
};

void TestLegacyDashboard::initTestCase()
{
    QVERIFY(widgettest::initThemedTest());
}

// Runs after every test function so a dialog left open by one test is not counted by
// visibleDialogs in the next.
void TestLegacyDashboard::cleanup()
{
    widgettest::deleteTopLevelDialogs();
}

void TestLegacyDashboard::layout()
{
    DashboardView view(&m_offline);
    QCOMPARE(view.welcomeLabel()->text(), QStringLiteral("Bienvenue, utilisateur"));
    QCOMPARE(view.introLabel()->text(),
             QStringLiteral("Voici les QCM qui vous ont été assignés. Sélectionnez un QCM et cliquez sur "
                            "\"Commencer\" pour démarrer l'examen."));
    QVERIFY(view.introLabel()->wordWrap());
    QCOMPARE(view.startButton()->text(), QStringLiteral("Commencer l'examen"));
    QVERIFY(!view.startButton()->isEnabled());
    QCOMPARE(view.logoutButton()->text(), QStringLiteral("Déconnexion"));
    QCOMPARE(view.examList()->minimumHeight(), 200);
    QCOMPARE(view.layout()->contentsMargins(), QMargins(40, 40, 40, 40));
    QCOMPARE(view.layout()->spacing(), 20);
}

void TestLegacyDashboard::entries_data()
{
    QTest::addColumn<QJsonArray>("qcms");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<bool>>("enabled");
    QTest::addColumn<QStringList>("ids");
    // Status matching is expected to be case-sensitive: "completed" and "terminé" disable their
    // rows, "Completed" stays enabled. A card without a status shows its title alone.
    QTest::addRow("statuses") << QJsonArray{qcm("Réseaux", "available", "r1"), qcm("Sécurité", "completed", "s2"),
                                            qcm("C++", "terminé", "c3"), qcm("Culture", "Completed", "u4"),
                                            qcm("SQL", QString(), "q5")}
                              << QStringList{"Réseaux (Statut: available)", "Sécurité (Statut: completed)",
                                             "C++ (Statut: terminé)", "Culture (Statut: Completed)", "SQL"}
                              << QList<bool>{true, false, false, true, true}
                              << QStringList{"r1", "s2", "c3", "u4", "q5"};
    // Numeric ids become the item's string id: the integer 7 becomes "7", while the non-integer
    // 1.5 is expected to yield an empty id.
    QTest::addRow("normalised cards") << QJsonArray{qcm("Réseaux", "available", 7), qcm("Bases", "available", 1.5)}
                                      << QStringList{"Réseaux (Statut: available)", "Bases (Statut: available)"}
                                      << QList<bool>{true, true} << QStringList{"7", ""};
    // An empty array still produces one row, a disabled placeholder with no id, so the count and
    // flag checks run over one item.
    QTest::addRow("empty") << QJsonArray() << QStringList{"Aucun QCM assigné pour le moment"} << QList<bool>{false}
                           << QStringList{""};
}

void TestLegacyDashboard::entries()
{
    QFETCH(QJsonArray, qcms);
    QFETCH(QStringList, texts);
    QFETCH(QList<bool>, enabled);
    QFETCH(QStringList, ids);
    DashboardView view(&m_offline);
    view.updateAssignedQcms(qcms);
    // The view keeps the raw array it was given, unchanged, next to the rendered list.
    QCOMPARE(view.assignedQcms(), qcms);
    QCOMPARE(view.examList()->count(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        const QListWidgetItem* item = view.examList()->item(i);
        QCOMPARE(item->text(), texts.at(i));
        QCOMPARE(bool(item->flags() & Qt::ItemIsEnabled), enabled.at(i));
        QCOMPARE(item->data(Qt::UserRole).toString(), ids.at(i));
        // Only rows whose text carries a lower-case done status are checked for the grey
        // foreground; "Completed" rows are not.
        const bool done =
            item->text().contains(QStringLiteral("completed")) || item->text().contains(QStringLiteral("terminé"));
        if (done)
            QCOMPARE(item->foreground().color(), QColor(0x95, 0xa5, 0xa6));
    }
    // Filling the list never selects a row, so the start button stays disabled whatever the data.
    QVERIFY(!view.startButton()->isEnabled());
}

void TestLegacyDashboard::startButtonFollowsSelection()
{
    DashboardView view(&m_offline);
    view.updateAssignedQcms({qcm("Réseaux", "available", "r1"), qcm("Sécurité", "completed", "s2")});
    view.examList()->setCurrentRow(0);
    QVERIFY(view.startButton()->isEnabled());
    // A completed exam cannot be made current by a click, nor by code.
    view.examList()->setCurrentRow(1);
    // Trying to move to a disabled row leaves the button disabled.
    QVERIFY(!view.startButton()->isEnabled());
    view.examList()->setCurrentRow(0);
    QVERIFY(view.startButton()->isEnabled());
    // Refreshing the list clears the current row even when the selected exam is still present, so
    // the button has to be re-enabled by a new selection.
    view.updateAssignedQcms({qcm("Réseaux", "available", "r1")});
    QVERIFY(!view.examList()->currentItem());
    QVERIFY(!view.startButton()->isEnabled());
    view.updateAssignedQcms({});
    QVERIFY(!view.startButton()->isEnabled());
}

void TestLegacyDashboard::startConfirmationKeepsItsExam()
{
    DashboardView view(&m_offline);
    QSignalSpy started(&view, &DashboardView::startExamRequested);
    view.updateAssignedQcms({qcm("Réseaux", "available", "r1"), qcm("Sécurité", "available", "s2")});
    view.examList()->setCurrentRow(1);
    // Clicking the button and then calling the slot directly must still leave a single
    // confirmation dialog.
    view.startButton()->click();
    view.onStartExamClicked();
    QCOMPARE(widgettest::visibleDialogs(view).size(), 1);
    ConfirmDialog* dialog = widgettest::visibleDialogs(view).first();
    // The dialog is not modal, so the list can still be refreshed behind it, as the next steps do.
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Commencer l'examen"));
    QCOMPARE(dialog->messageLabel()->text(),
             QStringLiteral("Êtes-vous prêt à commencer l'examen ? Assurez-vous d'avoir suffisamment de temps."));
    QCOMPARE(dialog->property("variant").toString(), QStringLiteral("default"));
    QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Commencer"));
    QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("Annuler"));

    // The list changes under the open dialog: the exam chosen is the one started.
    view.updateAssignedQcms({qcm("Sécurité", "available", "s2"), qcm("Réseaux", "available", "r1")});
    view.examList()->setCurrentRow(1);
    dialog->confirmButton()->click();
    QCOMPARE(started.size(), 1);
    // Row 1 now holds "r1", yet "s2" is emitted: the id is taken when the dialog opens, not when
    // it is confirmed.
    QCOMPARE(started.first().first().toString(), QStringLiteral("s2"));
}

void TestLegacyDashboard::startedExamGoneMeanwhile()
{
    DashboardView view(&m_offline);
    QSignalSpy started(&view, &DashboardView::startExamRequested);
    view.updateAssignedQcms({qcm("Réseaux", "available", "r1")});
    view.examList()->setCurrentRow(0);
    view.startButton()->click();
    ConfirmDialog* dialog = widgettest::visibleDialogs(view).first();
    // The chosen exam turns completed while its confirmation is open.
    view.updateAssignedQcms({qcm("Réseaux", "completed", "r1")});
    dialog->confirmButton()->click();
    QCOMPARE(started.size(), 0);
    // The replacement warning may appear only after the event loop runs, hence the retrying
    // compare; the count of 1 also shows the confirmation itself closed.
    QTRY_COMPARE(widgettest::visibleDialogs(view).size(), 1);
    QCOMPARE(widgettest::visibleDialogs(view).first()->titleLabel()->text(), QStringLiteral("QCM indisponible"));
}

void TestLegacyDashboard::selectionRequired()
{
    DashboardView view(&m_offline);
    QSignalSpy started(&view, &DashboardView::startExamRequested);
    view.updateAssignedQcms({qcm("Réseaux", "available", "r1")});
    // No row is selected; calling the slot twice must not stack two warnings.
    view.onStartExamClicked();
    view.onStartExamClicked();
    QCOMPARE(widgettest::visibleDialogs(view).size(), 1);
    ConfirmDialog* dialog = widgettest::visibleDialogs(view).first();
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Sélection requise"));
    QCOMPARE(dialog->messageLabel()->text(), QStringLiteral("Veuillez sélectionner un QCM pour commencer l'examen."));
    QCOMPARE(dialog->property("variant").toString(), QStringLiteral("warning"));
    QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("OK"));
    QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("Fermer"));
    dialog->confirmButton()->click();
    // Confirming the warning only closes it; no exam is started.
    QCOMPARE(started.size(), 0);
}

void TestLegacyDashboard::logout()
{
    DashboardView view(&m_offline);
    QSignalSpy loggedOut(&view, &DashboardView::logoutRequested);
    view.logoutButton()->click();
    ConfirmDialog* dialog = widgettest::visibleDialogs(view).first();
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Déconnexion"));
    QCOMPARE(dialog->messageLabel()->text(), QStringLiteral("Êtes-vous sûr de vouloir vous déconnecter ?"));
    QCOMPARE(dialog->property("variant").toString(), QStringLiteral("danger"));
    QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Déconnexion"));
    // Cancelling emits nothing; only the second dialog's confirm button emits logoutRequested.
    dialog->cancelButton()->click();
    QCOMPARE(loggedOut.size(), 0);
    view.logoutButton()->click();
    widgettest::visibleDialogs(view).first()->confirmButton()->click();
    QCOMPARE(loggedOut.size(), 1);
}

void TestLegacyDashboard::welcomeUsesTheUsersName()
{
    NetworkManager network;
    DashboardView view(&network);
    // User data alone does not change the greeting; only userInfoReady supplies the name.
    emit network.userDataReady(3);
    QCOMPARE(view.welcomeLabel()->text(), QStringLiteral("Bienvenue, utilisateur"));
    // The name is trimmed and its character references decoded: "  Camille &amp; Louis  " becomes
    // "Camille & Louis".
    emit network.userInfoReady({{"name", "  Camille &amp; Louis  "}});
    QCOMPARE(view.welcomeLabel()->text(), QStringLiteral("Bienvenue, Camille & Louis"));
    // An empty info object keeps the name already shown instead of falling back to the default
    // greeting.
    emit network.userInfoReady({});
    emit network.userDataReady(3);
    QCOMPARE(view.welcomeLabel()->text(), QStringLiteral("Bienvenue, Camille & Louis"));
    QCOMPARE(view.welcomeLabel()->textFormat(), Qt::PlainText);
}

void TestLegacyDashboard::serverText_data()
{
    widgettest::addServerTextRows();
}

// Titles and statuses in the list and the user's name as the server sent
// them (the name's character references decoded), never read as markup.
void TestLegacyDashboard::serverText()
{
    QFETCH(QString, text);
    NetworkManager network;
    DashboardView view(&network);
    emit network.userInfoReady({{"name", text}});
    // The greeting shows the decoded, trimmed name, while the list row below shows title and
    // status exactly as given.
    QCOMPARE(widgettest::shownText(view.welcomeLabel()),
             QStringLiteral("Bienvenue, %1").arg(decodeHtmlEntities(text.trimmed())));
    view.updateAssignedQcms({qcm(text, text, 1)});
    QCOMPARE(view.examList()->item(0)->text(), QStringLiteral("%1 (Statut: %2)").arg(text, text));
}

void TestLegacyDashboard::keepsItsColoursInDark()
{
    // Theme changes go through the global style manager, so they reach every widget created
    // afterwards.
    QVERIFY(UiStyleManager::instance().applyTheme(QStringLiteral("dark")));
    DashboardView view(&m_offline);
    view.updateAssignedQcms({qcm("Réseaux", "available", "r1")});
    view.resize(800, 600);
    const QImage shot = view.grab().toImage();
    // Switches back to light before any compare, since a failing QCOMPARE returns at once and
    // would otherwise leave the dark theme for later tests.
    QVERIFY(UiStyleManager::instance().applyTheme(QStringLiteral("light")));
    QCOMPARE(shot.pixelColor(5, 5), QColor(0xf5, 0xf7, 0xfa));
    // A point 8 pixels right of and 8 pixels above the list's bottom-left corner, inside the
    // list's own background.
    const QPoint listCorner = view.examList()->geometry().bottomLeft() + QPoint(8, -8);
    // The grab is in device pixels, so the logical point is scaled by the image's pixel ratio
    // before sampling.
    QCOMPARE(shot.pixelColor(listCorner * shot.devicePixelRatio()), QColor(Qt::white));
}

void TestLegacyDashboard::listFromServer()
{
    TestServer server;
    QVERIFY2(server.start(), server.serverOutput().constData());
    nettest::TestClient client(server.apiUrl());
    DashboardView view(client.get());
    QSignalSpy started(&view, &DashboardView::startExamRequested);
    QVERIFY(client.signIn(TestServer::demoEmail(), TestServer::demoPassword()));
    client->fetchUserData();
    client->fetchAssignedQcms();
    // Waits up to ten seconds for the server's list; more than one row also rules out the single
    // empty-list placeholder.
    QTRY_VERIFY_WITH_TIMEOUT(view.examList()->count() > 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(view.welcomeLabel()->text(), QStringLiteral("Bienvenue, Camille Durand"), 10000);
    QCOMPARE(view.examList()->item(0)->text(), QStringLiteral("Réseaux informatiques : les bases (Statut: available)"));
    view.examList()->setCurrentRow(0);
    view.startButton()->click();
    widgettest::visibleDialogs(view).first()->confirmButton()->click();
    QCOMPARE(started.size(), 1);
    // The demo server's first exam carries id 1, emitted as the string "1".
    QCOMPARE(started.first().first().toString(), QStringLiteral("1"));
    server.stop();
}

QTEST_MAIN(TestLegacyDashboard)
#include "tst_legacydashboard.moc"
