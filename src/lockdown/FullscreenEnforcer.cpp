#include "lockdown/FullscreenEnforcer.h"

#include "core/JsonLogger.h"
#include "lockdown/CaptureGuardPolicy.h"
#include "lockdown/LockdownKeyTable.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace platform = veltra::platform;

namespace {

const QString kComponent = QStringLiteral("fullscreen");

// A grab is dropped whenever the window is unmapped or another grab (one of our
// own pop-up menus, the window manager) ends; re-asserting it this often keeps
// the gap short without costing anything measurable.
constexpr int kGrabRefreshMs = 500;

QString g_captureGuardDetail;

QString grabResultName(platform::KeyboardGrabResult result)
{
    switch (result) {
    case platform::KeyboardGrabResult::Grabbed:
        return QStringLiteral("grabbed");
    case platform::KeyboardGrabResult::Unavailable:
        return QStringLiteral("unavailable");
    case platform::KeyboardGrabResult::NotViewable:
        return QStringLiteral("notViewable");
    case platform::KeyboardGrabResult::AlreadyGrabbed:
        return QStringLiteral("alreadyGrabbed");
    case platform::KeyboardGrabResult::Failed:
        break;
    }
    return QStringLiteral("failed");
}

// Native calls take device pixels, Qt hands out logical ones.
QRect nativeFrameGeometry(const QWidget* window)
{
    const QScreen* screen = window->screen();
    const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
    return WindowedPlacement::toDevicePixels(window->frameGeometry(), origin, window->devicePixelRatioF());
}

platform::WindowHandle nativeHandle(const QWidget* window)
{
    // internalWinId() never creates a native window as a side effect.
    return window ? static_cast<platform::WindowHandle>(window->internalWinId()) : 0;
}

// The window to grab the keyboard for. A change of window flags (entering full
// screen) re-creates the native window, and the widget's own id then still
// names the destroyed one (the grab failed with BadWindow for the whole
// exam): the QWindow holds the current id. Asked only of a shown window, so
// winId() never creates one.
platform::WindowHandle grabTarget(const QWidget* window)
{
    const QWindow* handle = window ? window->windowHandle() : nullptr;
    if (!handle || !window->isVisible())
        return 0;
    return static_cast<platform::WindowHandle>(handle->winId());
}

CaptureGuardPolicy::Setter affinitySetter(platform::WindowHandle handle)
{
    return [handle](std::uint32_t affinity, std::uint32_t& systemError) {
        return platform::current().setDisplayAffinity(handle, affinity, systemError);
    };
}

QString unsupportedGuardText()
{
    return QStringLiteral("exclusion des captures d'ecran non prise en charge sur ce systeme");
}

} // namespace

FullscreenEnforcer* FullscreenEnforcer::s_hookOwner = nullptr;

FullscreenEnforcer::FullscreenEnforcer(QMainWindow* window, QObject* parent)
    : QObject(parent), m_window(window), m_grabKeeper(new QTimer(this))
{
    m_grabKeeper->setInterval(kGrabRefreshMs);
    connect(m_grabKeeper, &QTimer::timeout, this, &FullscreenEnforcer::refreshKeyboardGrab);
}

FullscreenEnforcer::~FullscreenEnforcer()
{
    if (m_lockdownActive)
        disableLockdown();
    if (s_hookOwner == this)
        s_hookOwner = nullptr;
}

void FullscreenEnforcer::enterFullscreen()
{
    QWidget* window = m_window;
    if (!window)
        return;
    platform::Platform& os = platform::current();
    if (!os.capabilities().windowControl) {
        enterFullscreenWithQt(window);
        return;
    }
    const platform::WindowHandle handle = nativeHandle(window);
    if (!handle) {
        window->showFullScreen();
        return;
    }
    if (!m_placement.hasSavedStyle())
        m_placement.save(nativeFrameGeometry(window), os.windowStyle(handle));
    os.setWindowStyle(handle, WindowedPlacement::fullscreenStyle(m_placement.savedStyle()));
    platform::ScreenRect monitor;
    if (os.nearestMonitorRect(handle, monitor))
        os.placeWindow(handle, monitor, platform::ZOrder::Topmost);
    os.bringToForeground(handle);
}

void FullscreenEnforcer::restoreWindowed()
{
    QWidget* window = m_window;
    if (!window)
        return;
    platform::Platform& os = platform::current();
    if (!os.capabilities().windowControl) {
        restoreWindowedWithQt(window);
        return;
    }
    const platform::WindowHandle handle = nativeHandle(window);
    if (!handle || !m_placement.hasSavedStyle()) {
        window->showNormal();
        return;
    }
    os.setWindowStyle(handle, m_placement.savedStyle());
    const QRect target = m_placement.restoreGeometry();
    os.placeWindow(handle, platform::ScreenRect{target.x(), target.y(), target.width(), target.height()},
                   platform::ZOrder::NotTopmost);
    m_placement.forgetStyle();
}

