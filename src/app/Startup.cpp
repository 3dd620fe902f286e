/*
 * Starts the client: builds the QApplication, names it, parses the command line, then runs a fixed
 * start-up sequence before showing the main window. That sequence initialises the logger, hashes
 * the executable, hardens the library search path, runs the library checks, registers
 * attemptSummary as the exam controller's integrity source, applies the theme, and checks the
 * launch guard. ThemeFollower keeps the theme in step with the system colour scheme, through a
 * style-hints signal on Qt 6.5 and later or an application-wide event filter before that. The
 * launch guard lower-cases the parent process name, strips ".exe", and compares it with a fixed
 * list of shells and terminals.
 */
#include "app/Startup.h"

#include "app/Integrity.h"
#include "core/AppInfo.h"
#include "core/JsonLogger.h"
#include "exam/ExamController.h"
#include "platform/Platform.h"
#include "ui/AppWindow.h"
#include "ui/kit/AccessibleText.h"
#include "ui/kit/UiStyleManager.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QMessageBox>
#include <QOperatingSystemVersion>
#include <QSettings>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <memory>

namespace veltra::app {

QString themeForScheme(ColorScheme scheme)
{
    // Unknown falls through to "light", the same as Light.
    return scheme == ColorScheme::Dark ? QStringLiteral("dark") : QStringLiteral("light");
}

ColorScheme systemColorScheme()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // Qt's own Unknown value, and any value not listed here, map to ColorScheme::Unknown.
    switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark:
        return ColorScheme::Dark;
    case Qt::ColorScheme::Light:
        return ColorScheme::Light;
    default:
        return ColorScheme::Unknown;
    }
#else
    if (QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows) {
        // The value Qt itself reads from 6.5 on.
        const QSettings personalize(
            QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
            QSettings::NativeFormat);
        const QVariant light = personalize.value(QStringLiteral("AppsUseLightTheme"));
        // Without the registry value, nothing is known about the scheme, so Unknown rather than
        // guessing light.
        if (!light.isValid())
            return ColorScheme::Unknown;
        // A stored 0 means apps use the dark theme; any other integer means light.
        return light.toInt() == 0 ? ColorScheme::Dark : ColorScheme::Light;
    }
    // GTK desktops name a dark variant with a ":dark" suffix.
    const QString gtkTheme = qEnvironmentVariable("GTK_THEME");
    // Example: "Adwaita:dark" gives Dark, "Adwaita" gives Light, and an unset variable gives
    // Unknown.
    if (gtkTheme.endsWith(QStringLiteral(":dark"), Qt::CaseInsensitive))
        return ColorScheme::Dark;
    if (!gtkTheme.isEmpty())
        return ColorScheme::Light;
    return ColorScheme::Unknown;
#endif
}

// Parented to the application, so it is destroyed with it. The constructor only wires change
// notifications: the first apply is called by launch.
ThemeFollower::ThemeFollower(QObject* application) : QObject(application)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, &ThemeFollower::apply);
#else
    // Before 6.5, Qt delivers a change of the system theme as ThemeChange to
    // each top-level window, not to the application: an application-wide
    // filter sees them all.
    application->installEventFilter(this);
#endif
}

void ThemeFollower::apply()
{
    // Re-reads the scheme at each call instead of using a value passed in, so the signal path and
    // the event path behave the same.
    UiStyleManager::instance().applyTheme(themeForScheme(systemColorScheme()));
}

bool ThemeFollower::eventFilter(QObject* watched, QEvent* event)
{
    // Only ThemeChange events sent to the application or to window objects count. Returning false
    // in every case lets each event still reach its own target.
    if (event->type() != QEvent::ThemeChange || !(watched == parent() || watched->isWindowType()))
        return false;
    // One system change reaches every window: apply once, after they all had it.
    if (!m_applyPending) {
        // Coalesces the changes: if three windows receive ThemeChange in one pass, only the first
        // queues a zero-delay timer, and apply runs once when control returns to the event loop.
        m_applyPending = true;
        QTimer::singleShot(0, this, [this]() {
            m_applyPending = false;
            apply();
        });
    }
    return false;
}

