/*
 * Tests the ToastManager singleton, which shows short messages as frames on a host widget. Without
 * a host a message is dropped. With a host, one toast shows at a time and the rest wait in
 * pending(). Each toast is sized to its text, centred near the host's bottom and kept there when
 * the host resizes. The manager outlives every test, so cleanup detaches the host after each slot.
 */
#include "ui/kit/ToastManager.h"

#include "ui/WidgetTestSupport.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <memory>

namespace {

// Only visible QvtToast frames count, so a toast that is hidden but not yet deleted is not taken
// for a second toast on screen.
QList<QFrame*> toastsOn(const QWidget* host)
{
    QList<QFrame*> visible;
    for (QFrame* frame : host->findChildren<QFrame*>(QStringLiteral("QvtToast"))) {
        if (frame->isVisible())
            visible << frame;
    }
    return visible;
}

// Reads the toast's first label. Every caller here has already checked that a toast exists.
QString toastText(const QFrame* toast)
{
    return toast->findChild<QLabel*>()->text();
}

} // namespace

class TestToastManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(widgettest::initThemedTest()); }

    void cleanup() { ToastManager::instance().setHost(nullptr); }

    void droppedWithoutHost()
    {
        ToastManager::instance().show(QStringLiteral("Personne ne le verra"));
        QVERIFY(!ToastManager::instance().isShowing());
        QVERIFY(ToastManager::instance().pending().isEmpty());
    }

    void oneAtATime()
    {
        QWidget host;
        host.resize(800, 600);
        host.show();
        ToastManager& toasts = ToastManager::instance();
        toasts.setHost(&host);
        toasts.show(QStringLiteral("Un"), {60, QStringLiteral("info")});
        toasts.show(QStringLiteral("Deux"), {60, QStringLiteral("warning")});
        toasts.show(QStringLiteral("Trois"), {60, QStringLiteral("danger")});
        // The first call shows Un at once, while Deux and Trois wait their turn.
        QCOMPARE(toasts.pending().size(), 2);

        QStringList seen;
        QElapsedTimer guard;
        guard.start();
        // Sample the host until the queue has drained: never two toasts at once.
        while ((toasts.isShowing() || seen.size() < 3) && guard.elapsed() < 10000) {
            const QList<QFrame*> frames = toastsOn(&host);
            QVERIFY(frames.size() <= 1);
            if (frames.size() == 1) {
                const QString text = toastText(frames.first());
                // A toast stays up across many 5 ms samples, so only a change of text is recorded.
                if (seen.isEmpty() || seen.last() != text)
                    seen << text;
            }
            QTest::qWait(5);
        }
        QCOMPARE(seen, QStringList({QStringLiteral("Un"), QStringLiteral("Deux"), QStringLiteral("Trois")}));
        QTRY_VERIFY(toastsOn(&host).isEmpty());
        QVERIFY(!toasts.isShowing());
    }

    void variantProperty()
    {
        QWidget host;
        host.resize(800, 600);
        host.show();
        ToastManager::instance().setHost(&host);
        ToastManager::instance().show(QStringLiteral("Attention"), {5000, QStringLiteral("warning")});
        const QFrame* toast = ToastManager::instance().currentToast();
        QVERIFY(toast);
        QCOMPARE(toast->property("variant").toString(), QStringLiteral("warning"));
        // Clicks pass through the toast to whatever lies under it.
        QVERIFY(toast->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    void placement_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QSize>("hostSize");
        QTest::addColumn<int>("maxWidth");
        QTest::addRow("short") << "Ok" << QSize(800, 600) << 460;
        QTest::addRow("long") << QString(QStringLiteral("Une notification vraiment très longue. ").repeated(8))
                              << QSize(800, 600) << 460;
        QTest::addRow("narrow window") << QString(QStringLiteral("Texte assez long pour être replié. ").repeated(4))
                                       << QSize(300, 400) << 252;
    }
    void placement()
    {
        QFETCH(QString, text);
        QFETCH(QSize, hostSize);
        QFETCH(int, maxWidth);
        QWidget host;
        host.resize(hostSize);
        host.show();
        ToastManager::instance().setHost(&host);
        ToastManager::instance().show(text, {5000, QStringLiteral("info")});
        QFrame* toast = ToastManager::instance().currentToast();
        QVERIFY(toast);
        const QLabel* label = toast->findChild<QLabel*>();
        // The fixed 2 + 16 + 18 + 4 = 40 pixels are added to the text's advance. The toast takes
        // that natural width unless it exceeds maxWidth.
        const int natural = QFontMetrics(label->font()).horizontalAdvance(text) + 2 + 16 + 18 + 4;
        QCOMPARE(toast->width(), std::min(maxWidth, natural));
        QCOMPARE(toast->x(), (host.width() - toast->width()) / 2);
        // The toast's bottom edge sits 88 pixels above the host's bottom.
        QCOMPARE(toast->y(), host.height() - toast->height() - 88);
        // A capped toast wraps its text, so it must be taller than two lines.
        if (natural > maxWidth)
            QVERIFY(toast->height() > QFontMetrics(label->font()).lineSpacing() * 2);
    }

    void followsHostResize()
    {
        QWidget host;
        host.resize(800, 600);
        host.show();
        ToastManager::instance().setHost(&host);
        ToastManager::instance().show(QStringLiteral("Configuration rechargée"), {5000, QStringLiteral("info")});
        QFrame* toast = ToastManager::instance().currentToast();
        host.resize(1100, 700);
        // Polled, so the toast has time to follow the new host size before the check gives up.
        QTRY_COMPARE(toast->y(), host.height() - toast->height() - 88);
        QCOMPARE(toast->x(), (host.width() - toast->width()) / 2);
    }

    void hostDestroyedMidToast()
    {
        auto host = std::make_unique<QWidget>();
        host->resize(800, 600);
        ToastManager::instance().setHost(host.get());
        ToastManager::instance().show(QStringLiteral("Perdu"), {5000, QStringLiteral("info")});
        // The host is destroyed while its toast is up. The manager must still accept a new host
        // and show the next message there.
        host.reset();
        QWidget other;
        other.resize(800, 600);
        ToastManager::instance().setHost(&other);
        ToastManager::instance().show(QStringLiteral("Visible"), {5000, QStringLiteral("info")});
        QVERIFY(ToastManager::instance().currentToast());
        QCOMPARE(toastText(ToastManager::instance().currentToast()), QStringLiteral("Visible"));
    }
};

QTEST_MAIN(TestToastManager)
#include "tst_toastmanager.moc"