void FullscreenEnforcer::enterFullscreenWithQt(QWidget* window)
{
    if (!m_placement.hasSavedStyle())
        m_placement.save(window->geometry(), static_cast<std::uint64_t>(window->windowFlags().toInt()));
    const Qt::WindowFlags saved = Qt::WindowFlags::fromInt(static_cast<int>(m_placement.savedStyle()));
    const Qt::WindowFlags wanted = saved | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    // Changing the flags hides the window (and so drops a keyboard grab held on
    // it): only when they really change, not on every repeated request.
    if (window->windowFlags() != wanted)
        window->setWindowFlags(wanted);
    QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Without a window manager nothing acts on the full-screen state, so the
    // geometry is set as well.
    if (screen)
        window->setGeometry(screen->geometry());
    window->showFullScreen();
    window->raise();
    window->activateWindow();
}

void FullscreenEnforcer::restoreWindowedWithQt(QWidget* window)
{
    if (!m_placement.hasSavedStyle()) {
        window->showNormal();
        return;
    }
    const Qt::WindowFlags saved = Qt::WindowFlags::fromInt(static_cast<int>(m_placement.savedStyle()));
    if (window->windowFlags() != saved)
        window->setWindowFlags(saved);
    window->showNormal();
    window->setGeometry(m_placement.restoreGeometry());
    m_placement.forgetStyle();
}

void FullscreenEnforcer::enableLockdown()
{
    if (m_lockdownActive)
        return;
    m_lockdownActive = true;
    JsonLogger::info(kComponent, QStringLiteral("lockdownMode"),
                     QJsonObject{{QStringLiteral("mode"), QStringLiteral("VELTRA_LOCKDOWN=strict")}});
    if (m_hook || m_keyFilterInstalled)
        return;
    s_hookOwner = this;
    platform::Platform& os = platform::current();
    if (os.capabilities().keyboardHook) {
        // A failed installation leaves the handle at 0, silently.
        m_hook = os.installKeyboardHook(&FullscreenEnforcer::onKeyboardHook);
        return;
    }
    installKeyFilter();
}

void FullscreenEnforcer::disableLockdown()
{
    if (!m_lockdownActive)
        return;
    m_lockdownActive = false;
    if (m_hook) {
        platform::current().removeKeyboardHook(m_hook);
        m_hook = 0;
    }
    if (m_keyFilterInstalled)
        removeKeyFilter();
    // Also when the installation had failed: the owner must never outlive its enforcer.
    if (s_hookOwner == this)
        s_hookOwner = nullptr;
}

bool FullscreenEnforcer::onKeyboardHook(const platform::KeyboardHookEvent& key)
{
    FullscreenEnforcer* owner = s_hookOwner;
    if (!owner || !owner->m_lockdownActive)
        return false;
    const LockdownKeyTable::Verdict verdict = LockdownKeyTable::classify(key);
    switch (verdict.action) {
    case LockdownKeyTable::Action::Pass:
        return false;
    case LockdownKeyTable::Action::ExitAttempt:
        emit owner->exitAttempted(verdict.method);
        return true;
    case LockdownKeyTable::Action::ScreenshotAttempt:
        emit owner->screenshotAttempt(verdict.method);
        return true;
    }
    return false;
}

void FullscreenEnforcer::installKeyFilter()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
    m_keyFilterInstalled = true;
    m_grabState.reset();
    m_grabFailures = 0;
    if (!platform::current().capabilities().keyboardGrab) {
        // Only this application's own windows are covered then; say so.
        JsonLogger::warn(kComponent, QStringLiteral("keyboardGrabUnavailable"),
                         QJsonObject{{QStringLiteral("platform"), QGuiApplication::platformName()}});
        return;
    }
    refreshKeyboardGrab();
    m_grabKeeper->start();
}

void FullscreenEnforcer::removeKeyFilter()
{
    m_grabKeeper->stop();
    if (m_grabState)
        platform::current().releaseKeyboard();
    m_grabState.reset();
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
    m_keyFilterInstalled = false;
}

