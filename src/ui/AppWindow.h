#pragma once

#include "net/NetworkManager.h"
#include "ui/ExamView.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <functional>

class AdminView;
class ConfigManager;
class ExamController;
class ExamResultsView;
class HistoryView;
class FlowLayout;
class FullscreenEnforcer;
class QAction;
class QFrame;
class QImage;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QPixmap;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QUrl;

// What a test controls in the window; the defaults are the product's.
struct AppWindowOptions {
    QString configPath = QStringLiteral("config.ini");
    // Off: the window stays hidden and idle until a test drives it.
    bool runVersionGate = true;
    int versionGateTimeoutMs = 8000;
    int loadingTimeoutMs = 12000;
    // Hosts avatars may come from; empty means the deployment's list.
    QStringList avatarHosts;
    // Ends the program; empty means QCoreApplication::quit.
    std::function<void()> quit;
    // After a supervisor's sign-in the admin view replaces the dashboard.
    bool showAdminView = false;
    // The exam view's controller and presence page; empty means the product's
    // (the real webcam). Tests give fixture sources here.
    ExamViewSeams examViewSeams;
};

// The client's only main window. It starts hidden, runs the version gate and
// the login loop, then shows the dashboard and switches between the screens of
// an exam. It owns the configuration and the one exam API client.
class AppWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit AppWindow(QWidget* parent = nullptr);
    explicit AppWindow(const AppWindowOptions& options, QWidget* parent = nullptr);
    ~AppWindow() override;

    NetworkManager* networkManager() const { return m_networkManager; }
    ConfigManager* configManager() const { return m_configManager; }
    QAction* reloadAction() const { return m_reloadAction; }
    QStackedWidget* stack() const { return m_stack; }
    QWidget* dashboardPage() const { return m_dashboardPage; }
    FlowLayout* cardsLayout() const { return m_cardsLayout; }
    QLabel* nameLabel() const { return m_nameLabel; }
    QLabel* avatarLabel() const { return m_avatarLabel; }
    QLabel* emailLabel() const { return m_emailLabel; }
    QLabel* countPill() const { return m_countPill; }
    QLabel* loadingLabel() const { return m_loadingLabel; }
    QTimer* loadingTimer() const { return m_loadingTimer; }
    AdminView* adminView() const;
    FullscreenEnforcer* fullscreenEnforcer() const { return m_fullscreenEnforcer; }
    QString email() const { return m_email; }
    QString userName() const { return m_userName; }
    QJsonArray completedQcms() const { return m_completedQcms; }
    int escapeCount() const { return m_escapeCount; }
    bool isFullscreenActive() const { return m_fullscreenActive; }

    // The part of the address before its first "@", or the whole address when
    // that part is empty.
    static QString userNameFromEmail(const QString& email);
    // The centred square of the image, scaled to side device pixels and cut to
    // a circle.
    static QPixmap circularAvatar(const QImage& image, int side, qreal devicePixelRatio);

    ExamView* examView() const { return m_examView; }
    ExamResultsView* resultsView() const { return m_resultsView; }
    HistoryView* historyView() const { return m_historyView; }
    // The controller whose attempt the window watches: the exam view's, or one
    // a test drives without the views (the window is then never signed in).
    void setExamControllerForTesting(ExamController* controller);

    void onAppVersionChecked(NetworkManager::VersionVerdict verdict, const QString& message,
                             const QString& downloadUrl);
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void onLoginSuccess(const QString& token);
    void onLoginError(const QString& error);
    void onAssignedQcmsReady(const QJsonArray& qcms);
    void onQcmDataReady(const QJsonObject& data);
    void onUserInfoReady(const QJsonObject& userInfo);
    void onStartQcm(const QString& qcmId, const QString& title);
    void onLogout();
    void onExamFinished();
    void onBackToDashboard();
    void onFullscreenModeRequested(bool enable);
    void onShowHistory();
    void onExamCancelled();
    void onAssignedQcmsFailed(const QString& error);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void startVersionGate();
    void showLoginDialog();
    void buildScreens();
    void buildMenus();
    void onReloadConfigRequested();
    void showAbout();
    void quitApplication();

    // Dashboard page.
    void buildDashboardPage();
    void refreshAssignedQcms();
    void startLoading(const QString& text);
    void clearCards();
    // Puts the keyboard on the dashboard: the first exam to start, else the history button.
    void focusDashboard();
    void populateCards(const QJsonArray& available);
    void showLoadError(const QString& message);
    QFrame* makeStateCard(const QString& title, const QString& message, const QString& buttonText);
    void loadAvatar();
    void onAvatarReplyFinished(QNetworkReply* reply);

    // Admin view, when the window was asked for it.
    void onUserRoleKnown(const QJsonObject& userInfo);

    // The exam view's controller, and whether it runs an attempt now.
    ExamController* examController() const;
    bool examInProgress() const;

    AppWindowOptions m_options;
    bool m_versionGateSettled = false;
    NetworkManager* m_networkManager = nullptr;
    ConfigManager* m_configManager = nullptr;
    QString m_email;
    QString m_userName;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_dashboardPage = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_dashboardContent = nullptr;
    FlowLayout* m_cardsLayout = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_avatarLabel = nullptr;
    QLabel* m_emailLabel = nullptr;
    QLabel* m_countPill = nullptr;
    QLabel* m_loadingLabel = nullptr;
    QString m_lastLoginError;
    QString m_avatarUrl;
    QNetworkAccessManager* m_avatarNetwork = nullptr;
    // Built with the dashboard at the first sign-in; null before.
    ExamView* m_examView = nullptr;
    ExamResultsView* m_resultsView = nullptr;
    HistoryView* m_historyView = nullptr;
    QPointer<ExamController> m_examController;
    QJsonArray m_completedQcms;
    // The completed exams as the full answer describes them (dates, time
    // spent, attempts); the cards of the same answer carry less.
    QJsonArray m_completedDetails;
    int m_escapeCount = 0;
    bool m_fullscreenActive = false;
    FullscreenEnforcer* m_fullscreenEnforcer = nullptr;
    QAction* m_reloadAction = nullptr;
    QTimer* m_loadingTimer = nullptr;
    QTimer* m_versionGateTimer = nullptr;
    QPointer<AdminView> m_adminView;
    bool m_adminViewRefused = false;
};
