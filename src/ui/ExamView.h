#pragma once

#include "exam/SystemMonitor.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class ExamController;
class HumanValidationPage;
class NetworkManager;
class QAbstractButton;
class QButtonGroup;
class QFrame;
class QGridLayout;
class QLabel;
class QMediaPlayer;
class QAudioOutput;
class QBuffer;
class QNetworkReply;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
class QVideoWidget;
class SupervisorNotice;

// What tests replace in the exam view: the controller (a driven clock, a
// fixture webcam) and the presence page (frames from image files). A shipped
// build always takes the defaults; nothing in its configuration reaches these.
struct ExamViewSeams {
    std::function<ExamController*(QObject* parent)> makeController;
    std::function<HumanValidationPage*(QWidget* parent)> makePresencePage;
};

// The screen on which an exam is prepared, taken and closed: presence check,
// preparation checks, one question at a time with its media and the
// countdown, the review and the end page. It owns the exam controller and is
// its only user interface; the main window keeps one for the whole process.
class ExamView : public QWidget {
    Q_OBJECT
public:
    explicit ExamView(QWidget* parent = nullptr);
    explicit ExamView(const ExamViewSeams& seams, QWidget* parent = nullptr);
    ~ExamView() override;

    void setNetworkManager(NetworkManager* networkManager);
    void setExamTitle(const QString& title);
    void startExam(const QString& qcmId);
    void prepareExam(const QString& qcmId);

    void displayQuestions(const QJsonArray& questions);
    void displayQuestion(int index);
    void displayMedia(const QJsonObject& question);
    void showChecks(const QList<SecurityCheck>& checks);
    void showReview();
    void showDone();

    // Largest image or sound/video file a question may bring; larger ones show
    // the "unavailable" placeholder instead of filling the memory.
    static constexpr qint64 kMaxImageBytes = 5 * 1024 * 1024;
    static constexpr qint64 kMaxPlayableBytes = 32 * 1024 * 1024;
    // "danger" up to 299 s, "warning" up to 599 s, else none.
    static QString timerTone(int remainingSeconds);
    static QString timerText(int remainingSeconds);
    // What a screen reader is told when the tone changes; empty outside the thresholds.
    static QString timerAnnouncement(int remainingSeconds);
    // Whether a stored answer value counts as answered (multiple: a non-empty mask).
    static bool isAnswered(int value, bool multiple);

