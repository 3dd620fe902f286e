/*
 * Drives AdminView, the supervisor's widget for listing active exams, through both a
 * `NetworkManager` that never signs in and a real local `TestServer` with signed-in clients.
 * Table-driven cases feed hand-built exam JSON into `updateExamsList`, `updateSurveillancePhoto`
 * and `updateExamDetails`, then read the view's exposed widgets: table cells, selector entries,
 * labels, progress bar and banner. End-to-end cases start a candidate attempt on the server, let
 * the view fetch the list and photos itself, and then check refresh failures, forced ends and
 * refused actions. `cleanup` deletes leftover dialogs between cases, so each case counts only the
 * dialogs it opened itself.
 */
#include "ModalDriver.h"
#include "SupervisionScenario.h"
#include "WidgetTestSupport.h"

#include "ui/AdminView.h"
#include "ui/kit/ConfirmDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

namespace {

// Builds one exam entry shaped like the server's list item; by default there are no security
// issues, 600 seconds remain out of a 20-minute limit, and security is on. Cases override only the
// field they test.
QJsonObject exam(const QString& id, const QString& student = QStringLiteral("Camille Durand"),
                 const QJsonArray& issues = {}, int remaining = 600, int limit = 20)
{
    // The start time is given in UTC, so the table shows it shifted by the supervisor's time zone
    // that `initTestCase` sets.
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("student_name"), student},
                       {QStringLiteral("student_email"), QStringLiteral("candidat@veltra.example")},
                       {QStringLiteral("qcm_title"), QStringLiteral("Réseaux informatiques : les bases")},
                       {QStringLiteral("start_time"), QStringLiteral("2026-01-05T09:15:30Z")},
                       {QStringLiteral("time_limit"), limit},
                       {QStringLiteral("remaining_time"), remaining},
                       {QStringLiteral("security_enabled"), true},
                       {QStringLiteral("security_issues"), issues}};
}

// A 64×48 single-colour image: the 4:3 shape lets `photoCapAndSelector` check the scaled aspect
// ratio. The colour identifies which photo is on screen, read back at the pixmap's centre.
QImage solid(const QColor& colour)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Collects every cell of a row as text, using an empty string where no item exists, so a missing
// cell compares as "" rather than crashing.
QStringList rowTexts(const QTableWidget* table, int row)
{
    QStringList texts;
    for (int column = 0; column < table->columnCount(); ++column)
        texts << (table->item(row, column) ? table->item(row, column)->text() : QString());
    return texts;
}

// Reads all texts of a combo box in index order; index 0 is the newest photo once photos exist.
QStringList selectorEntries(const QComboBox* box)
{
    QStringList entries;
    for (int i = 0; i < box->count(); ++i)
        entries << box->itemText(i);
    return entries;
}

// Gathers the texts of every label inside the security group, in `findChildren` order; the cases
// compare the whole list, so one extra or missing line fails.
QStringList securityLines(const AdminView& view)
{
    QStringList lines;
    for (const QLabel* label : view.securityStatusGroup()->findChildren<QLabel*>())
        lines << label->text();
    return lines;
}

// Selecting through the table's own selection triggers the view's selection handling, just as a
// click would.
void selectRow(AdminView& view, int row)
{
    view.examsTable()->selectRow(row);
}

} // namespace

// Each private slot is one QtTest case run in declaration order; the `_data` slots supply rows for
// the slot of the same name without the suffix.
class TestAdminView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void construction();
    void examsTable_data();
    void examsTable();
    void issueRowIsRed();
    void refreshKeepsPhotosAndSelection();
    void photoCapAndSelector();
    void progress_data();
    void progress();
    void lateDetailsOnlyForSelected();
    void photoTimesFromServer();
    void serverTextIsPlain_data();
    void serverTextIsPlain();
    void configObject_data();
    void configObject();
    void messageBox_data();
    void messageBox();
    void forceFinishConfirmation();
    void failureDialogsWithoutAccount();

    void photoSelectorKeepsViewedPhoto();
    void supervisesRealAttempt();
    void refreshFailuresKeepWhatIsKnown_data();
    void refreshFailuresKeepWhatIsKnown();
    void oversizedPhotosAreRefused_data();
    void oversizedPhotosAreRefused();
    void candidateTokenGetsFailureDialogs();

private:
    // Local API server started once in `initTestCase` and shared by the end-to-end cases; faults
    // set on it persist until `clearFaults`.
    TestServer m_server;
    NetworkManager m_offline; // never signed in: every request answers empty at once
};

// Runs once before every case: fixes the time zone, themes the widgets and starts the server,
// printing the server's output if it fails to start.
void TestAdminView::initTestCase()
{
    // The local-time expectations such as "10:15:30" for 09:15:30 UTC only hold with this zone in
    // effect.
    testenv::useCentralEuropeanTime();
    QVERIFY(widgettest::initThemedTest());
    QVERIFY2(m_server.start(), m_server.serverOutput().constData());
}

void TestAdminView::cleanupTestCase()
{
    m_server.stop();
}

// Dialogs are top-level windows that outlive a case's view; deleting them keeps `visibleDialogs`
// at zero for the next case.
void TestAdminView::cleanup()
{
    widgettest::deleteTopLevelDialogs();
}

