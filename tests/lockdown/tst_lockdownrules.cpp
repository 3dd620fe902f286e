/*
 * Tests the platform-free lockdown rules directly, with no window and no platform layer.
 * LockdownKeyTable turns a KeyboardHookEvent (virtual key plus alt, win and shift flags) into an
 * action and a reported method name, and fromQtKey maps Qt keys onto such events for the Qt route.
 * WindowedPlacement keeps the windowed rectangle and style from the first full-screen entry,
 * computes the full-screen style, the fallback restore rectangle and device-pixel geometry.
 * CaptureGuardPolicy decides which display affinities to request and what detail to report,
 * through a setter that FakeAffinity scripts and records.
 */
#include "lockdown/CaptureGuardPolicy.h"
#include "lockdown/LockdownKeyRules.h"
#include "lockdown/LockdownKeyTable.h"
#include "lockdown/WindowedPlacement.h"
#include "platform/Platform.h"
#include "support/TestEnv.h"

#include <QTest>

using veltra::platform::KeyboardHookEvent;
namespace vk = veltra::platform::vk;
using Action = LockdownKeyTable::Action;

// Lets the Action enum be used as a QTest data column.
Q_DECLARE_METATYPE(LockdownKeyTable::Action)

namespace {

// Only the key and the three modifier flags are set; all other fields keep their defaults.
KeyboardHookEvent keyOf(std::uint32_t virtualKey, bool alt = false, bool win = false, bool shift = false)
{
    KeyboardHookEvent key;
    key.virtualKey = virtualKey;
    key.alt = alt;
    key.win = win;
    key.shift = shift;
    return key;
}

// Records every affinity asked for and refuses the ones listed with their error code.
struct FakeAffinity {
    // Affinities to refuse, mapped to the error code handed back through systemError.
    QMap<std::uint32_t, std::uint32_t> refused;
    QList<std::uint32_t> asked;

    // The lambda captures this, so the FakeAffinity must outlive every call made through the
    // setter. Each request is logged in asked before it is accepted or refused.
    CaptureGuardPolicy::Setter setter()
    {
        return [this](std::uint32_t affinity, std::uint32_t& systemError) {
            asked.append(affinity);
            if (refused.contains(affinity)) {
                systemError = refused.value(affinity);
                return false;
            }
            return true;
        };
    }
};

} // namespace

