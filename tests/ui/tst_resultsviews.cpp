// The results card and the history table: texts, tones, defaults and sorting.
#include "ui/ExamResultsView.h"
#include "ui/HistoryView.h"
#include "ui/kit/UiStyleManager.h"

#include "ui/WidgetTestSupport.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

class TestResultsViews : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A zone away from UTC, with summer time: server times (UTC) must
        // show on the local clock.
        testenv::useCentralEuropeanTime();
        // A false result fails initTestCase, and Qt Test then skips every test function.
        QVERIFY(widgettest::initThemedTest());
    }

    // Each row gives a results object and the expected label texts, bar value and tone.
    void results_data()
    {
        QTest::addColumn<QJsonObject>("results");
        QTest::addColumn<QString>("score");
        QTest::addColumn<QString>("percentage");
        QTest::addColumn<QString>("correct");
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("bar");
        QTest::addColumn<QString>("tone");
        // 65 seconds show as 1 min 05 s, the seconds padded to two digits; 80 reaches the success
        // tone.
        QTest::addRow("plural, 80 is success") << QJsonObject{{"score", 8},
                                                              {"totalQuestions", 10},
                                                              {"percentage", 80.0},
                                                              {"correctAnswers", 8},
                                                              {"timeSpent", 65}}
                                               << "8 / 10"
                                               << "80 % de bonnes réponses"
                                               << "8 réponses correctes sur 10"
                                               << "Temps passé : 1 min 05 s" << 80 << "success";
        // The text rounds 79.9 to 80, while the bar truncates it to 79 and the tone uses the value
        // itself, giving warning; a count of 1 takes the singular.
        QTest::addRow("one is singular, 79.9 is warning") << QJsonObject{{"score", 1},
                                                                         {"totalQuestions", 2},
                                                                         {"percentage", 79.9},
                                                                         {"correctAnswers", 1},
                                                                         {"timeSpent", 600}}
                                                          << "1 / 2"
                                                          << "80 % de bonnes réponses"
                                                          << "1 réponse correcte sur 2"
                                                          << "Temps passé : 10 min 00 s" << 79 << "warning";
        // 59.9 shows as 60 in the text yet falls in danger; a count of 0 also takes the singular.
        QTest::addRow("zero is singular, 59.9 is danger") << QJsonObject{{"score", 0},
                                                                         {"totalQuestions", 4},
                                                                         {"percentage", 59.9},
                                                                         {"correctAnswers", 0},
                                                                         {"timeSpent", 7}}
                                                          << "0 / 4"
                                                          << "60 % de bonnes réponses"
                                                          << "0 réponse correcte sur 4"
                                                          << "Temps passé : 0 min 07 s" << 59 << "danger";
        // An empty object reads every key as 0, which lands in danger.
        QTest::addRow("missing keys read as 0") << QJsonObject() << "0 / 0"
                                                << "0 % de bonnes réponses"
                                                << "0 réponse correcte sur 0"
                                                << "Temps passé : 0 min 00 s" << 0 << "danger";
    }
    void results()
    {
        QFETCH(QJsonObject, results);
        ExamResultsView view;
        view.showResults(results);
        // QTEST compares against the current row's column of that name.
        QTEST(view.scoreLabel()->text(), "score");
        QTEST(view.percentageLabel()->text(), "percentage");
        QTEST(view.correctLabel()->text(), "correct");
        QTEST(view.timeLabel()->text(), "time");
        QTEST(view.progressBar()->value(), "bar");
        QTEST(view.progressBar()->property("tone").toString(), "tone");

        // Opening the next exam clears the card: never the previous score.
        view.clearResults();
        // A cleared score shows an en dash instead of 0 / 0.
        QCOMPARE(view.scoreLabel()->text(), QString(QChar(0x2013)));
        QVERIFY(view.percentageLabel()->text().isEmpty());
        QCOMPARE(view.progressBar()->value(), 0);

        QSignalSpy back(&view, &ExamResultsView::backToDashboard);
        view.backButton()->click();
        QCOMPARE(back.size(), 1);
    }

    // cells lists the eight columns in order; background names the theme colour expected behind
    // the percentage column.
    void historyRows_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QString>("background"); // theme token
        // A date without a zone is shown as written, and 3600 seconds show as 1h 0m 0s.
        QTest::addRow("85 is green, hours") << QJsonObject{{"title", "Réseaux"},
                                                           {"completed_at", "2026-03-04T09:05:00"},
                                                           {"best_score", 17},
                                                           {"questions_count", 20},
                                                           {"best_percentage", 85.0},
                                                           {"time_spent", 3600},
                                                           {"attempts", 2}}
                                            << QStringList{"Réseaux",  "04/03/2026 à 09:05", "17/20",    "🟢 85.0%",
                                                           "1h 0m 0s", "20 questions",       "✅ Réussi", "2 tentatives"}
                                            << "successSoft";
        // Without completed_at the date reads Non disponible, and without attempts the count is 1;
        // 60 is the lowest passing percentage tested.
        QTest::addRow("60 passes in yellow, seconds only")
            << QJsonObject{{"title", "Bases"},
                           {"best_score", 3},
                           {"questions_count", 5},
                           {"best_percentage", 60.0},
                           {"time_spent", 59}}
            << QStringList{"Bases", "Non disponible", "3/5",      "🟡 60.0%",
                           "59s",   "5 questions",    "✅ Réussi", "1 tentative"}
            << "warningSoft";
        // An unparseable date is shown as sent; a missing questions_count counts as 1, giving 0/1;
        // a time of 0 reads as not available; 59.9 fails.
        QTest::addRow("59.9 fails in orange, no time")
            << QJsonObject{{"title", "Systèmes"}, {"completed_at", "pas une date"},
                           {"best_score", 0},     {"best_percentage", 59.9},
                           {"time_spent", 0},     {"attempts", 1}}
            << QStringList{"Systèmes",    "pas une date", "0/1",        "🟠 59.9%", "⏱️ Non disponible",
                           "1 questions", "❌ Échoué",     "1 tentative"}
            << "dangerSoft";
        // With only a percentage and a time, the title is empty and the score 0; 61 seconds give
        // 1m 1s.
        QTest::addRow("70 is blue, minutes")
            << QJsonObject{{"best_percentage", 70.0}, {"time_spent", 61}}
            << QStringList{"", "Non disponible", "0/1", "🔵 70.0%", "1m 1s", "1 questions", "✅ Réussi", "1 tentative"}
            << "accentSoft";
        // A UTC time in winter moves forward one hour on the local clock: 09:05 becomes 10:05.
        QTest::addRow("UTC shown in winter time")
            << QJsonObject{{"title", "Réseaux"}, {"completed_at", "2026-03-04T09:05:00Z"}, {"best_percentage", 70.0}}
            << QStringList{"Réseaux",     "04/03/2026 à 10:05", "0/1",        "🔵 70.0%", "⏱️ Non disponible",
                           "1 questions", "✅ Réussi",           "1 tentative"}
            << "accentSoft";
        // In summer the offset is two hours, so 22:30 UTC becomes 00:30 and the date moves to the
        // next day.
        QTest::addRow("UTC shown in summer time, the next day")
            << QJsonObject{{"title", "Réseaux"}, {"completed_at", "2026-07-01T22:30:00Z"}, {"best_percentage", 70.0}}
            << QStringList{"Réseaux",     "02/07/2026 à 00:30", "0/1",        "🔵 70.0%", "⏱️ Non disponible",
                           "1 questions", "✅ Réussi",           "1 tentative"}
            << "accentSoft";
        // An explicit offset is applied: 09:05 at minus five hours is 14:05 UTC, shown as 15:05.
        QTest::addRow("an offset of its own")
            << QJsonObject{{"title", "Réseaux"},
                           {"completed_at", "2026-03-04T09:05:00-05:00"},
                           {"best_percentage", 70.0}}
            << QStringList{"Réseaux",     "04/03/2026 à 15:05", "0/1",        "🔵 70.0%", "⏱️ Non disponible",
                           "1 questions", "✅ Réussi",           "1 tentative"}
            << "accentSoft";
        // 12.5 falls below 40 and uses the plain danger token rather than dangerSoft.
        QTest::addRow("below 40 is red")
            << QJsonObject{{"best_percentage", 12.5}}
            << QStringList{"",         "Non disponible", "0/1", "🔴 12.5%", "⏱️ Non disponible", "1 questions",
                           "❌ Échoué", "1 tentative"}
            << "danger";
    }
    void historyRows()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QStringList, cells);
        QFETCH(QString, background);
        HistoryView view;
        // One entry gives one row, and every cell is checked to be read-only.
        view.updateHistory(QJsonArray{row});
        QTableWidget* table = view.table();
        QCOMPARE(table->rowCount(), 1);
        QStringList shown;
        for (int c = 0; c < table->columnCount(); ++c) {
            shown << table->item(0, c)->text();
            QVERIFY(!(table->item(0, c)->flags() & Qt::ItemIsEditable));
        }
        QCOMPARE(shown, cells);
        // The theme's colours, never the view's own.
        QCOMPARE(table->item(0, 3)->background().color(), UiStyleManager::instance().color(background));
    }

    // The title as the server sent it, in its cell and in its tool tip; the
    // user's name and address likewise.
    void historyServerText_data() { widgettest::addServerTextRows(); }
    // The raw text is compared with no decoding: each cell and label here keeps exactly what was
    // sent.
    void historyServerText()
    {
        QFETCH(QString, text);
        HistoryView view;
        view.setUserInfo(text, text);
        view.updateHistory(QJsonArray{QJsonObject{{"title", text}, {"best_percentage", 70.0}}});
        const QTableWidgetItem* title = view.table()->item(0, 0);
        QCOMPARE(title->text(), text);
        // The tool tip, as displayed, gives back the text with its white space collapsed.
        QCOMPARE(widgettest::shownToolTip(title->toolTip()).simplified(), text.simplified());
        QCOMPARE(widgettest::shownText(view.userNameLabel()), text);
        QCOMPARE(widgettest::shownText(view.userEmailLabel()), text);
    }

    // Sorting compares values: the newest date first although "01/..." sorts
    // before "31/..." as text, and 9/10 below 10/10.
    void historySortsByValue()
    {
        HistoryView view;
        // A has the older date, 10/10 and 600 s; B has the newer date, 9/10 and 90 s; C has no
        // date, 2/10 and 3700 s.
        view.updateHistory(QJsonArray{QJsonObject{{"title", "A"},
                                                  {"completed_at", "2025-12-31T10:00:00"},
                                                  {"best_score", 10},
                                                  {"questions_count", 10},
                                                  {"best_percentage", 100.0},
                                                  {"time_spent", 600}},
                                      QJsonObject{{"title", "B"},
                                                  {"completed_at", "2026-01-01T10:00:00"},
                                                  {"best_score", 9},
                                                  {"questions_count", 10},
                                                  {"best_percentage", 90.0},
                                                  {"time_spent", 90}},
                                      QJsonObject{{"title", "C"},
                                                  {"best_score", 2},
                                                  {"questions_count", 10},
                                                  {"best_percentage", 20.0},
                                                  {"time_spent", 3700}}});
        QTableWidget* table = view.table();
        const auto column = [table](int c) {
            QStringList out;
            for (int r = 0; r < table->rowCount(); ++r)
                out << table->item(r, c)->text();
            return out;
        };
        // The default order puts the newest date first and the undated entry last.
        QCOMPARE(column(0), (QStringList{"B", "A", "C"}));
        // Score ascending is 2/10, 9/10, 10/10, which gives C, B, A.
        table->sortItems(2, Qt::AscendingOrder);
        QCOMPARE(column(0), (QStringList{"C", "B", "A"}));
        // Time descending by seconds is 3700, 600, 90, which gives C, A, B.
        table->sortItems(4, Qt::DescendingOrder);
        QCOMPARE(column(0), (QStringList{"C", "A", "B"}));
        // Each row still holds the cells of one entry.
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("2/10"));

        // The stats cover all three entries: the average is (100 + 90 + 20) / 3 = 70 and the best
        // is 100.
        QCOMPARE(view.attemptsStat()->text(), QStringLiteral("📋 <b>Examens passés:</b> 3"));
        QCOMPARE(view.averageStat()->text(), QStringLiteral("📈 <b>Score moyen:</b> 70%"));
        QCOMPARE(view.bestStat()->text(), QStringLiteral("🏆 <b>Meilleur score:</b> 100%"));

        // An empty array clears the rows and resets the count to 0.
        view.updateHistory({});
        QCOMPARE(table->rowCount(), 0);
        QCOMPARE(view.attemptsStat()->text(), QStringLiteral("📋 <b>Examens passés:</b> 0"));
    }

    // At the window's usual width every column fits beside titles that keep
    // room to be read, a long title wrapping; at the window's minimum the
    // page scrolls sideways rather than squeezing the titles.
    void historyKeepsTitlesReadable()
    {
        HistoryView view;
        view.resize(1180, 760);
        view.show();
        // Column widths are only settled once the window is shown and exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QString shortTitle = QStringLiteral("Culture numérique");
        const QString longTitle = QStringLiteral("Bases de données relationnelles, transactions et réplication");
        const auto entry = [](const QString& title) {
            return QJsonObject{{"title", title},          {"completed_at", "2026-12-10T18:55:00"},
                               {"best_score", 12},        {"questions_count", 15},
                               {"best_percentage", 80.0}, {"time_spent", 4000},
                               {"attempts", 12}};
        };
        view.updateHistory(QJsonArray{entry(shortTitle), entry(longTitle)});
        QTableWidget* table = view.table();
        auto* page = view.findChild<QScrollArea*>(QStringLiteral("HistoryScroll"));
        QVERIFY(page);
        // QTRY_VERIFY keeps retrying, because column sizing settles only after the event loop
        // runs.
        QTRY_VERIFY(table->horizontalHeader()->length() <= table->viewport()->width());
        QVERIFY(!page->horizontalScrollBar()->isVisible());
        // The title column keeps at least 180 pixels, and the failure message prints its actual
        // width.
        QVERIFY2(table->columnWidth(0) >= 180, qPrintable(QString::number(table->columnWidth(0))));
        // sizeHintForColumn is protected in QTableView but public in QAbstractItemView, so it is
        // called through the base pointer, and virtual dispatch still reaches the table's version.
        const QAbstractItemView* cells = table;
        for (int c = 1; c < table->columnCount(); ++c)
            QVERIFY2(table->columnWidth(c) >= cells->sizeHintForColumn(c), qPrintable(QString::number(c)));
        // Both entries share a date, so their row order is not assumed; the long title's row must
        // be taller because its title wraps.
        const int shortRow = table->item(0, 0)->text() == shortTitle ? 0 : 1;
        QVERIFY(table->rowHeight(1 - shortRow) > table->rowHeight(shortRow));

        // At 920 the columns no longer fit, so the page scrolls sideways instead of shrinking the
        // title column below 180.
        view.resize(920, 760);
        QTRY_VERIFY(page->horizontalScrollBar()->isVisible());
        QVERIFY(table->columnWidth(0) >= 180);
    }

    void historyIdentityAndNavigation()
    {
        HistoryView view;
        // Before setUserInfo, the name reads Utilisateur.
        QCOMPARE(view.userNameLabel()->text(), QStringLiteral("Utilisateur"));
        view.setUserInfo(QStringLiteral("<b>Camille</b>"), QStringLiteral("c@x.example"));
        // The plain text format keeps a name that holds tags literal.
        QCOMPARE(view.userNameLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(view.userNameLabel()->text(), QStringLiteral("<b>Camille</b>"));
        QCOMPARE(view.userEmailLabel()->text(), QStringLiteral("c@x.example"));

        QSignalSpy back(&view, &HistoryView::backToDashboard);
        QSignalSpy logout(&view, &HistoryView::logoutRequested);
        view.backButton()->click();
        view.examsButton()->click();
        view.logoutButton()->click();
        // The back and exams buttons both emit backToDashboard, so two clicks give two emissions;
        // logout emits its own signal once.
        QCOMPARE(back.size(), 2);
        QCOMPARE(logout.size(), 1);
    }
};

QTEST_MAIN(TestResultsViews)
#include "tst_resultsviews.moc"