// Checks the state a fresh view shows before any list arrived, using the offline manager so the
// first request fails at once.
void TestAdminView::construction()
{
    // Constructing the view asks for the exam list immediately; with the offline manager that
    // request fails synchronously, so exactly one failure is seen before the view's constructor
    // returns.
    QSignalSpy asked(&m_offline, &NetworkManager::activeExamsFailed);
    AdminView view(&m_offline);
    QCOMPARE(asked.size(), 1);
    // Never listed yet: the banner says so instead of showing an empty list as the truth.
    QVERIFY(!view.refreshBanner()->isHidden());
    QVERIFY(view.refreshBanner()->text().startsWith(QStringLiteral("La liste des examens n'a pas pu être chargée.")));
    // The periodic refresh runs every 30 000 ms, matching the "30 secondes" retry hint used in
    // `refreshFailuresKeepWhatIsKnown`.
    QVERIFY(view.refreshTimer()->isActive());
    QCOMPARE(view.refreshTimer()->interval(), 30000);
    QCOMPARE(view.tabs()->count(), 3);
    QCOMPARE(view.tabs()->tabText(0), QStringLiteral("Examens actifs"));
    QCOMPARE(view.tabs()->tabText(1), QStringLiteral("Détails"));
    QCOMPARE(view.tabs()->tabText(2), QStringLiteral("Configuration"));
    const QTableWidget* table = view.examsTable();
    QStringList headers;
    for (int i = 0; i < table->columnCount(); ++i)
        headers << table->horizontalHeaderItem(i)->text();
    QCOMPARE(headers, (QStringList{"ID", "Étudiant", "Examen", "Démarré à", "Temps restant"}));
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(view.refreshButton()->text(), QStringLiteral("Rafraîchir"));
    QCOMPARE(view.examTitleLabel()->text(), QStringLiteral("Aucun examen sélectionné"));
    // With no exam selected the photo selector still holds one placeholder entry rather than being
    // empty.
    QCOMPARE(selectorEntries(view.photoSelector()), QStringList{QStringLiteral("Aucune photo disponible")});
    QVERIFY(view.photoLabel()->minimumWidth() >= 320 && view.photoLabel()->minimumHeight() >= 240);
    QCOMPARE(view.forceFinishButton()->text(), QStringLiteral("Forcer la fin de l'examen"));
    QCOMPARE(view.photoIntervalSelector()->currentText(), QStringLiteral("1 minute"));
    QCOMPARE(view.defaultDurationSpin()->suffix(), QStringLiteral(" minutes"));
    QCOMPARE(view.defaultDurationSpin()->minimum(), 1);
    QCOMPARE(view.defaultDurationSpin()->maximum(), 240);
}

// Each row pairs a raw exam array with the exact cell texts expected, one `QStringList` per table
// row.
void TestAdminView::examsTable_data()
{
    QTest::addColumn<QJsonArray>("exams");
    QTest::addColumn<QList<QStringList>>("rows");
    // 09:15:30 UTC on the supervisor's clock.
    const QString started = QStringLiteral("10:15:30");
    // Time left shows as minutes:seconds: 754 s = 12 × 60 + 34 → "12:34".
    QTest::addRow("complete") << QJsonArray{exam(QStringLiteral("12"), QStringLiteral("Camille"), {}, 754)}
                              << QList<QStringList>{
                                     {"12", "Camille", "Réseaux informatiques : les bases", started, "12:34"}};
    // Only an id: the id number prints as "5", missing texts stay empty, the missing start time
    // shows "—", and the missing remaining time counts as zero, "00:00".
    QTest::addRow("missing keys") << QJsonArray{QJsonObject{{"id", 5}}}
                                  << QList<QStringList>{{"5", "", "", "—", "00:00"}};
    // An unparseable start time falls back to "—" while the other cells still fill in; the default
    // 600 s shows as "10:00".
    QJsonObject badTime = exam(QStringLiteral("7"));
    badTime.insert(QStringLiteral("start_time"), QStringLiteral("hier à 9 h"));
    QTest::addRow("bad ISO time") << QJsonArray{badTime}
                                  << QList<QStringList>{
                                         {"7", "Camille Durand", "Réseaux informatiques : les bases", "—", "10:00"}};
    // A negative remaining time is clamped and shows "00:00" instead of a minus sign.
    QTest::addRow("negative remaining time")
        << QJsonArray{exam(QStringLiteral("8"), QStringLiteral("A"), {}, -90)}
        << QList<QStringList>{{"8", "A", "Réseaux informatiques : les bases", started, "00:00"}};
    // Minutes are not folded into hours: 3 × 3600 + 5 = 10 805 s → 180 minutes and 5 seconds →
    // "180:05".
    QTest::addRow("over an hour") << QJsonArray{exam(QStringLiteral("9"), QStringLiteral("B"), {}, 3 * 3600 + 5)}
                                  << QList<QStringList>{
                                         {"9", "B", "Réseaux informatiques : les bases", started, "180:05"}};
    // Five entries give one row: an object without id, a non-integer id 1.5 and the bare number 42
    // are dropped, and of the two entries with id "3" only the first ("Premier") is kept.
    QTest::addRow("no usable id, not an object, duplicate")
        << QJsonArray{QJsonObject{{"student_name", "sans id"}}, QJsonObject{{"id", 1.5}}, 42,
                      exam(QStringLiteral("3"), QStringLiteral("Premier")),
                      exam(QStringLiteral("3"), QStringLiteral("Doublon"))}
        << QList<QStringList>{{"3", "Premier", "Réseaux informatiques : les bases", started, "10:00"}};
}

// Also checks that `activeExams` holds exactly as many entries as rows, so dropped entries are not
// kept behind the table either.
void TestAdminView::examsTable()
{
    QFETCH(QJsonArray, exams);
    QFETCH(QList<QStringList>, rows);
    AdminView view(&m_offline);
    view.updateExamsList(exams);
    QCOMPARE(view.examsTable()->rowCount(), rows.size());
    QCOMPARE(view.activeExams().size(), rows.size());
    for (int row = 0; row < rows.size(); ++row)
        QCOMPARE(rowTexts(view.examsTable(), row), rows.at(row));
}

// An exam with at least one security issue gets a coloured background in all five cells; an exam
// without issues keeps no brush at all.
void TestAdminView::issueRowIsRed()
{
    AdminView view(&m_offline);
    view.updateExamsList({exam(QStringLiteral("1")), exam(QStringLiteral("2"), QStringLiteral("Louis Martin"),
                                                          {QStringLiteral("Programme interdit détecté : OBS")})});
    for (int column = 0; column < 5; ++column) {
        QCOMPARE(view.examsTable()->item(0, column)->background().style(), Qt::NoBrush);
        QCOMPARE(view.examsTable()->item(1, column)->background().color(), QColor(0xff, 0xc8, 0xc8));
    }
    // Selecting a row rebuilds the security group: a heading plus one bullet per issue, or a
    // single all-clear line.
    selectRow(view, 1);
    QCOMPARE(securityLines(view), (QStringList{QStringLiteral("⚠️ Problèmes de sécurité détectés:"),
                                               QStringLiteral("• Programme interdit détecté : OBS")}));
    selectRow(view, 0);
    QCOMPARE(securityLines(view), QStringList{QStringLiteral("✅ Aucun problème de sécurité détecté")});
    // With security turned off, the group says so instead of reporting issues or an all-clear.
    QJsonObject off = exam(QStringLiteral("3"));
    off.insert(QStringLiteral("security_enabled"), false);
    view.updateExamsList({off});
    selectRow(view, 0);
    QCOMPARE(securityLines(view), QStringList{QStringLiteral("⚠️ Sécurité désactivée pour cet examen")});
}