class TestLockdownRules : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { testenv::isolateUserData(); }

    void keyTable_data()
    {
        QTest::addColumn<uint>("virtualKey");
        QTest::addColumn<bool>("alt");
        QTest::addColumn<bool>("win");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("method");

        QTest::addRow("Alt+PrintScreen") << vk::Snapshot << true << false << false << Action::ScreenshotAttempt
                                         << "Alt+PrintScreen";
        QTest::addRow("PrintScreen") << vk::Snapshot << false << false << false << Action::ScreenshotAttempt
                                     << "PrintScreen";
        // Shift does not change PrintScreen: it is still reported as plain PrintScreen.
        QTest::addRow("Shift+PrintScreen")
            << vk::Snapshot << false << false << true << Action::ScreenshotAttempt << "PrintScreen";
        // Alt is looked at before anything else on PrintScreen.
        QTest::addRow("Win+Alt+PrintScreen")
            << vk::Snapshot << true << true << true << Action::ScreenshotAttempt << "Alt+PrintScreen";
        QTest::addRow("Win+Shift+S") << vk::S << false << true << true << Action::ScreenshotAttempt << "Win+Shift+S";
        // S needs both win and shift; either one alone passes.
        QTest::addRow("Win+S") << vk::S << false << true << false << Action::Pass << "";
        QTest::addRow("Shift+S") << vk::S << false << false << true << Action::Pass << "";
        QTest::addRow("left Windows key") << vk::LeftWin << false << false << false << Action::ExitAttempt << "Super";
        // The Windows keys are blocked by their own key code, whether or not the win flag is also
        // set.
        QTest::addRow("right Windows key") << vk::RightWin << false << true << false << Action::ExitAttempt << "Super";
        QTest::addRow("Escape") << vk::Escape << false << false << false << Action::ExitAttempt << "Escape";
        // Escape is blocked regardless of Alt and is always named plain Escape.
        QTest::addRow("Alt+Escape") << vk::Escape << true << false << false << Action::ExitAttempt << "Escape";
        QTest::addRow("Alt+F4") << vk::F4 << true << false << false << Action::ExitAttempt << "Alt+F4";
        QTest::addRow("F4") << vk::F4 << false << false << false << Action::Pass << "";
        QTest::addRow("Alt+Tab") << vk::Tab << true << false << false << Action::ExitAttempt << "Alt+Tab";
        // Shift does not change Alt+Tab, which is how the reverse switch is caught.
        QTest::addRow("Alt+Shift+Tab") << vk::Tab << true << false << true << Action::ExitAttempt << "Alt+Tab";
        QTest::addRow("Tab") << vk::Tab << false << false << false << Action::Pass << "";
        QTest::addRow("Shift+Tab") << vk::Tab << false << false << true << Action::Pass << "";
        QTest::addRow("letter with every modifier") << 0x41u << true << true << true << Action::Pass << "";
        // A screen reader's modifiers pass alone and with every modifier; so do
        // the keys it combines them with, unless they are blocked keys themselves.
        constexpr uint insert = LockdownKeyRules::kInsert;
        constexpr uint capsLock = LockdownKeyRules::kCapsLock;
        QTest::addRow("Insert") << insert << false << false << false << Action::Pass << "";
        QTest::addRow("Caps Lock") << capsLock << false << false << false << Action::Pass << "";
        QTest::addRow("Insert with every modifier") << insert << true << true << true << Action::Pass << "";
        QTest::addRow("Caps Lock with every modifier") << capsLock << true << true << true << Action::Pass << "";
        QTest::addRow("Shift+Insert") << insert << false << false << true << Action::Pass << "";
        QTest::addRow("Alt+Caps Lock") << capsLock << true << false << false << Action::Pass << "";
        // An event carries no flag for a held Insert or Caps Lock, so these rows are just the
        // combined key. They pass whenever that key without Alt or Win would pass.
        QTest::addRow("Insert+Tab: read the focus") << vk::Tab << false << false << false << Action::Pass << "";
        QTest::addRow("Insert+Shift+Tab") << vk::Tab << false << false << true << Action::Pass << "";
        QTest::addRow("Insert+Down: read all") << 0x28u << false << false << false << Action::Pass << "";
        QTest::addRow("Insert+Space: browse mode") << 0x20u << false << false << false << Action::Pass << "";
        QTest::addRow("Caps Lock+F4 without Alt") << vk::F4 << false << false << false << Action::Pass << "";
        QTest::addRow("Insert+F7: elements list") << 0x76u << false << false << false << Action::Pass << "";
        QTest::addRow("Insert+T: title") << 0x54u << false << false << true << Action::Pass << "";
        // Alt still blocks Tab whatever screen-reader key is held with it.
        QTest::addRow("Insert+Alt+Tab still blocked")
            << vk::Tab << true << false << false << Action::ExitAttempt << "Alt+Tab";
    }
    void keyTable()
    {
        QFETCH(uint, virtualKey);
        QFETCH(bool, alt);
        QFETCH(bool, win);
        QFETCH(bool, shift);
        QFETCH(Action, action);
        QFETCH(QString, method);
        // Both the action and the reported name must match; passing keys report an empty name.
        const auto verdict = LockdownKeyTable::classify(keyOf(virtualKey, alt, win, shift));
        QCOMPARE(verdict.action, action);
        QCOMPARE(verdict.method, method);
    }

    void qtKeys_data()
    {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("known");
        QTest::addColumn<uint>("virtualKey");
        QTest::addColumn<QString>("method");

        // Each row gives a Qt key and modifiers, whether fromQtKey recognises it, and for
        // recognised keys the virtual key and the method that classify then reports.
        QTest::addRow("Alt+Tab") << int(Qt::Key_Tab) << int(Qt::AltModifier) << true << vk::Tab << "Alt+Tab";
        // Qt delivers Alt+Shift+Tab as Backtab, which maps back to Tab so that it is blocked like
        // Alt+Tab.
        QTest::addRow("Alt+Shift+Tab is Backtab")
            << int(Qt::Key_Backtab) << int(Qt::AltModifier | Qt::ShiftModifier) << true << vk::Tab << "Alt+Tab";
        // Recognised, but classify lets it pass, so the method is empty.
        QTest::addRow("Tab") << int(Qt::Key_Tab) << 0 << true << vk::Tab << "";
        // On X11, Alt+Print arrives as SysReq. Mapping it to the PrintScreen key with Alt keeps it
        // reported as a screenshot attempt.
        QTest::addRow("X11 Alt+Print is SysReq")
            << int(Qt::Key_SysReq) << int(Qt::AltModifier) << true << vk::Snapshot << "Alt+PrintScreen";
        QTest::addRow("Print") << int(Qt::Key_Print) << 0 << true << vk::Snapshot << "PrintScreen";
        QTest::addRow("Super+Shift+S") << int(Qt::Key_S) << int(Qt::MetaModifier | Qt::ShiftModifier) << true << vk::S
                                       << "Win+Shift+S";
        QTest::addRow("Super_L") << int(Qt::Key_Super_L) << 0 << true << vk::LeftWin << "Super";
        QTest::addRow("Super_R") << int(Qt::Key_Super_R) << int(Qt::MetaModifier) << true << vk::RightWin << "Super";
        QTest::addRow("Alt+F4") << int(Qt::Key_F4) << int(Qt::AltModifier) << true << vk::F4 << "Alt+F4";
        QTest::addRow("Escape") << int(Qt::Key_Escape) << 0 << true << vk::Escape << "Escape";
        // Unrecognised keys yield no value at all, and the remaining columns are ignored.
        QTest::addRow("letter") << int(Qt::Key_A) << int(Qt::AltModifier) << false << 0u << "";
        // Never claimed by the window's filter either.
        QTest::addRow("Insert") << int(Qt::Key_Insert) << 0 << false << 0u << "";
        QTest::addRow("Shift+Insert") << int(Qt::Key_Insert) << int(Qt::ShiftModifier) << false << 0u << "";
        QTest::addRow("Caps Lock") << int(Qt::Key_CapsLock) << 0 << false << 0u << "";
        QTest::addRow("Alt+Caps Lock") << int(Qt::Key_CapsLock) << int(Qt::AltModifier) << false << 0u << "";
    }
    void qtKeys()
    {
        QFETCH(int, qtKey);
        QFETCH(int, modifiers);
        QFETCH(bool, known);
        QFETCH(uint, virtualKey);
        QFETCH(QString, method);
        const auto key = LockdownKeyTable::fromQtKey(qtKey, Qt::KeyboardModifiers::fromInt(modifiers));
        QCOMPARE(key.has_value(), known);
        if (!known)
            return;
        QCOMPARE(key->virtualKey, virtualKey);
        QCOMPARE(LockdownKeyTable::classify(*key).method, method);
    }

    void secondSaveKeepsTheFirstValues()
    {
        WindowedPlacement placement;
        QVERIFY(!placement.hasSavedStyle());
        // Only the first save is taken. The second, with full-screen values, returns false and
        // changes nothing.
        QVERIFY(placement.save(QRect(100, 80, 800, 600), 0x16CF0000));
        QVERIFY(!placement.save(QRect(0, 0, 1920, 1080), 0x96000000));
        QCOMPARE(placement.savedGeometry(), QRect(100, 80, 800, 600));
        QCOMPARE(placement.savedStyle(), std::uint64_t(0x16CF0000));

        // After a restore the style is forgotten and the next full screen saves afresh.
        placement.forgetStyle();
        QVERIFY(placement.save(QRect(10, 10, 640, 480), 0x14CF0000));
        QCOMPARE(placement.restoreGeometry(), QRect(10, 10, 640, 480));
    }

    void restoreGeometry_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QRect>("expected");
        // Both a missing and an empty rectangle fall back to 120,120 1024x720.
        QTest::addRow("nothing saved") << QRect() << QRect(120, 120, 1024, 720);
        QTest::addRow("zero size") << QRect(300, 200, 0, 0) << QRect(120, 120, 1024, 720);
        // QRect built from corners includes both edges: width 809 − 10 + 1 = 800 and height 619 −
        // 20 + 1 = 600. The restore keeps this size.
        QTest::addRow("inclusive edges") << QRect(QPoint(10, 20), QPoint(809, 619)) << QRect(10, 20, 800, 600);
        // One inclusive corner gives a 1x1 rectangle, which is valid, so negative coordinates are
        // kept.
        QTest::addRow("one pixel") << QRect(QPoint(-5, -5), QPoint(-5, -5)) << QRect(-5, -5, 1, 1);
    }
    void restoreGeometry()
    {
        QFETCH(QRect, saved);
        QFETCH(QRect, expected);
        WindowedPlacement placement;
        // The null QRect of the first row is never saved, which exercises the nothing-saved path.
        if (!saved.isNull())
            placement.save(saved, 0x16CF0000);
        QCOMPARE(placement.restoreGeometry(), expected);
    }

    void fullscreenStyle_data()
    {
        QTest::addColumn<qulonglong>("style");
        QTest::addColumn<qulonglong>("expected");
        // WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPSIBLINGS: the frame goes, visibility stays.
        QTest::addRow("overlapped window") << 0x16CF0000ull << 0x96000000ull;
        // Only part of the style survives the conversion, as the expected value shows.
        QTest::addRow("dialog frame only") << 0x94C80000ull << 0x94000000ull;
        // Converting an already converted style leaves it unchanged, so repeated full-screen
        // entries see a stable value.
        QTest::addRow("already a pop-up") << 0x96000000ull << 0x96000000ull;
    }
    void fullscreenStyle()
    {
        QFETCH(qulonglong, style);
        QFETCH(qulonglong, expected);
        QCOMPARE(qulonglong(WindowedPlacement::fullscreenStyle(style)), expected);
    }

    void devicePixels_data()
    {
        QTest::addColumn<QRect>("logical");
        QTest::addColumn<QPoint>("origin");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QRect>("expected");
        QTest::addRow("unscaled") << QRect(100, 80, 800, 600) << QPoint(0, 0) << 1.0 << QRect(100, 80, 800, 600);
        // Position and size are both scaled: 100 × 1.5 = 150, 80 × 1.5 = 120, 800 × 1.5 = 1200,
        // 600 × 1.5 = 900.
        QTest::addRow("scale 1.5") << QRect(100, 80, 800, 600) << QPoint(0, 0) << 1.5 << QRect(150, 120, 1200, 900);
        // The offset from the screen origin is scaled, and the origin is then added back unscaled:
        // (2020 − 1920) × 2 + 1920 = 2120, 50 × 2 = 100, and the size doubles to 800x600.
        QTest::addRow("second screen at scale 2")
            << QRect(2020, 50, 400, 300) << QPoint(1920, 0) << 2.0 << QRect(2120, 100, 800, 600);
    }
    void devicePixels()
    {
        QFETCH(QRect, logical);
        QFETCH(QPoint, origin);
        QFETCH(qreal, ratio);
        QFETCH(QRect, expected);
        QCOMPARE(WindowedPlacement::toDevicePixels(logical, origin, ratio), expected);
    }

    void captureGuard_data()
    {
        QTest::addColumn<bool>("haveWindow");
        QTest::addColumn<uint>("excludeError"); // 0: accepted
        QTest::addColumn<uint>("monitorError");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QList<uint>>("asked");

        // The exclusion affinity 0x11 is tried first. When it is accepted, no other affinity is
        // requested and the detail stays empty.
        QTest::addRow("excluded from capture") << true << 0u << 0u << true << "" << QList<uint>{0x11};
        // After a refusal the policy asks for 0x01 and still succeeds, reporting the first error
        // in the detail.
        QTest::addRow("falls back to WDA_MONITOR")
            << true << 87u << 0u << true << "repli sur WDA_MONITOR (WDA_EXCLUDEFROMCAPTURE a echoue, GetLastError=87)"
            << QList<uint>{0x11, 0x01};
        // When both are refused, the result fails and only the second error is reported.
        QTest::addRow("both refused") << true << 87u << 5u << false << "WDA_MONITOR a echoue, GetLastError=5"
                                      << QList<uint>{0x11, 0x01};
        // Without a window, the setter is never called.
        QTest::addRow("no native window")
            << false << 0u << 0u << false << "fenetre native indisponible" << QList<uint>{};
    }
    void captureGuard()
    {
        QFETCH(bool, haveWindow);
        QFETCH(uint, excludeError);
        QFETCH(uint, monitorError);
        QFETCH(bool, ok);
        QFETCH(QString, detail);
        QFETCH(QList<uint>, asked);

        FakeAffinity system;
        if (excludeError)
            system.refused.insert(0x11, excludeError);
        if (monitorError)
            system.refused.insert(0x01, monitorError);
        const auto outcome = CaptureGuardPolicy::apply(haveWindow, system.setter());
        QCOMPARE(outcome.ok, ok);
        QCOMPARE(outcome.detail, detail);
        // The order of requests matters: exclusion first, then monitor.
        QCOMPARE(system.asked, asked);
        // Every fallback detail shares this prefix, the same one the Qt-route test checks is
        // absent.
        if (excludeError && !monitorError)
            QVERIFY(outcome.detail.startsWith(QLatin1String("repli sur WDA_MONITOR (")));
    }

    void removingTheGuardNamesWdaNone()
    {
        FakeAffinity system;
        system.refused.insert(0x00, 1400);
        // setAffinity names the requested affinity in its failure detail. Here it is 0x00,
        // reported as WDA_NONE with the refusal code.
        const auto outcome = CaptureGuardPolicy::setAffinity(true, 0x00, system.setter());
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.detail, QStringLiteral("WDA_NONE a echoue, GetLastError=1400"));
    }
};

// No widget or window is created, so a non-GUI application is enough.
QTEST_GUILESS_MAIN(TestLockdownRules)
#include "tst_lockdownrules.moc"
