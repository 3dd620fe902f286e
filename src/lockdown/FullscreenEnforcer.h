#pragma once

#include "lockdown/WindowedPlacement.h"
#include "platform/Platform.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QMainWindow;
class QTimer;
class QWidget;

// Locks the workstation down while an exam runs: the managed window becomes
// borderless, top-most and covers its whole monitor; escape and screenshot
// shortcuts are swallowed and reported.
//
// Where the platform layer controls native windows and offers a low-level
// keyboard hook (Windows), both go through it. Elsewhere full screen goes
// through Qt, and an application-wide key filter reports the same shortcuts; on
// X11 the keyboard is also grabbed for the whole display so that the window
// manager's own shortcuts (Alt+Tab, Super) do not fire.
class FullscreenEnforcer : public QObject {
    Q_OBJECT
public:
    // Consecutive failed grabs (refreshed every 500 ms) before one record says so.
    static constexpr int kGrabFailuresBeforeRecord = 6;

    explicit FullscreenEnforcer(QMainWindow* window, QObject* parent = nullptr);
    ~FullscreenEnforcer() override;

    void enterFullscreen();
    void restoreWindowed();
    void enableLockdown();
    void disableLockdown();

    bool isLockdownActive() const { return m_lockdownActive; }

signals:
    void exitAttempted(const QString& method);
    void screenshotAttempt(const QString& method);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool onKeyboardHook(const veltra::platform::KeyboardHookEvent& key);

    void enterFullscreenWithQt(QWidget* window);
    void restoreWindowedWithQt(QWidget* window);
    void installKeyFilter();
    void removeKeyFilter();
    void refreshKeyboardGrab();

    QPointer<QWidget> m_window;
    bool m_lockdownActive = false;
    WindowedPlacement m_placement;
    veltra::platform::HookHandle m_hook = 0;
    bool m_keyFilterInstalled = false;
    QTimer* m_grabKeeper = nullptr;
    std::optional<veltra::platform::KeyboardGrabResult> m_grabState; // the last one recorded
    int m_grabFailures = 0;                                          // failed tries in a row

    // The hook procedure has no context: it reports through the enforcer that
    // installed the hook last.
    static FullscreenEnforcer* s_hookOwner;
};

// Keeps the window out of screen captures (display affinity), falling back to
// a black rectangle in captures (WDA_MONITOR) when exclusion is refused.
bool applyCaptureGuard(QWidget* window);
bool removeCaptureGuard(QWidget* window);

// Status text of the last guard operation: empty after a plain success.
QString captureGuardDetail();

// Whether this system can keep a window out of captures at all (false on Linux:
// no display server offers it to applications).
bool captureGuardSupported();

// Lifts the guard for its lifetime, so that the application's own screen
// capture shows the exam window; puts it back on destruction.
class CaptureGuardSuspension {
public:
    explicit CaptureGuardSuspension(QWidget* window);
    ~CaptureGuardSuspension();

    CaptureGuardSuspension(const CaptureGuardSuspension&) = delete;
    CaptureGuardSuspension& operator=(const CaptureGuardSuspension&) = delete;

private:
    QPointer<QWidget> m_window;
    bool m_lifted = false;
};