// A refresh replaces the exam list but keeps photos and the selection of exams that are still
// listed.
void TestAdminView::refreshKeepsPhotosAndSelection()
{
    AdminView view(&m_offline);
    view.updateExamsList({exam(QStringLiteral("1")), exam(QStringLiteral("2"))});
    selectRow(view, 0);
    QCOMPARE(view.selectedExamId(), QStringLiteral("1"));
    // Photos are stored per exam id: exams 1 and 2 each get one, and a photo for an unknown id is
    // ignored rather than creating an entry.
    view.updateSurveillancePhoto(QStringLiteral("1"), solid(Qt::red));
    view.updateSurveillancePhoto(QStringLiteral("2"), solid(Qt::blue));
    view.updateSurveillancePhoto(QStringLiteral("unknown"), solid(Qt::green));
    // Only one photo for exam 1: the green photo sent for "unknown" was not added to it.
    QCOMPARE(view.activeExams().value(QStringLiteral("1")).photos.size(), 1);

    // The refresh keeps the exam selected and shown, with its photo.
    view.updateExamsList({exam(QStringLiteral("1"), QStringLiteral("Camille Durand"), {}, 300)});
    QCOMPARE(view.examsTable()->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(view.examsTable()->selectionModel()->selectedRows().first().row(), 0);
    QVERIFY(view.refreshBanner()->isHidden());
    QCOMPARE(view.selectedExamId(), QStringLiteral("1"));
    QCOMPARE(view.activeExams().value(QStringLiteral("1")).photos.size(), 1);
    // Exam 2 is absent from the refreshed list, so its entry and its photo are dropped.
    QVERIFY(!view.activeExams().contains(QStringLiteral("2")));
    QCOMPARE(view.timeLabel()->text(), QStringLiteral("Temps restant: 05:00"));
    QVERIFY(!view.photoLabel()->pixmap().isNull());

    // Gone from the list: nothing is selected any more.
    view.updateExamsList({exam(QStringLiteral("2"))});
    QCOMPARE(view.selectedExamId(), QString());
    QCOMPARE(view.examTitleLabel()->text(), QStringLiteral("Aucun examen sélectionné"));
    // Exam 2 comes back as a new entry with no photos: its earlier photo was lost when it left the
    // list.
    QVERIFY(view.activeExams().value(QStringLiteral("2")).photos.isEmpty());
    QVERIFY(view.photoLabel()->pixmap().isNull());
}

// The view keeps at most 10 photos per exam, newest first, and the selector and label follow that
// order.
void TestAdminView::photoCapAndSelector()
{
    AdminView view(&m_offline);
    view.resize(900, 700);
    // No exam selected: the selector's entries lead nowhere and break nothing.
    view.photoSelector()->setCurrentIndex(0);
    view.photoSelector()->setCurrentIndex(-1);
    QVERIFY(view.photoLabel()->pixmap().isNull());

    view.updateExamsList({exam(QStringLiteral("1"))});
    selectRow(view, 0);
    QCOMPARE(selectorEntries(view.photoSelector()), QStringList{QStringLiteral("Aucune photo disponible")});
    view.photoSelector()->setCurrentIndex(0);
    QVERIFY(view.photoLabel()->pixmap().isNull());

    // Eleven photos with red values 0, 20, …, 200; the cap of 10 drops the oldest (red 0), leaving
    // 200 first and 20 last.
    for (int i = 0; i < 11; ++i)
        view.updateSurveillancePhoto(QStringLiteral("1"), solid(QColor(i * 20, 0, 0)));
    const QList<ActiveExam::Photo> photos = view.activeExams().value(QStringLiteral("1")).photos;
    QCOMPARE(photos.size(), 10);
    QCOMPARE(photos.first().image.pixelColor(0, 0), QColor(200, 0, 0)); // the eleventh, newest
    QCOMPARE(photos.last().image.pixelColor(0, 0), QColor(20, 0, 0));   // the first one is gone
    const QStringList entries = selectorEntries(view.photoSelector());
    QCOMPARE(entries.size(), 10);
    // Selector entries are numbered from #1 for the newest, followed by the time in parentheses.
    QVERIFY(entries.first().startsWith(QStringLiteral("Photo #1 (")));
    QVERIFY(entries.last().startsWith(QStringLiteral("Photo #10 (")));
    // The newest photo is shown by default, checked by the colour at the pixmap's centre.
    QCOMPARE(view.photoLabel()->pixmap().toImage().pixelColor(view.photoLabel()->pixmap().rect().center()),
             QColor(200, 0, 0));
    // Index 9 is the oldest kept photo, red 20.
    view.photoSelector()->setCurrentIndex(9);
    QCOMPARE(view.photoLabel()->pixmap().toImage().pixelColor(view.photoLabel()->pixmap().rect().center()),
             QColor(20, 0, 0));
    // The scaled photo keeps its 4:3 shape within the label.
    const QSize shown = view.photoLabel()->pixmap().size();
    // For a 4:3 image, width × 3 equals height × 4; a tolerance of 4 allows for pixel rounding
    // when scaling.
    QVERIFY(qAbs(shown.width() * 3 - shown.height() * 4) <= 4);
    QVERIFY(shown.width() <= view.photoLabel()->width() && shown.height() <= view.photoLabel()->height());
}

// The photo the supervisor chose stays on screen when new photos arrive or the list refreshes,
// even though its selector index moves.
void TestAdminView::photoSelectorKeepsViewedPhoto()
{
    AdminView view(&m_offline);
    view.resize(900, 700);
    view.updateExamsList({exam(QStringLiteral("1"))});
    selectRow(view, 0);
    // Four photos with red 40, 80, 120, 160; newest first they sit at indices 0 to 3 as 160, 120,
    // 80, 40.
    for (int i = 1; i <= 4; ++i)
        view.updateSurveillancePhoto(QStringLiteral("1"), solid(QColor(i * 40, 0, 0)));
    auto shownColour = [&]() {
        return view.photoLabel()->pixmap().toImage().pixelColor(view.photoLabel()->pixmap().rect().center());
    };
    QCOMPARE(shownColour(), QColor(160, 0, 0));
    // The supervisor looks at an older one: new photos and refreshes leave it on screen.
    view.photoSelector()->setCurrentIndex(2);
    QCOMPARE(shownColour(), QColor(80, 0, 0));
    view.updateSurveillancePhoto(QStringLiteral("1"), solid(QColor(200, 0, 0)));
    // The new photo is inserted at index 0, so the viewed red-80 photo moves from index 2 to 3 and
    // the selector follows it.
    QCOMPARE(view.photoSelector()->currentIndex(), 3);
    QCOMPARE(shownColour(), QColor(80, 0, 0));
    view.updateExamsList({exam(QStringLiteral("1"), QStringLiteral("Camille Durand"), {}, 300)});
    // A refresh of the same exam keeps both the index and the photo shown.
    QCOMPARE(view.photoSelector()->currentIndex(), 3);
    QCOMPARE(shownColour(), QColor(80, 0, 0));
    // Back on the newest: the newest stays on screen as photos come in.
    view.photoSelector()->setCurrentIndex(0);
    view.updateSurveillancePhoto(QStringLiteral("1"), solid(QColor(0, 0, 200)));
    QCOMPARE(view.photoSelector()->currentIndex(), 0);
    QCOMPARE(shownColour(), QColor(0, 0, 200));
}

// Rows give remaining seconds and the limit in minutes, then the expected bar value and format
// string.
void TestAdminView::progress_data()
{
    QTest::addColumn<int>("remaining");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("format");
    // 20 minutes = 1200 s; 600 s left means 600 s used → 50 %.
    QTest::addRow("half") << 600 << 20 << 50 << "%p%";
    QTest::addRow("just started") << 1200 << 20 << 0 << "%p%";
    QTest::addRow("over") << 0 << 20 << 100 << "%p%";
    // 30 minutes = 1800 s with 1000 left: 1000 × 100 / 1800 truncates to 55, and 100 − 55 = 45,
    // whereas 800 used out of 1800 would round to 44.
    QTest::addRow("integer arithmetic") << 1000 << 30 << 45 << "%p%";
    // Remaining time above the whole limit (99 999 s against 60 s) gives 0 rather than a negative
    // value.
    QTest::addRow("more left than the limit") << 99999 << 1 << 0 << "%p%";
    // A zero or negative limit has no meaningful percentage: the bar shows "—" with value 0.
    QTest::addRow("no time limit") << 600 << 0 << 0 << "—";
    QTest::addRow("negative time limit") << 600 << -5 << 0 << "—";
}

// Checks the bar's value, its format string, and the text Qt renders from that format.
void TestAdminView::progress()
{
    QFETCH(int, remaining);
    QFETCH(int, limit);
    QFETCH(int, value);
    QFETCH(QString, format);
    AdminView view(&m_offline);
    view.updateExamsList({exam(QStringLiteral("1"), QStringLiteral("A"), {}, remaining, limit)});
    selectRow(view, 0);
    QCOMPARE(view.timeProgress()->value(), value);
    QCOMPARE(view.timeProgress()->format(), format);
    // The "%p%" format renders as the value followed by "%", while "—" renders as itself.
    QCOMPARE(view.timeProgress()->text(), format == QStringLiteral("—") ? format : QString::number(value) + '%');
}

// Details replies only change the labels when their id matches the selected exam.
void TestAdminView::lateDetailsOnlyForSelected()
{
    AdminView view(&m_offline);
    QJsonObject other = exam(QStringLiteral("2"));
    other.insert(QStringLiteral("qcm_title"), QStringLiteral("Sécurité des systèmes"));
    view.updateExamsList({exam(QStringLiteral("1")), other});
    selectRow(view, 0);
    const QString before = view.examTitleLabel()->text();
    QCOMPARE(before, QStringLiteral("Examen: Réseaux informatiques : les bases"));
    // Replies for another listed exam, for an unknown id and an empty object must all leave the
    // title unchanged.
    view.updateExamDetails({{"id", "2"}, {"questions_answered", 4}, {"questions_total", 5}});
    view.updateExamDetails({{"id", "99"}, {"questions_answered", 4}, {"questions_total", 5}});
    view.updateExamDetails({});
    QCOMPARE(view.examTitleLabel()->text(), before);
    // The id may arrive as a number; 1 still matches the selected exam "1", and the answered/total
    // count is appended on a second line.
    view.updateExamDetails({{"id", 1}, {"questions_answered", 2}, {"questions_total", 4}});
    QCOMPARE(view.examTitleLabel()->text(),
             QStringLiteral("Examen: Réseaux informatiques : les bases\nQuestions: 2/4 répondues"));
}

// The photos' times are the server's, on the supervisor's clock; a photo
// handed over without one is listed too.
void TestAdminView::photoTimesFromServer()
{
    // Times are rendered in local `HH:mm:ss`: a winter instant at 09:20:05 UTC shows as 10:20:05,
    // a summer one at 21:59:59 UTC as 23:59:59.
    AdminView view(&m_offline);
    view.updateExamsList({exam(QStringLiteral("1"))});
    selectRow(view, 0);
    // Emitting the manager's signal directly checks that the view is connected to
    // `surveillancePhotoReady`, not only to its own update method.
    emit m_offline.surveillancePhotoReady(QStringLiteral("1"), QStringLiteral("p1"), solid(Qt::red),
                                          QDateTime::fromString(QStringLiteral("2026-01-05T09:20:05Z"), Qt::ISODate));
    emit m_offline.surveillancePhotoReady(QStringLiteral("1"), QStringLiteral("p2"), solid(Qt::blue),
                                          QDateTime::fromString(QStringLiteral("2026-07-05T21:59:59Z"), Qt::ISODate));
    // The later-taken photo is listed first, so entries are ordered by time taken and not by
    // arrival.
    QCOMPARE(selectorEntries(view.photoSelector()),
             (QStringList{QStringLiteral("Photo #1 (23:59:59)"), QStringLiteral("Photo #2 (10:20:05)")}));
    // A photo with an invalid time is still added; it is listed third, showing the same time as
    // the earliest photo.
    emit m_offline.surveillancePhotoReady(QStringLiteral("1"), QStringLiteral("p3"), solid(Qt::green), QDateTime());
    QCOMPARE(view.photoSelector()->count(), 3);
    QCOMPARE(view.photoSelector()->itemText(2), QStringLiteral("Photo #3 (10:20:05)"));
}

// The rows come from a shared helper that supplies server texts to be shown literally.
void TestAdminView::serverTextIsPlain_data()
{
    widgettest::addServerTextRows();
}

// Names, titles and security issues as the server sent them, in the list,
// the details and the confirmation of a forced end.
void TestAdminView::serverTextIsPlain()
{
    QFETCH(QString, text);
    AdminView view(&m_offline);
    // The same text is used as the name, email, title and only security issue, so every place it
    // appears is checked.
    QJsonObject hostile = exam(QStringLiteral("1"), text, {text});
    hostile.insert(QStringLiteral("student_email"), text);
    hostile.insert(QStringLiteral("qcm_title"), text);
    view.updateExamsList({hostile});
    // Columns 1 and 2 are the student and the exam title.
    QCOMPARE(rowTexts(view.examsTable(), 0).mid(1, 2), (QStringList{text, text}));
    selectRow(view, 0);
    view.updateExamDetails({{"id", "1"}, {"questions_answered", 1}, {"questions_total", 2}});
    // `shownText` reads what the label displays, so markup in the text must appear as written and
    // not be interpreted.
    QCOMPARE(widgettest::shownText(view.studentLabel()), QStringLiteral("%1 (%2)").arg(text, text));
    QCOMPARE(widgettest::shownText(view.examTitleLabel()),
             QStringLiteral("Examen: %1\nQuestions: 1/2 répondues").arg(text));
    QStringList shown;
    for (const QLabel* label : view.securityStatusGroup()->findChildren<QLabel*>())
        shown << widgettest::shownText(label);
    QCOMPARE(shown,
             (QStringList{QStringLiteral("⚠️ Problèmes de sécurité détectés:"), QStringLiteral("• ") + text}));

    // The confirmation message also embeds the student's name and must keep it literal.
    view.forceFinishButton()->click();
    QCOMPARE(widgettest::visibleDialogs(view).size(), 1);
    QCOMPARE(widgettest::shownText(widgettest::visibleDialogs(view).first()->messageLabel()),
             QStringLiteral("Êtes-vous sûr de vouloir forcer la fin de l'examen pour %1 ?").arg(text));
}

// Each row compares `configObject` against the full expected JSON: either the built-in defaults or
// one with four widgets changed.
void TestAdminView::configObject_data()
{
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QJsonObject>("expected");
    // Only hooks, photo interval, audio recording and default duration vary; the other flags are
    // always true in the expected object.
    auto config = [](bool hooks, int interval, bool audio, int duration) {
        return QJsonObject{
            {"security", QJsonObject{{"check_processes", true}, {"force_fullscreen", true}, {"use_hooks", hooks}}},
            {"surveillance",
             QJsonObject{{"enable_photos", true}, {"photo_interval", interval}, {"enable_recording", audio}}},
            {"time", QJsonObject{{"enable_time_limit", true}, {"default_time_limit", duration}}},
        };
    };
    // Defaults: hooks on, photos every 60 s (shown as "1 minute"), no audio, 60 minutes.
    QTest::addRow("as built") << false << config(true, 60, false, 60);
    QTest::addRow("changed") << true << config(false, 300, true, 90);
}

void TestAdminView::configObject()
{
    QFETCH(bool, changed);
    QFETCH(QJsonObject, expected);
    AdminView view(&m_offline);
    if (changed) {
        view.useHooksBox()->setChecked(false);
        // Index 3 of the interval selector maps to 300 seconds in the expected JSON.
        view.photoIntervalSelector()->setCurrentIndex(3);
        view.enableAudioBox()->setChecked(true);
        view.defaultDurationSpin()->setValue(90);
    }
    QCOMPARE(view.configObject(), expected);

    // A stored configuration comes back into the widgets; wrong types change nothing.
    AdminView other(&m_offline);
    other.applyConfig(expected);
    QCOMPARE(other.configObject(), expected);
    // A string instead of a bool, an interval not among the selector's choices, and a non-object
    // "time" are each ignored, leaving the previous values in place.
    other.applyConfig({{"security", QJsonObject{{"use_hooks", "non"}}},
                       {"surveillance", QJsonObject{{"photo_interval", 45}}},
                       {"time", 12}});
    QCOMPARE(other.configObject(), expected);
}

// Rows give what is typed, whether the dialog is accepted, and whether a message goes out.
void TestAdminView::messageBox_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("sent");
    QTest::addRow("cancelled") << "Bonjour" << false << false;
    // Accepted but empty, or only spaces, sends nothing: the text counts only after trimming.
    QTest::addRow("empty") << "" << true << false;
    QTest::addRow("only spaces") << "   " << true << false;
    QTest::addRow("text") << "Merci de rester face à la caméra." << true << true;
}

