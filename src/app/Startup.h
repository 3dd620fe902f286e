#pragma once

#include <QCommandLineParser>
#include <QObject>
#include <QString>

#include <string>

struct AppWindowOptions;

namespace veltra::app {

enum class ColorScheme { Unknown, Light, Dark };

// "dark" only for a dark scheme: light and "not reported" both get "light".
QString themeForScheme(ColorScheme scheme);

// The scheme the system reports now, from Qt where it knows (6.5+), else from
// the platform's own setting where there is one.
ColorScheme systemColorScheme();

// Applies the theme at start and again whenever the system scheme changes.
// Owned by the application object.
class ThemeFollower : public QObject {
    Q_OBJECT
public:
    explicit ThemeFollower(QObject* application);
    void apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_applyPending = false;
};

struct LaunchContext {
    bool guardEnabled = false;
    std::string parentProcessName;
};

// The launch guard: refuses only when enabled (release builds) and the program
// was started by a shell or a terminal rather than from its icon.
bool launchGuardRefuses(const LaunchContext& context);
LaunchContext currentLaunchContext();

// The client's command-line options: --help, --version and --admin (the
// admin view after a supervisor's sign-in).
void addCommandLineOptions(QCommandLineParser& parser);
inline const QString kAdminOption = QStringLiteral("admin");

// Creates the application object, then launches with this process's context.
int run(int argc, char** argv);

// Everything after the application object exists: logger, integrity checks,
// theme, launch guard, then the main window and the event loop. Returns 1 when
// the guard refuses the launch (no window is ever created).
int launch(const LaunchContext& launchContext);
int launch(const LaunchContext& launchContext, const AppWindowOptions& windowOptions);

} // namespace veltra::app