    // For tests and the main window.
    ExamController* controller() const { return m_controller; }
    HumanValidationPage* presencePage() const { return m_presencePage; }
    QStackedWidget* mainStack() const { return m_mainStack; }
    QWidget* preparationPage() const { return m_preparationPage; }
    QWidget* examPage() const { return m_examPage; }
    QWidget* endPage() const { return m_endPage; }
    QStackedWidget* innerStack() const { return m_innerStack; }
    QScrollArea* questionScrollArea() const { return m_questionScroll; }
    QScrollArea* reviewScrollArea() const { return m_reviewScroll; }
    QVBoxLayout* checksLayout() const { return m_checksLayout; }
    QPushButton* startButton() const { return m_startButton; }
    QPushButton* recheckButton() const { return m_recheckButton; }
    QPushButton* backButton() const { return m_backButton; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* questionNumberLabel() const { return m_questionNumberLabel; }
    QLabel* questionTextLabel() const { return m_questionTextLabel; }
    QLabel* answerCaptionLabel() const { return m_answerCaptionLabel; }
    QWidget* optionsContainer() const { return m_optionsContainer; }
    QList<QAbstractButton*> optionButtons() const { return m_optionButtons; }
    QFrame* mediaFrame() const { return m_mediaFrame; }
    QLabel* imageLabel() const { return m_imageLabel; }
    QVideoWidget* videoWidget() const { return m_videoWidget; }
    QPushButton* playButton() const { return m_playButton; }
    QMediaPlayer* mediaPlayer() const { return m_mediaPlayer; }
    QNetworkReply* pendingMediaReply() const { return m_pendingMediaReply; }
    QPushButton* previousButton() const { return m_previousButton; }
    QPushButton* nextButton() const { return m_nextButton; }
    QPushButton* reviewButton() const { return m_reviewButton; }
    QPushButton* finishButton() const { return m_finishButton; }
    QPushButton* backToQuestionsButton() const { return m_backToQuestionsButton; }
    QFrame* footer() const { return m_footer; }
    QProgressBar* headerProgress() const { return m_headerProgress; }
    QLabel* timerLabel() const { return m_timerLabel; }
    QLabel* photoNotice() const { return m_photoNotice; }
    QLabel* reviewHeading() const { return m_reviewHeading; }
    QLabel* reviewSummary() const { return m_reviewSummary; }
    QFrame* reviewCallout() const { return m_reviewCallout; }
    QLabel* reviewCalloutLabel() const { return m_reviewCalloutLabel; }
    QGridLayout* tilesGrid() const { return m_tilesGrid; }
    int reviewOrigin() const { return m_reviewOrigin; }
    QLabel* endTitle() const { return m_endTitle; }
    QLabel* endText() const { return m_endText; }
    QLabel* countdownLabel() const { return m_countdownLabel; }
    QTimer* countdownTimer() const { return m_countdownTimer; }
    QPushButton* closeButton() const { return m_closeButton; }
    SupervisorNotice* supervisorNotice() const { return m_supervisorNotice; }
    QJsonArray questions() const { return m_questions; }
    QList<int> answers() const { return m_answers; }
    int timeLimit() const { return m_timeLimit; }
    bool isDisclaimerAccepted() const { return m_disclaimerAccepted; }
    bool isHumanValidated() const { return m_humanValidated; }
    bool isRechallengeActive() const { return m_rechallengeActive; }

signals:
    void examFinished();
    void fullscreenModeRequested(bool enable);
    void examCancelled();

public slots:
    void onStartExamClicked();
    void onRefreshChecksClicked();
    void onNextQuestionClicked();
    void onPreviousQuestionClicked();
    void onFinishExamClicked();
    void onOptionSelected(int optionIndex);
    void updateTimerDisplay(int remainingSeconds);
    void onTimeExpired();
    void onInfractionWarning(int count, int remaining);
    void onExamTerminatedForInfractions(int count, const QString& lastReason);
    void onPhotoTaken(const QImage& photo);
    void onBackClicked();
    void onTimeLimitChanged(int seconds);
    void onExamEndedBySupervisor(const QString& supervisor);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildPreparationPage();
    void buildExamPage();
    void buildReviewPage();
    void buildEndPage();
    void connectController();

    // Presence check and start.
    void onPresencePassed();
    void onPresenceFailed();
    void onRechallengeRequired();
    void onExamStartPending();
    void onExamStartFailed(const QString& error);
    void onExamStarted();
    void stopRecheck();

    // Questions.
    void onMultipleToggled(int question, int option, bool checked);
    void showStoredAnswer(int question);
    void onMediaReplyFinished(QNetworkReply* reply);
    void onPlayClicked();
    void stopMedia();
    void showMediaUnavailable(const QString& reason);
    void hidePhotoNotice();

    // Review and end.
    void buildReview();
    void returnToQuestions(int index);
    int answeredCount() const;
    void onAnswersSubmitted(bool success, const QString& message);
    static QString sentText();
    QString endedText() const;
    // The end page once the answers are safe (delivered or queued); while the
    // reply is on its way the end page waits for it.
    void showDoneWhenSafe();
    void onCountdownTick();
    void leaveEndPage();
    // Runs a confirmation dialog of the view modally: 1 confirmed, 0 declined,
    // -1 closed without its buttons.
    int runDialog(const QString& title, const QString& message, int variant, const QString& confirm,
                  const QString& cancel, bool singleButton);

    ExamController* m_controller = nullptr;
    QWidget* m_preparationPage = nullptr;
    QLabel* m_preparationTitle = nullptr;
    QLabel* m_preparationSubtitle = nullptr;
    QVBoxLayout* m_checksLayout = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_recheckButton = nullptr;
    QPushButton* m_backButton = nullptr;
    QWidget* m_examPage = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_questionNumberLabel = nullptr;
    QLabel* m_questionTextLabel = nullptr;
    QWidget* m_optionsContainer = nullptr;
    QLabel* m_answerCaptionLabel = nullptr;
    QButtonGroup* m_buttonGroup = nullptr;
    QVBoxLayout* m_optionsLayout = nullptr;
    QFrame* m_mediaFrame = nullptr;
    QVBoxLayout* m_mediaLayout = nullptr;
    QLabel* m_imageLabel = nullptr;
    QVideoWidget* m_videoWidget = nullptr;
    QPushButton* m_playButton = nullptr;
    QMediaPlayer* m_mediaPlayer = nullptr;
    QAudioOutput* m_audioOutput = nullptr;
    // Media come through the exam API's client: its origin, TLS and pin rules.
    QPointer<NetworkManager> m_networkManager;
    QPointer<QNetworkReply> m_pendingMediaReply;
    QBuffer* m_mediaBuffer = nullptr;
    QString m_pendingMediaType;
    // Address of the media on screen or loading; empty when none.
    QString m_mediaUrl;
    QList<QAbstractButton*> m_optionButtons;
    QList<bool> m_multipleFlags;
    QPushButton* m_previousButton = nullptr;
    QPushButton* m_nextButton = nullptr;
    QPushButton* m_finishButton = nullptr;
    QProgressBar* m_headerProgress = nullptr;
    QPushButton* m_reviewButton = nullptr;
    QFrame* m_footer = nullptr;
    QStackedWidget* m_innerStack = nullptr;
    QScrollArea* m_questionScroll = nullptr;
    QScrollArea* m_reviewScroll = nullptr;
    QLabel* m_reviewHeading = nullptr;
    QLabel* m_reviewSummary = nullptr;
    QFrame* m_reviewCallout = nullptr;
    QLabel* m_reviewCalloutLabel = nullptr;
    QGridLayout* m_tilesGrid = nullptr;
    QPushButton* m_backToQuestionsButton = nullptr;
    QLabel* m_reviewHint = nullptr;
    int m_reviewOrigin = 0;
    QLabel* m_timerLabel = nullptr;
    int m_timeLimit = 0;
    QLabel* m_photoNotice = nullptr;
    QTimer* m_photoNoticeTimer = nullptr;
    QWidget* m_endPage = nullptr;
    QLabel* m_endTitle = nullptr;
    QLabel* m_endText = nullptr;
    QLabel* m_countdownLabel = nullptr;
    QTimer* m_countdownTimer = nullptr;
    int m_countdown = 10;
    QPushButton* m_closeButton = nullptr;
    SupervisorNotice* m_supervisorNotice = nullptr;
    // Who ended this attempt, when a supervisor did: the end page says so.
    QString m_endedBy;
    QString m_endedAt;
    QStackedWidget* m_mainStack = nullptr;
    QJsonArray m_questions;
    QList<int> m_answers;
    bool m_disclaimerAccepted = false;
    bool m_humanValidated = false;
    HumanValidationPage* m_presencePage = nullptr;
    bool m_rechallengeActive = false;

    // examFinished goes out once per attempt.
    bool m_finishedEmitted = false;
    int m_openDialogs = 0;
    bool m_donePending = false; // the end page is due once no dialog is open
    // The presence check of this exam is running (not a re-check).
    bool m_firstCheckRunning = false;
};