// Also checks that the view's signal leads to a send through the manager, counted by
// `messageToStudentSent`.
void TestAdminView::messageBox()
{
    QFETCH(QString, typed);
    QFETCH(bool, accept);
    QFETCH(bool, sent);
    AdminView view(&m_offline);
    QSignalSpy emitted(&view, &AdminView::messageToStudent);
    QSignalSpy answered(&m_offline, &NetworkManager::messageToStudentSent);
    // No exam selected: no box at all.
    view.onMessageClicked();
    QCOMPARE(emitted.size(), 0);

    view.updateExamsList({exam(QStringLiteral("4"))});
    selectRow(view, 0);
    QString title, label;
    // `ModalDriver` answers the modal input dialog as it opens, since `click()` would otherwise
    // block in its event loop.
    ModalDriver driver;
    driver.expect("QInputDialog", [&](QWidget* widget) {
        auto* box = static_cast<QInputDialog*>(widget);
        title = box->windowTitle();
        label = box->labelText();
        box->setTextValue(typed);
        // Rejecting discards the typed text even though it was already set on the box.
        accept ? box->accept() : box->reject();
    });
    view.messageButton()->click();
    QVERIFY(driver.done());
    QCOMPARE(title, QStringLiteral("Envoyer un message"));
    QCOMPARE(label, QStringLiteral("Message pour l'étudiant:"));
    // The view signal and the manager's send happen together or not at all.
    QCOMPARE(emitted.size(), sent ? 1 : 0);
    QCOMPARE(answered.size(), sent ? 1 : 0);
    if (sent)
        QCOMPARE(emitted.first(), (QVariantList{QStringLiteral("4"), typed}));
}

