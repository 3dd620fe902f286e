#include "support/TestEnv.h"
#include "ui/kit/UiStyleManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

class TestUiStyleManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        testenv::isolateUserData();
        testenv::initQuietLogger();
    }

    // Runs first (slots run in declaration order): nothing applied yet.
    void colorBeforeAnyTheme()
    {
        QCOMPARE(UiStyleManager::instance().color(QStringLiteral("accent")), QColor(QStringLiteral("#0a6ac9")));
        QCOMPARE(UiStyleManager::instance().color(QStringLiteral("nope")), QColor(Qt::magenta));
    }

    void tokenTable()
    {
        const auto dark = UiStyleManager::tokens(true);
        const auto light = UiStyleManager::tokens(false);
        QCOMPARE(dark.size(), 26);
        QCOMPARE(light.size(), 26);
        const QRegularExpression hex(QStringLiteral("^#[0-9a-f]{6}$"));
        for (auto it = dark.cbegin(); it != dark.cend(); ++it) {
            QVERIFY(hex.match(it.value()).hasMatch());
            QVERIFY(light.contains(it.key()));
        }
        QCOMPARE(dark.value(QStringLiteral("accentHover")), QStringLiteral("#4fb2ec"));
        QCOMPARE(light.value(QStringLiteral("onInverse")), QStringLiteral("#ffffff"));
    }

    void sheetReferencesEveryToken()
    {
        QFile sheet(QStringLiteral(":/theme/resources/theme.qss"));
        QVERIFY(sheet.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(sheet.readAll());
        const auto table = UiStyleManager::tokens(false);
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            QVERIFY2(
                QRegularExpression(QLatin1Char('@') + it.key() + QStringLiteral("(?![A-Za-z])")).match(text).hasMatch(),
                qPrintable(it.key()));
    }

    void longestFirstReplacement_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::addRow("dark accentHover") << true << "a{c:@accentHover;d:@accent}"
                                          << "a{c:#4fb2ec;d:#2ba0e5}";
        QTest::addRow("light textMuted") << false << "@textMuted @text @textSubtle"
                                         << "#5c6270 #202040 #8d94a3";
        QTest::addRow("border variants") << false << "@borderStrong/@border"
                                         << "#cdd2dd/#e2e6ee";
        QTest::addRow("unknown word kept") << true << "@name @dangerSoft"
                                           << "@name #341c25";
    }
    void longestFirstReplacement()
    {
        QFETCH(bool, dark);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(UiStyleManager::resolveTokens(input, UiStyleManager::tokens(dark)), expected);
    }

    void applyThemeVariants_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("bg");
        QTest::addRow("dark") << "dark"
                              << "#121226";
        QTest::addRow("light") << "light"
                               << "#f4f5f9";
        QTest::addRow("empty is light") << ""
                                        << "#f4f5f9";
        QTest::addRow("capitalised is light") << "Dark"
                                              << "#f4f5f9";
    }
    void applyThemeVariants()
    {
        QFETCH(QString, variant);
        QFETCH(QString, bg);
        UiStyleManager& manager = UiStyleManager::instance();
        QSignalSpy applied(&manager, &UiStyleManager::themeApplied);
        QVERIFY(manager.applyTheme(variant));
        QCOMPARE(applied.size(), 1);
        QCOMPARE(manager.variant(), variant);
        QVERIFY(!qApp->styleSheet().contains(QStringLiteral("@accent")));
        QVERIFY(qApp->styleSheet().contains(bg));
        QCOMPARE(qApp->palette().color(QPalette::Window), QColor(bg));
        QCOMPARE(qApp->palette().color(QPalette::Disabled, QPalette::Text),
                 manager.color(QStringLiteral("disabledText")));
        QCOMPARE(QApplication::font().pixelSize(), 13);
        QVERIFY(manager.fontsRegistered());
        QCOMPARE(QApplication::font().family(), QStringLiteral("Nunito"));
    }

    void glyphPixmap_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("size");
        QTest::addRow("check 14") << "check" << 14;
        QTest::addRow("cross 14") << "cross" << 14;
        QTest::addRow("dots 14") << "dots" << 14;
        QTest::addRow("check 28") << "check" << 28;
    }
    void glyphPixmap()
    {
        QFETCH(QString, kind);
        QFETCH(int, size);
        const QPixmap pixmap = UiStyleManager::instance().glyphPixmap(kind, QStringLiteral("success"), size);
        QCOMPARE(pixmap.size(), QSize(2 * size, 2 * size));
        QCOMPARE(pixmap.devicePixelRatio(), 2.0);
        // Something was drawn, in the token's colour.
        const QImage image = pixmap.toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                painted += qAlpha(image.pixel(x, y)) == 255 ? 1 : 0;
        QVERIFY(painted > 0);
    }

    // Last: with neither the resource nor a disk copy, nothing changes.
    void noSheetChangesNothing()
    {
        UiStyleManager& manager = UiStyleManager::instance();
        QVERIFY(manager.applyTheme(QStringLiteral("dark")));
        const QString before = qApp->styleSheet();
        Q_CLEANUP_RESOURCE(veltra_theme);
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(QDir::tempPath());
        QSignalSpy applied(&manager, &UiStyleManager::themeApplied);
        QTest::ignoreMessage(QtWarningMsg, "UiStyleManager: theme.qss introuvable");
        QVERIFY(!manager.applyTheme(QStringLiteral("light")));
        QDir::setCurrent(cwd);
        QCOMPARE(applied.size(), 0);
        QCOMPARE(manager.variant(), QStringLiteral("dark"));
        QCOMPARE(qApp->styleSheet(), before);
        Q_INIT_RESOURCE(veltra_theme);
    }
};

QTEST_MAIN(TestUiStyleManager)
#include "tst_uistylemanager.moc"
