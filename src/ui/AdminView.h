#pragma once

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class ConfirmDialog;
class NetworkManager;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTimer;
class QVBoxLayout;

// One running exam as the supervisor sees it.
struct ActiveExam {
    struct Photo {
        QString id; // the server's id; empty for a photo handed over without one
        QImage image;
        QDateTime takenAt; // the server's time of the photo; invalid when unknown
    };

    static constexpr int kMaxPhotos = 10;

    QString id;
    QString status; // "active", or "ended" once a supervisor ended it
    QString endedBy;
    QString studentName;
    QString studentEmail;
    QString examTitle;
    QDateTime startTime;
    int timeLimit = 0;     // minutes
    int remainingTime = 0; // seconds, never negative
    bool securityEnabled = false;
    QStringList securityIssues;
    QList<Photo> photos; // newest first

    bool isEnded() const { return status == QLatin1String("ended"); }

    static ActiveExam fromJson(const QJsonObject& object);
};

// A supervisor's screen: the exams in progress (refreshed every 30 s), the
// details of the selected one with its security status and latest webcam
// photos, its actions (message, forced end) and the exam configuration.
class AdminView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshIntervalMs = 30000;

    explicit AdminView(NetworkManager* networkManager, QWidget* parent = nullptr);

    // "%1:%2", minutes and seconds of a duration, two digits each; never negative.
    static QString formatRemaining(int seconds);
    // Elapsed share of the time limit, 0 to 100; -1 when there is no limit.
    static int progressPercent(int remainingSeconds, int timeLimitMinutes);

    // The configuration as the widgets describe it.
    QJsonObject configObject() const;
    // Sets the widgets from a stored configuration; members of the wrong type are ignored.
    void applyConfig(const QJsonObject& config);

    const QHash<QString, ActiveExam>& activeExams() const { return m_activeExams; }
    QString selectedExamId() const { return m_selectedExamId; }
    QTimer* refreshTimer() const { return m_refreshTimer; }
    QTabWidget* tabs() const { return m_tabWidget; }
    QTableWidget* examsTable() const { return m_examsTable; }
    QPushButton* refreshButton() const { return m_refreshButton; }
    QPushButton* logoutButton() const { return m_logoutButton; }
    QLabel* examTitleLabel() const { return m_examTitleLabel; }
    QLabel* studentLabel() const { return m_studentLabel; }
    QLabel* timeLabel() const { return m_timeLabel; }
    QProgressBar* timeProgress() const { return m_timeProgress; }
    QGroupBox* securityStatusGroup() const { return m_securityGroup; }
    QLabel* photoLabel() const { return m_photoLabel; }
    QComboBox* photoSelector() const { return m_photoSelector; }
    // The French notice of a failed refresh; hidden while the list is fresh.
    QLabel* refreshBanner() const { return m_refreshBanner; }
    QDateTime lastRefresh() const { return m_lastRefresh; }
    // What the details tab says of each message sent to the selected exam.
    QLabel* messagesLabel() const { return m_messagesLabel; }
    QPushButton* messageButton() const { return m_messageButton; }
    QPushButton* forceFinishButton() const { return m_forceFinishButton; }
    QPushButton* saveButton() const { return m_saveButton; }
    QCheckBox* checkProcessesBox() const { return m_checkProcessesBox; }
    QCheckBox* forceFullscreenBox() const { return m_forceFullscreenBox; }
    QCheckBox* useHooksBox() const { return m_useHooksBox; }
    QCheckBox* enablePhotosBox() const { return m_enablePhotosBox; }
    QComboBox* photoIntervalSelector() const { return m_photoIntervalSelector; }
    QCheckBox* enableAudioBox() const { return m_enableAudioBox; }
    QCheckBox* enableTimeLimitBox() const { return m_enableTimeLimitBox; }
    QSpinBox* defaultDurationSpin() const { return m_defaultDurationSpin; }

signals:
    // "Déconnexion" was pressed; the main window asks for confirmation.
    void logoutRequested();
    void messageToStudent(const QString& examId, const QString& message);
    void forceFinishExam(const QString& examId);

public slots:
    void refreshExams();
    void showExamDetails(const QString& examId);
    void onRefreshClicked();
    void onExamSelected();
    void onMessageClicked();
    void onForceFinishClicked();
    void onConfigChanged();
    void updateExamsList(const QJsonArray& exams);
    void updateExamDetails(const QJsonObject& details);
    void updateSurveillancePhoto(const QString& examId, const QImage& photo);
    void onExamsRefreshFailed(int httpStatus);

private:
    QWidget* buildActiveExamsTab();
    QWidget* buildDetailsTab();
    QWidget* buildConfigTab();
    void showDetails(const ActiveExam& exam);
    void showIntegrityPolicy(const QJsonObject& policy);
    void clearDetails();
    void clearSecurityLines();
    void fillPhotoSelector(const QList<ActiveExam::Photo>& photos);
    void showPhoto(int index);
    void onPhotoChosen(int index);
    void showMessages(const QJsonArray& messages);
    void insertPhoto(const QString& examId, const QString& photoId, const QImage& photo, const QDateTime& takenAt);
    void showResult(bool success, const QString& title, const QString& successText, const QString& failureText,
                    const std::function<void()>& onConfirmed = {});

    QPointer<NetworkManager> m_networkManager;
    QTimer* m_refreshTimer = nullptr;
    QHash<QString, ActiveExam> m_activeExams;
    // The exam whose details are shown and whose actions the buttons run; it
    // outlives a refresh of the table as long as the exam is still listed.
    QString m_selectedExamId;
    QPointer<ConfirmDialog> m_forceFinishDialog;
    QDateTime m_lastRefresh; // the last list the server gave
    // The photo on screen, by its image: a refresh or a new photo leaves the
    // supervisor on it, unless the newest was on screen (then the newest stays).
    qint64 m_viewedPhoto = 0;
    bool m_followNewest = true;

    QTabWidget* m_tabWidget = nullptr;
    QLabel* m_refreshBanner = nullptr;
    QLabel* m_messagesLabel = nullptr;
    QWidget* m_activeExamsTab = nullptr;
    QTableWidget* m_examsTable = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_logoutButton = nullptr;
    QWidget* m_detailsTab = nullptr;
    QLabel* m_examTitleLabel = nullptr;
    QLabel* m_studentLabel = nullptr;
    QLabel* m_timeLabel = nullptr;
    QProgressBar* m_timeProgress = nullptr;
    QGroupBox* m_securityGroup = nullptr;
    QVBoxLayout* m_securityLayout = nullptr;
    QLabel* m_photoLabel = nullptr;
    QComboBox* m_photoSelector = nullptr;
    QGroupBox* m_actionsGroup = nullptr;
    QPushButton* m_messageButton = nullptr;
    QPushButton* m_forceFinishButton = nullptr;
    QWidget* m_configTab = nullptr;
    QGroupBox* m_securityConfigGroup = nullptr;
    QCheckBox* m_checkProcessesBox = nullptr;
    QCheckBox* m_forceFullscreenBox = nullptr;
    QCheckBox* m_useHooksBox = nullptr;
    QGroupBox* m_surveillanceConfigGroup = nullptr;
    QCheckBox* m_enablePhotosBox = nullptr;
    QComboBox* m_photoIntervalSelector = nullptr;
    QCheckBox* m_enableAudioBox = nullptr;
    QGroupBox* m_timeConfigGroup = nullptr;
    QCheckBox* m_enableTimeLimitBox = nullptr;
    QSpinBox* m_defaultDurationSpin = nullptr;
    QPushButton* m_saveButton = nullptr;
};