// A forced end asks for confirmation through one danger-styled dialog and sends the id captured
// when it opened.
void TestAdminView::forceFinishConfirmation()
{
    AdminView view(&m_offline);
    view.updateExamsList({exam(QStringLiteral("6"), QStringLiteral("Louis Martin"))});
    selectRow(view, 0);
    QSignalSpy emitted(&view, &AdminView::forceFinishExam);
    // A second click while the dialog is open must not open another one.
    view.forceFinishButton()->click();
    view.forceFinishButton()->click();
    QList<ConfirmDialog*> open = widgettest::visibleDialogs(view);
    QCOMPARE(open.size(), 1);
    ConfirmDialog* dialog = open.first();
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Confirmation"));
    QCOMPARE(dialog->messageLabel()->text(),
             QStringLiteral("Êtes-vous sûr de vouloir forcer la fin de l'examen pour Louis Martin ?"));
    QCOMPARE(dialog->property("variant").toString(), QStringLiteral("danger"));
    QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Forcer la fin"));
    QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("Annuler"));
    // A refresh while it is open does not change which exam it ends.
    view.updateExamsList({exam(QStringLiteral("7")), exam(QStringLiteral("6"), QStringLiteral("Louis Martin"))});
    // After the refresh exam 6 sits on row 1 and row 0 holds exam 7, yet confirming still ends
    // exam 6.
    dialog->confirmButton()->click();
    QCOMPARE(emitted.size(), 1);
    QCOMPARE(emitted.first().first().toString(), QStringLiteral("6"));
}

