/*
 * Tests UiStyleManager, which maps named colour tokens to hex values for a light and a dark
 * variant. It replaces @token references in the theme style sheet and applies the result to the
 * application together with a matching palette and font. The slots depend on their order. The
 * first reads colours before any theme is applied, later ones apply themes through the shared
 * singleton, and the last removes the sheet resource to show that a failed apply changes nothing.
 * The contrast rows judge every text and focus-mark pairing from the token table alone.
 */
#include "support/TestEnv.h"
#include "ui/kit/UiStyleManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>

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
        // Before any applyTheme, a known token already resolves to its value. An unknown name
        // gives magenta rather than an invalid colour.
        QCOMPARE(UiStyleManager::instance().color(QStringLiteral("accent")), QColor(QStringLiteral("#0a6ac9")));
        QCOMPARE(UiStyleManager::instance().color(QStringLiteral("nope")), QColor(Qt::magenta));
    }

    void tokenTable()
    {
        const auto dark = UiStyleManager::tokens(true);
        const auto light = UiStyleManager::tokens(false);
        // The sizes are equal and every dark key is also a light key, so both variants define
        // exactly the same names.
        QCOMPARE(dark.size(), 28);
        QCOMPARE(light.size(), 28);
        // Only lower-case six-digit hex passes. Names, short forms and alpha values in the table
        // fail.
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

    // Every text colour the sheet puts on a background reaches WCAG AA for
    // small text (4.5:1), and every focus mark 3:1 against what surrounds it,
    // in both variants.
    void textContrast_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("background");
        QTest::addColumn<qreal>("minimum");
        // 28 text pairings need 4.5:1, and the 6 focus pairings below need 3:1. Each is added for
        // both variants, which gives 68 rows.
        const QList<QPair<const char*, const char*>> pairs{{"text", "bg"},
                                                           {"text", "surface"},
                                                           {"text", "hover"},
                                                           {"text", "surfaceAlt"},
                                                           {"accentText", "hover"},
                                                           {"textMuted", "bg"},
                                                           {"textMuted", "surface"},
                                                           {"textMuted", "surfaceAlt"},
                                                           {"textSubtle", "bg"},
                                                           {"textSubtle", "surface"},
                                                           {"textSubtle", "surfaceAlt"},
                                                           {"textSubtle", "hover"},
                                                           {"onAccent", "accent"},
                                                           {"onAccent", "accentHover"},
                                                           {"onAccent", "accentPressed"},
                                                           {"onAccent", "danger"},
                                                           {"onAccent", "dangerHover"},
                                                           {"accentText", "accentSoft"},
                                                           {"accentText", "surface"},
                                                           {"accentText", "bg"},
                                                           {"success", "successSoft"},
                                                           {"success", "surface"},
                                                           {"warning", "warningSoft"},
                                                           {"warning", "surface"},
                                                           {"danger", "dangerSoft"},
                                                           {"danger", "surface"},
                                                           {"onInverse", "inverse"},
                                                           {"onAccent", "focusFill"}};
        // The focus ring against the surfaces a control sits on, the fill of a
        // focused blue button or check box, and the unfocused border it replaces.
        const QList<QPair<const char*, const char*>> marks{{"focusRing", "bg"},         {"focusRing", "surface"},
                                                           {"focusRing", "surfaceAlt"}, {"focusRing", "hover"},
                                                           {"focusRing", "focusFill"},  {"focusRing", "borderStrong"}};
        for (const bool dark : {false, true}) {
            for (const auto& pair : pairs) {
                QTest::addRow("%s %s on %s", dark ? "dark" : "light", pair.first, pair.second)
                    << dark << QString::fromLatin1(pair.first) << QString::fromLatin1(pair.second) << 4.5;
            }
            for (const auto& pair : marks) {
                QTest::addRow("%s %s on %s", dark ? "dark" : "light", pair.first, pair.second)
                    << dark << QString::fromLatin1(pair.first) << QString::fromLatin1(pair.second) << 3.0;
            }
        }
    }
    void textContrast()
    {
        QFETCH(bool, dark);
        QFETCH(QString, text);
        QFETCH(QString, background);
        QFETCH(qreal, minimum);
        const auto table = UiStyleManager::tokens(dark);
        // Relative luminance from sRGB. Each channel is made linear, by dividing by 12.92 at or
        // below 0.03928 and by the 2.4 power curve above it, then weighted 0.2126, 0.7152 and
        // 0.0722.
        const auto luminance = [](const QColor& c) {
            const auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        const qreal a = luminance(QColor(table.value(text)));
        const qreal b = luminance(QColor(table.value(background)));
        // The lighter luminance plus 0.05 is divided by the darker one plus 0.05. White on black
        // gives 1.05 / 0.05 = 21, and two identical colours give 1.
        const qreal ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
        // On failure the message shows both hex values and the ratio to two decimals, for example
        // 3.87:1.
        QVERIFY2(ratio >= minimum, qPrintable(QStringLiteral("%1 on %2: %3:1")
                                                  .arg(table.value(text), table.value(background))
                                                  .arg(ratio, 0, 'f', 2)));
    }

    void longestFirstReplacement_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // @accentHover must be replaced whole. Replacing @accent first would leave #2ba0e5Hover
        // behind.
        QTest::addRow("dark accentHover") << true << "a{c:@accentHover;d:@accent}"
                                          << "a{c:#4fb2ec;d:#2ba0e5}";
        QTest::addRow("light textMuted") << false << "@textMuted @text @textSubtle"
                                         << "#5c6270 #202040 #666d7e";
        // @borderStrong resolves before the shorter @border that is its prefix.
        QTest::addRow("border variants") << false << "@borderStrong/@border"
                                         << "#cdd2dd/#e2e6ee";
        // A word that is not a token is left as written.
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
        // Only the exact string dark selects the dark table. Empty and capitalised names fall back
        // to light, yet variant() still returns them as given.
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
        // A leftover @accent would mean a token reached the installed sheet without being
        // replaced.
        QVERIFY(!qApp->styleSheet().contains(QStringLiteral("@accent")));
        QVERIFY(qApp->styleSheet().contains(bg));
        // The palette follows the same variant as the sheet, and its disabled text colour comes
        // from the disabledText token.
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
        // The pixmap uses device pixel ratio 2, so a 14-pixel glyph is 28 physical pixels wide
        // while its logical size stays 14.
        QCOMPARE(pixmap.size(), QSize(2 * size, 2 * size));
        QCOMPARE(pixmap.devicePixelRatio(), 2.0);
        // Something was drawn, and every opaque pixel is the token's colour
        // (antialiased edges are partly transparent; their colour is not checked).
        const QColor token = UiStyleManager::instance().color(QStringLiteral("success"));
        const QImage image = pixmap.toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb px = image.pixel(x, y);
                if (qAlpha(px) != 255)
                    continue;
                ++painted;
                // name() ignores alpha, but only fully opaque pixels reach this comparison anyway.
                QCOMPARE(QColor(px).name(), token.name());
            }
        }
        QVERIFY(painted > 0);
        // Another token gives another colour.
        const QImage danger = UiStyleManager::instance().glyphPixmap(kind, QStringLiteral("danger"), size).toImage();
        bool dangerSeen = false;
        // The scan stops at the first fully opaque pixel in the danger colour.
        for (int y = 0; y < danger.height() && !dangerSeen; ++y)
            for (int x = 0; x < danger.width() && !dangerSeen; ++x)
                dangerSeen = qAlpha(danger.pixel(x, y)) == 255 &&
                             QColor(danger.pixel(x, y)).name() ==
                                 UiStyleManager::instance().color(QStringLiteral("danger")).name();
        QVERIFY(dangerSeen);
    }

    // Last: with neither the resource nor a disk copy, nothing changes.
    void noSheetChangesNothing()
    {
        UiStyleManager& manager = UiStyleManager::instance();
        QVERIFY(manager.applyTheme(QStringLiteral("dark")));
        const QString before = qApp->styleSheet();
        // Unregisters the built-in theme resource. With the working directory moved to the
        // temporary folder, no copy of theme.qss on disk is found either.
        Q_CLEANUP_RESOURCE(veltra_theme);
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(QDir::tempPath());
        QSignalSpy applied(&manager, &UiStyleManager::themeApplied);
        // The warning becomes a requirement: the test fails if it is not printed.
        QTest::ignoreMessage(QtWarningMsg, "UiStyleManager: theme.qss introuvable");
        QVERIFY(!manager.applyTheme(QStringLiteral("light")));
        // The directory is restored before the comparisons below, so a failing one does not leave
        // the process in the temporary folder.
        QDir::setCurrent(cwd);
        QCOMPARE(applied.size(), 0);
        QCOMPARE(manager.variant(), QStringLiteral("dark"));
        QCOMPARE(qApp->styleSheet(), before);
        // Registers the resource again for anything that runs after this slot.
        Q_INIT_RESOURCE(veltra_theme);
    }
};

QTEST_MAIN(TestUiStyleManager)
#include "tst_uistylemanager.moc"
