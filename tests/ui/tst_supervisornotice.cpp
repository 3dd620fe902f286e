// The supervisor's notice over the exam with what a server may send:
// nothing, floods of text, markup, control characters, bursts.

#include "WidgetTestSupport.h"

#include "ui/SupervisorNotice.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

// Each case drives SupervisorNotice directly: displayText on its own, then post and dismiss on a
// live widget.
class TestSupervisorNotice : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(widgettest::initThemedTest()); }
    void displayText_data();
    void displayText();
    void burstIsRateLimited();
    void neverTakesTheFocus();
};

void TestSupervisorNotice::displayText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // U+2026, the ellipsis that marks capped text.
    const QChar ellipsis(0x2026);
    QTest::addRow("plain") << QStringLiteral("Il vous reste 15 minutes.")
                           << QStringLiteral("Il vous reste 15 minutes.");
    QTest::addRow("empty") << QString() << QString();
    QTest::addRow("markup stays text") << QStringLiteral("<b>Attention</b> <img src=x>")
                                       << QStringLiteral("<b>Attention</b> <img src=x>");
    // Traced: BEL then ESC become one space, and the tab and U+202E each become a space. The "[2J"
    // left after ESC stays as plain text, and the trailing CR LF is dropped.
    QTest::addRow("control and format characters")
        << QStringLiteral("Bonjour\x07\x1b[2J\tà\u202Etous\r\n") << QStringLiteral("Bonjour [2J à tous");
    // One endless word.
    QTest::addRow("100 kB") << QString(100 * 1024, QLatin1Char('a')) << QString();
    // Ten lines keep their first eight, with the ellipsis appended directly to the eighth.
    QTest::addRow("too many lines") << QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10")
                                    << QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8") + ellipsis;
}

void TestSupervisorNotice::displayText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    const QString text = SupervisorNotice::displayText(message);
    if (message.size() < 100 * 1024) {
        QCOMPARE(text, shown);
        return;
    }
    // Capped with an ellipsis, and breakable: no run longer than 40 characters.
    QVERIFY(text.endsWith(QChar(0x2026)));
    // The limit is kMaxChars, plus one break per 40 characters, plus the ellipsis.
    QVERIFY(text.size() <= SupervisorNotice::kMaxChars + SupervisorNotice::kMaxChars / 40 + 1);
    // Runs are split on U+200B. The limit of 41 allows 40 characters plus the ellipsis on the last
    // run.
    for (const QString& run : text.split(QChar(0x200B)))
        QVERIFY(run.size() <= 41);
}

void TestSupervisorNotice::burstIsRateLimited()
{
    SupervisorNotice notice;
    notice.resize(600, 200);
    for (int i = 1; i <= 1000; ++i)
        notice.post(QStringLiteral("Nadia Roux"), QStringLiteral("Message %1").arg(i), QDateTime::currentDateTime());
    // The first on screen, the newest 20 waiting, the rest counted.
    QCOMPARE(notice.textLabel()->text(), QStringLiteral("Message 1"));
    QCOMPARE(notice.shownCount(), 1);
    QCOMPARE(notice.queuedCount(), SupervisorNotice::kMaxQueued);
    // Of 1000 posts, 1 is shown and 20 wait, leaving 979 dropped. The queue keeps the newest, so
    // the next shown is 1000 − 20 + 1 = 981.
    QCOMPARE(notice.droppedCount(), 1000 - 1 - SupervisorNotice::kMaxQueued);
    QCOMPARE(notice.pendingLabel()->text(),
             QStringLiteral("20 autres messages en attente (979 plus anciens non affichés)"));
    // A click does not flush the burst: the next waits its turn.
    notice.dismissButton()->click();
    QCOMPARE(notice.shownCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(notice.shownCount(), 2, SupervisorNotice::kMinShownMs + 2000);
    QCOMPARE(notice.textLabel()->text(), QStringLiteral("Message 981"));
    QVERIFY(notice.headingLabel()->text().startsWith(QStringLiteral("Message de Nadia Roux à ")));
}

void TestSupervisorNotice::neverTakesTheFocus()
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    layout->addWidget(field);
    auto* notice = new SupervisorNotice(&window);
    layout->addWidget(notice);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    field->setFocus();
    QVERIFY(notice->isHidden());
    // An empty sender and a null time; the heading falls back to "Surveillant".
    notice->post(QString(), QStringLiteral("Bonjour"), QDateTime());
    QVERIFY(notice->isVisible());
    QCOMPARE(window.focusWidget(), field);
    QCOMPARE(notice->focusPolicy(), Qt::NoFocus);
    QCOMPARE(notice->dismissButton()->focusPolicy(), Qt::NoFocus);
    // Without a sender or a time: the texts still say who and when.
    QVERIFY(notice->headingLabel()->text().startsWith(QStringLiteral("Message de Surveillant à ")));
    // Dismissing hides the notice, and the focus stays in the field.
    notice->dismissButton()->click();
    QVERIFY(notice->isHidden());
    QCOMPARE(window.focusWidget(), field);
}

QTEST_MAIN(TestSupervisorNotice)
#include "tst_supervisornotice.moc"