// Saving through the never-signed-in manager fails at once, and the failure is reported in a
// warning dialog with a single Ok button.
void TestAdminView::failureDialogsWithoutAccount()
{
    AdminView view(&m_offline);
    view.saveButton()->click();
    QList<ConfirmDialog*> open = widgettest::visibleDialogs(view);
    QCOMPARE(open.size(), 1);
    QCOMPARE(open.first()->titleLabel()->text(), QStringLiteral("Erreur"));
    QCOMPARE(open.first()->messageLabel()->text(), QStringLiteral("Impossible d'enregistrer la configuration."));
    QCOMPARE(open.first()->property("variant").toString(), QStringLiteral("warning"));
    QCOMPARE(open.first()->confirmButton()->text(), QStringLiteral("Ok"));
    QVERIFY(open.first()->cancelButton()->isHidden());
}

// End-to-end: a candidate runs a real attempt, and a signed-in supervisor's view lists it, shows
// issues and photos, then ends it.
void TestAdminView::supervisesRealAttempt()
{
    supervision::CandidateAttempt candidate(m_server, TestServer::demoEmail());
    QVERIFY(candidate.start(QStringLiteral("3")));
    // Sends 1000 seconds as remaining time; the table is then expected to show between 990 and
    // 1000.
    QVERIFY(candidate.heartbeat(1000));
    const QImage uploaded = supervision::webcamFrame();
    QVERIFY(candidate.uploadPhoto(uploaded));
    // A screen capture is no webcam photo.
    QVERIFY(candidate.uploadPhoto(QImage(800, 600, QImage::Format_RGB32), QStringLiteral("screen")));

    // A separate client signs in as supervisor; the view uses it for every request.
    nettest::TestClient supervisor(m_server.apiUrl());
    QVERIFY(supervisor.signIn(TestServer::supervisorEmail(), TestServer::demoPassword()));
    AdminView view(supervisor.get());
    view.resize(1000, 760);
    // Finds the candidate's row by session id in column 0, or -1 while it is not listed; the
    // server may list other sessions too.
    auto rowOf = [&]() {
        for (int row = 0; row < view.examsTable()->rowCount(); ++row) {
            if (view.examsTable()->item(row, 0)->text() == candidate.sessionId())
                return row;
        }
        return -1;
    };
    // The view fetches on its own from construction, so this only waits for the first list to
    // arrive.
    QTRY_VERIFY_WITH_TIMEOUT(rowOf() >= 0, 10000);
    const QStringList cells = rowTexts(view.examsTable(), rowOf());
    QCOMPARE(cells.at(1), QStringLiteral("Camille Durand"));
    QCOMPARE(cells.at(2), QStringLiteral("Programmation C++"));
    // Turns "mm:ss" back into seconds, e.g. "16:35" → 16 × 60 + 35 = 995, allowing for time
    // passing before the list was read.
    const QStringList minutesSeconds = cells.at(4).split(QLatin1Char(':'));
    const int remaining = minutesSeconds.first().toInt() * 60 + minutesSeconds.last().toInt();
    QVERIFY2(remaining >= 990 && remaining <= 1000, qPrintable(cells.at(4)));
    QCOMPARE(view.examsTable()->item(rowOf(), 0)->background().style(), Qt::NoBrush);

    // A forbidden program reported by the candidate's client turns the row red.
    QVERIFY(candidate.reportForbiddenProgram(QStringLiteral("OBS Studio")));
    view.refreshButton()->click();
    // `qMax(0, …)` keeps the index valid while the row is briefly absent during the refresh.
    QTRY_COMPARE_WITH_TIMEOUT(view.examsTable()->item(qMax(0, rowOf()), 0)->background().color(),
                              QColor(0xff, 0xc8, 0xc8), 10000);
    // Selecting the row triggers the fetch of details and photos for that exam.
    selectRow(view, rowOf());
    QTRY_VERIFY_WITH_TIMEOUT(securityLines(view).contains(QStringLiteral("• Programme interdit détecté : OBS Studio")),
                             10000);
    // Spikes and terminations join the list; a program seen again is listed once.
    QVERIFY(candidate.reportForbiddenProgram(QStringLiteral("OBS Studio")));
    QVERIFY(candidate.sendEvent(QStringLiteral("focus_spike_detected"), {{QStringLiteral("lossesIn2Min"), 5}}));
    QVERIFY(candidate.sendEvent(QStringLiteral("exam_terminated_infractions"),
                                {{QStringLiteral("kind"), QStringLiteral("focus")}, {QStringLiteral("count"), 4}}));
    view.refreshButton()->click();
    // The repeated program report is listed once, and the spike and termination events are added
    // as their own lines.
    QTRY_COMPARE_WITH_TIMEOUT(securityLines(view),
                              (QStringList{QStringLiteral("⚠️ Problèmes de sécurité détectés:"),
                                           QStringLiteral("• Programme interdit détecté : OBS Studio"),
                                           QStringLiteral("• Pertes de focus répétées : 5 en 2 minutes"),
                                           QStringLiteral("• Examen arrêté après trop d'infractions")}),
                              10000);
    QTRY_COMPARE_WITH_TIMEOUT(view.examTitleLabel()->text(),
                              QStringLiteral("Examen: Programmation C++\nQuestions: 0/4 répondues"), 10000);
    // The photo the candidate's client uploaded, shown in the details.
    QTRY_COMPARE_WITH_TIMEOUT(view.activeExams().value(candidate.sessionId()).photos.size(), 1, 10000);
    QCOMPARE(view.activeExams().value(candidate.sessionId()).photos.first().image.size(), uploaded.size());
    // Listed at the time the server gives it, on the supervisor's clock.
    const QJsonArray listed =
        m_server
            .call(QStringLiteral("GET"), QStringLiteral("admin/exams/%1/photos").arg(candidate.sessionId()), {},
                  supervisor->authToken())
            .value(QStringLiteral("photos"))
            .toArray();
    // The server lists one photo even though two were uploaded: the screen capture is not among
    // the webcam photos.
    QCOMPARE(listed.size(), 1);
    const QDateTime takenAt =
        QDateTime::fromString(listed.first().toObject().value(QStringLiteral("taken_at")).toString(), Qt::ISODate);
    // The server gives the time in UTC; the selector entry must show it converted to local time.
    QCOMPARE(takenAt.timeSpec(), Qt::UTC);
    QCOMPARE(view.photoSelector()->itemText(0),
             QStringLiteral("Photo #1 (%1)").arg(takenAt.toLocalTime().toString(QStringLiteral("HH:mm:ss"))));
    QVERIFY(!view.photoLabel()->pixmap().isNull());

    // The forced end: confirmed, reported, and the row shows the exam as ended.
    view.forceFinishButton()->click();
    // Forcing the end opens the confirmation dialog; confirming it sends the request to the
    // server.
    QCOMPARE(widgettest::visibleDialogs(view).size(), 1);
    widgettest::visibleDialogs(view).first()->confirmButton()->click();
    // The confirmation closes, and after the server answers a success dialog takes its place, so
    // the count is back to one.
    QTRY_COMPARE_WITH_TIMEOUT(widgettest::visibleDialogs(view).size(), 1, 10000);
    ConfirmDialog* done = widgettest::visibleDialogs(view).first();
    QCOMPARE(done->titleLabel()->text(), QStringLiteral("Examen terminé"));
    QCOMPARE(done->messageLabel()->text(), QStringLiteral("L'examen a été terminé avec succès."));
    // The ended exam must still be listed, so its row can show the end.
    QCOMPARE(rowOf() >= 0, true);
    done->confirmButton()->click();
    // The time column switches to "Terminé" once the list refreshes after the success dialog is
    // closed.
    QTRY_COMPARE_WITH_TIMEOUT(view.examsTable()->item(qMax(0, rowOf()), 4)->text(), QStringLiteral("Terminé"), 10000);
    // The time label names the supervisor who ended the exam, and both actions are disabled for an
    // ended exam.
    QCOMPARE(view.timeLabel()->text(), QStringLiteral("Examen terminé par Nadia Roux"));
    QVERIFY(!view.forceFinishButton()->isEnabled());
    QVERIFY(!view.messageButton()->isEnabled());
    // A heartbeat from the candidate after the forced end is refused by the server with status
    // 409.
    int status = 0;
    m_server.call(
        QStringLiteral("POST"), QStringLiteral("exam/heartbeat"),
        {{QStringLiteral("sessionToken"), candidate.sessionToken()}, {QStringLiteral("remainingSeconds"), 900}},
        candidate.network()->authToken(), &status);
    QCOMPARE(status, 409);
}