bool launchGuardRefuses(const LaunchContext& context)
{
    // With the guard off, any parent name is allowed, including a shell.
    if (!context.guardEnabled)
        return false;
    std::string name = context.parentProcessName;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const std::string exe = ".exe";
    // The strict ">" leaves a bare ".exe" untouched. Example: "PowerShell.EXE" becomes
    // "powershell", which is in the list. Matches are exact, so "bash5" is not refused.
    if (name.size() > exe.size() && name.compare(name.size() - exe.size(), exe.size(), exe) == 0)
        name.erase(name.size() - exe.size());
    static const char* const shells[] = {"cmd",     "powershell", "pwsh",  "windowsterminal",
                                         "wt",      "conhost",    "bash",  "sh",
                                         "zsh",     "fish",       "dash",  "ksh",
                                         "tcsh",    "csh",        "xterm", "gnome-terminal-server",
                                         "konsole", "alacritty",  "kitty", "mintty"};
    return std::any_of(std::begin(shells), std::end(shells), [&](const char* shell) { return name == shell; });
}

LaunchContext currentLaunchContext()
{
    LaunchContext context;
#ifdef VELTRA_LAUNCH_GUARD_ENABLED
    context.guardEnabled = true;
#endif
    if (!context.guardEnabled)
        return context;
    const auto processes = platform::current().processSnapshot();
    const auto self = std::find_if(processes.begin(), processes.end(), [](const platform::ProcessEntry& e) {
        return e.pid == static_cast<std::uint32_t>(QCoreApplication::applicationPid());
    });
    // If this process is missing from the snapshot, the parent name stays empty, and the guard,
    // which matches only listed names, then allows the launch.
    if (self == processes.end())
        return context;
    const auto parent = std::find_if(processes.begin(), processes.end(),
                                     [&](const platform::ProcessEntry& e) { return e.pid == self->parentPid; });
    // The parent may already have exited, which also leaves the name empty.
    if (parent != processes.end())
        context.parentProcessName = parent->name;
    return context;
}

void addCommandLineOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QCoreApplication::translate("Startup", "Client d'examen sécurisé Veltra."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(
        kAdminOption, QCoreApplication::translate("Startup", "Affiche la vue de supervision après la connexion "
                                                             "d'un compte superviseur, à la place du tableau de "
                                                             "bord.")));
}

int run(int argc, char** argv)
{
    // The application object must exist before names are set and options are parsed, and it lives
    // in this frame, so it outlives all of launch. Qt's process() exits the program on --help,
    // --version or an unknown option.
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kAppName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganisationName));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app/icon.ico")));

    QCommandLineParser parser;
    addCommandLineOptions(parser);
    parser.process(application);
    AppWindowOptions windowOptions;
    windowOptions.showAdminView = parser.isSet(kAdminOption);
    return launch(currentLaunchContext(), windowOptions);
}

int launch(const LaunchContext& launchContext)
{
    // Uses default window options, so the admin view is off.
    return launch(launchContext, AppWindowOptions());
}

int launch(const LaunchContext& launchContext, const AppWindowOptions& windowOptions)
{
    const QString appDir = QCoreApplication::applicationDirPath();

    // The logger is initialised first, so the integrity checks below leave their records in the
    // log.
    JsonLogger::init(LoggerConfig());

    integrity::checkExecutable();

    platform::current().hardenLibrarySearchPath(QDir::toNativeSeparators(appDir).toStdString());

    integrity::runLibraryChecks(appDir);
    // Registers a function, not a result: each summary is built when the exam controller asks for
    // it, with library findings as they stand then.
    ExamController::setIntegritySource(&integrity::attemptSummary);

    // Owned by qApp. apply is called here for the initial theme, because the follower reacts only
    // to later changes.
    auto* follower = new ThemeFollower(qApp);
    follower->apply();
    accessibletext::installDialogStates();

    // The guard runs after the theme is applied, so the refusal box uses it.
    if (launchGuardRefuses(launchContext)) {
        JsonLogger::security(QStringLiteral("terminal_launch_blocked"));
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Veltra"),
                        QCoreApplication::translate("Startup",
                                                    "Cette application doit être lancée depuis son icône, et non "
                                                    "depuis un terminal."),
                        QMessageBox::Ok);
        box.exec();
        // Returns before the event loop, so no main window is ever created.
        return 1;
    }

    auto window = std::make_unique<AppWindow>(windowOptions);
    const int code = QApplication::exec();
    // The window is destroyed explicitly while the QApplication in run is still alive.
    window.reset();
    return code;
}

} // namespace veltra::app