void FullscreenEnforcer::refreshKeyboardGrab()
{
    if (!m_keyFilterInstalled || !m_window)
        return;
    const platform::KeyboardGrabResult result = platform::current().grabKeyboard(grabTarget(m_window->window()));
    // Another client's grab (the window manager's, for a moment) or a window
    // being re-created fails one try; the next refresh takes the keyboard.
    // Only a failure that lasts is recorded, once.
    const bool failed =
        result == platform::KeyboardGrabResult::AlreadyGrabbed || result == platform::KeyboardGrabResult::Failed;
    m_grabFailures = failed ? m_grabFailures + 1 : 0;
    if (failed && m_grabFailures < kGrabFailuresBeforeRecord)
        return;
    if (m_grabState == result)
        return;
    m_grabState = result;
    QJsonObject data{{QStringLiteral("state"), grabResultName(result)}};
    if (failed)
        data.insert(QStringLiteral("tries"), m_grabFailures);
    switch (result) {
    case platform::KeyboardGrabResult::Grabbed:
        JsonLogger::info(kComponent, QStringLiteral("keyboardGrabbed"), data);
        break;
    case platform::KeyboardGrabResult::NotViewable:
        // The window is not mapped yet (or is being re-created); the next refresh takes it.
        JsonLogger::debug(kComponent, QStringLiteral("keyboardGrabPending"), data);
        break;
    case platform::KeyboardGrabResult::Unavailable:
        JsonLogger::warn(kComponent, QStringLiteral("keyboardGrabUnavailable"), data);
        break;
    case platform::KeyboardGrabResult::AlreadyGrabbed:
    case platform::KeyboardGrabResult::Failed:
        JsonLogger::warn(kComponent, QStringLiteral("keyboardGrabFailed"), data);
        break;
    }
}

bool FullscreenEnforcer::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // The window (re-)mapped or activated: the grab is taken now rather than
    // at the next refresh, which leaves no gap for keys to reach other clients.
    if ((type == QEvent::Expose || type == QEvent::WindowActivate) && m_grabKeeper->isActive() && m_window &&
        (watched == m_window->window() || watched == m_window->window()->windowHandle()))
        refreshKeyboardGrab();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    const auto key = LockdownKeyTable::fromQtKey(keyEvent->key(), keyEvent->modifiers());
    if (!key)
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Claim listed keys before any shortcut can act on them; the key press
        // that follows is then swallowed and reported like every other one.
        const FullscreenEnforcer* owner = s_hookOwner;
        if (owner && owner->m_lockdownActive &&
            LockdownKeyTable::classify(*key).action != LockdownKeyTable::Action::Pass) {
            event->accept();
            return true;
        }
        return false;
    }
    // The first receiver to see the event decides: a swallowed key goes no further
    // (not even to the parent widgets), so each transition is reported once, as the
    // system hook would report it.
    if (!onKeyboardHook(*key))
        return false;
    event->accept();
    return true;
}

bool applyCaptureGuard(QWidget* window)
{
    platform::Platform& os = platform::current();
    if (!os.capabilities().displayAffinity) {
        g_captureGuardDetail = unsupportedGuardText();
        return false;
    }
    const platform::WindowHandle handle = nativeHandle(window);
    const CaptureGuardPolicy::Outcome outcome = CaptureGuardPolicy::apply(handle != 0, affinitySetter(handle));
    g_captureGuardDetail = outcome.detail;
    return outcome.ok;
}

bool removeCaptureGuard(QWidget* window)
{
    platform::Platform& os = platform::current();
    if (!os.capabilities().displayAffinity) {
        g_captureGuardDetail = unsupportedGuardText();
        return false;
    }
    const platform::WindowHandle handle = nativeHandle(window);
    const CaptureGuardPolicy::Outcome outcome =
        CaptureGuardPolicy::setAffinity(handle != 0, platform::kAffinityNone, affinitySetter(handle));
    g_captureGuardDetail = outcome.detail;
    return outcome.ok;
}

QString captureGuardDetail()
{
    return g_captureGuardDetail;
}

bool captureGuardSupported()
{
    return platform::current().capabilities().displayAffinity;
}

CaptureGuardSuspension::CaptureGuardSuspension(QWidget* window) : m_window(window)
{
    platform::Platform& os = platform::current();
    const platform::WindowHandle handle = nativeHandle(window);
    std::uint32_t affinity = platform::kAffinityNone;
    if (handle && os.capabilities().displayAffinity && os.displayAffinity(handle, affinity) &&
        affinity != platform::kAffinityNone) {
        m_lifted = true;
        removeCaptureGuard(window);
    }
}

CaptureGuardSuspension::~CaptureGuardSuspension()
{
    if (m_lifted && m_window)
        applyCaptureGuard(m_window);
}