// Each fault makes the server's exam list fail in a different way; the hint is the end of the
// banner text.
void TestAdminView::refreshFailuresKeepWhatIsKnown_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("hint"); // how the banner ends
    const QString retry = QStringLiteral("Nouvel essai automatique dans 30 secondes.");
    QTest::addRow("500") << QJsonObject{{"status", 500}, {"count", -1}} << retry;
    QTest::addRow("dropped connection") << QJsonObject{{"drop", true}, {"count", -1}} << retry;
    QTest::addRow("401") << QJsonObject{{"status", 401}, {"count", -1}}
                         << QStringLiteral("Votre session a expiré : reconnectez-vous.");
    // The 2500 ms server delay exceeds the 1000 ms transfer timeout set on the supervisor's
    // client.
    QTest::addRow("slower than the transfer limit") << QJsonObject{{"delayMs", 2500}, {"count", -1}} << retry;
}

// A failed refresh must keep every row, the selection, details and photos, and show a banner with
// the time of the last good refresh.
void TestAdminView::refreshFailuresKeepWhatIsKnown()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, hint);
    // Faults from a previous row are cleared first so the attempt and the first list can succeed.
    QVERIFY(m_server.clearFaults());
    supervision::CandidateAttempt candidate(m_server, TestServer::secondEmail());
    QVERIFY(candidate.start(QStringLiteral("1")));
    QVERIFY(candidate.uploadPhoto(supervision::webcamFrame()));
    nettest::TestClient supervisor(m_server.apiUrl());
    QVERIFY(supervisor.signIn(TestServer::supervisorEmail(), TestServer::demoPassword()));
    // Together with the short retry policy below, this keeps the failing refresh within the
    // 20-second wait.
    supervisor->setTransferTimeout(1000);
    // Retries wait 50 ms with no random jitter and give up after 500 ms of total delay.
    RetryPolicy quick;
    quick.baseDelayMs = 50;
    quick.jitterMs = 0;
    quick.maxCumulativeDelayMs = 500;
    supervisor->setRetryPolicyForTesting(quick);
    AdminView view(supervisor.get());
    view.resize(1000, 760);
    // Waits for the view's first automatic list to include the candidate's session.
    QTRY_VERIFY_WITH_TIMEOUT(view.activeExams().contains(candidate.sessionId()), 10000);
    int row = -1;
    for (int r = 0; r < view.examsTable()->rowCount(); ++r) {
        if (view.examsTable()->item(r, 0)->text() == candidate.sessionId())
            row = r;
    }
    selectRow(view, row);
    QTRY_COMPARE_WITH_TIMEOUT(view.activeExams().value(candidate.sessionId()).photos.size(), 1, 10000);
    const int rows = view.examsTable()->rowCount();
    const QStringList cells = rowTexts(view.examsTable(), row);
    // Captured before the fault, so the banner must quote this time and not the time of the
    // failure.
    const QString lastRefresh = view.lastRefresh().toLocalTime().toString(QStringLiteral("HH:mm:ss"));

    // From here on, requests to the exam list fail as the row describes.
    QVERIFY(m_server.setFault(QStringLiteral("admin/exams"), fault));
    QSignalSpy failed(supervisor.get(), &NetworkManager::activeExamsFailed);
    view.refreshButton()->click();
    // The failure comes from the manager only after its retries are used up.
    QVERIFY(failed.wait(20000));
    // Everything known stays: rows, selection, details, photos; the banner says when it was fresh.
    QCOMPARE(view.examsTable()->rowCount(), rows);
    QCOMPARE(rowTexts(view.examsTable(), row), cells);
    QCOMPARE(view.selectedExamId(), candidate.sessionId());
    QCOMPARE(view.examsTable()->selectionModel()->selectedRows().first().row(), row);
    QCOMPARE(view.activeExams().value(candidate.sessionId()).photos.size(), 1);
    QVERIFY(!view.photoLabel()->pixmap().isNull());
    QVERIFY(!view.refreshBanner()->isHidden());
    QCOMPARE(view.refreshBanner()->text(),
             QStringLiteral("La liste des examens n'a pas pu être actualisée. Dernière actualisation à %1. %2")
                 .arg(lastRefresh, hint));
    // A failed refresh is reported only in the banner, never in a dialog.
    QCOMPARE(widgettest::visibleDialogs(view).size(), 0);

    // The next refresh that works clears the banner.
    QVERIFY(m_server.clearFaults());
    // Clicking again with faults cleared must succeed, hide the banner and keep the same exam
    // selected.
    QSignalSpy listed(supervisor.get(), &NetworkManager::activeExamsReady);
    view.refreshButton()->click();
    QVERIFY(listed.wait(10000));
    QVERIFY(view.refreshBanner()->isHidden());
    QCOMPARE(view.selectedExamId(), candidate.sessionId());
}

// Rows give the uploaded image size and whether the supervisor receives it.
void TestAdminView::oversizedPhotosAreRefused_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("shown");
    QTest::addRow("webcam frame") << QSize(640, 480) << true;
    // 16 × 5000 and 5000 × 16 are refused as too tall or too wide, while 640 × 480 passes.
    QTest::addRow("too tall") << QSize(16, 5000) << false;
    QTest::addRow("too wide") << QSize(5000, 16) << false;
}

// The first upload has the row's size and the second is a webcam frame; counting the photos
// received tells whether the first was accepted.
void TestAdminView::oversizedPhotosAreRefused()
{
    QFETCH(QSize, size);
    QFETCH(bool, shown);
    supervision::CandidateAttempt candidate(m_server, TestServer::secondEmail());
    QVERIFY(candidate.start(QStringLiteral("1")));
    // A flat grey fill, since only the image size matters here.
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(90, 90, 90));
    QVERIFY(candidate.uploadPhoto(image));
    // A webcam frame after it: once that one is handed over, the first was judged.
    QVERIFY(candidate.uploadPhoto(supervision::webcamFrame()));
    nettest::TestClient supervisor(m_server.apiUrl());
    QVERIFY(supervisor.signIn(TestServer::supervisorEmail(), TestServer::demoPassword()));
    QSignalSpy photos(supervisor.get(), &NetworkManager::surveillancePhotoReady);
    supervisor->fetchSurveillancePhotos(candidate.sessionId());
    // Waits until the last photo received is 640 × 480, the webcam frame size.
    QTRY_VERIFY_WITH_TIMEOUT(!photos.isEmpty() && photos.last().at(2).value<QImage>().size() == QSize(640, 480), 10000);
    // Two photos when the first was accepted, one when it was refused; if accepted, the first
    // keeps its uploaded size.
    QCOMPARE(photos.size(), shown ? 2 : 1);
    if (shown)
        QCOMPARE(photos.first().at(2).value<QImage>().size(), size);
}

// A candidate's token given to the view: listing is refused with 403, and every action fails with
// a dialog without touching a running session.
void TestAdminView::candidateTokenGetsFailureDialogs()
{
    supervision::CandidateAttempt running(m_server, TestServer::secondEmail());
    QVERIFY(running.start(QStringLiteral("1")));
    nettest::TestClient candidate(m_server.apiUrl());
    QVERIFY(candidate.signIn(TestServer::demoEmail(), TestServer::demoPassword()));
    // The view's own first request is the one expected to be refused.
    QSignalSpy refused(candidate.get(), &NetworkManager::activeExamsFailed);
    AdminView view(candidate.get());
    QVERIFY(refused.wait(10000));
    // The refusal carries the HTTP status, and the banner ends with the text for an account
    // without supervision access.
    QCOMPARE(refused.first().first().toInt(), 403);
    QVERIFY(view.refreshBanner()->text().endsWith(QStringLiteral("Ce compte n'a pas accès à la surveillance.")));

    // Even knowing a real session's id, a candidate can do nothing with it.
    view.updateExamsList({exam(running.sessionId(), QStringLiteral("Louis Martin"))});
    selectRow(view, 0);
    // Waits for exactly one error dialog with the given message, closes it, and waits until none
    // remain, so the next action starts from zero dialogs.
    auto expectFailure = [&](const QString& text) {
        QTRY_COMPARE_WITH_TIMEOUT(widgettest::visibleDialogs(view).size(), 1, 10000);
        ConfirmDialog* dialog = widgettest::visibleDialogs(view).first();
        QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Erreur"));
        QCOMPARE(dialog->messageLabel()->text(), text);
        dialog->confirmButton()->click();
        QTRY_COMPARE(widgettest::visibleDialogs(view).size(), 0);
    };
    // The forced end is confirmed first; the error comes after the server refuses the request.
    view.forceFinishButton()->click();
    // The confirmation dialog is the only one open at this point.
    widgettest::visibleDialogs(view).first()->confirmButton()->click();
    expectFailure(QStringLiteral("Impossible de terminer l'examen."));
    // Answers the message box with a non-empty text, so a send is actually attempted and refused.
    ModalDriver driver;
    driver.expect("QInputDialog", [](QWidget* widget) {
        auto* box = static_cast<QInputDialog*>(widget);
        box->setTextValue(QStringLiteral("Bonjour"));
        box->accept();
    });
    view.messageButton()->click();
    expectFailure(QStringLiteral("Impossible d'envoyer le message à l'étudiant."));
    // Saving the configuration is refused too, with its own message.
    view.saveButton()->click();
    expectFailure(QStringLiteral("Impossible d'enregistrer la configuration."));

    // Reads the sessions straight from the server to check that the refused forced end left the
    // session active.
    bool stillActive = false;
    for (const QJsonValue& s : m_server.testGet(QStringLiteral("sessions")).toArray()) {
        // The server's id is numeric, so it is converted to a string before comparing with the
        // session id.
        if (QString::number(s.toObject().value(QStringLiteral("id")).toInteger()) == running.sessionId())
            stillActive = s.toObject().value(QStringLiteral("status")).toString() == QLatin1String("active");
    }
    QVERIFY(stillActive);
}

// Creates the application, applies the test's command-line options and runs every private slot of
// `TestAdminView`.
QTEST_MAIN(TestAdminView)
#include "tst_adminview.moc"
