#pragma once

#include <QJsonArray>
#include <QString>
#include <QWidget>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTableWidget;
class QVBoxLayout;

// Past attempts in a table with colour-coded percentages. An older screen with
// its own fixed light colours and a purple sidebar: it ignores the dark theme.
class HistoryView : public QWidget {
    Q_OBJECT
public:
    explicit HistoryView(QWidget* parent = nullptr);

    void setUserInfo(const QString& name, const QString& email);
    void updateHistory(const QJsonArray& rows);

    QTableWidget* table() const { return m_historyTable; }
    QLabel* userNameLabel() const { return m_userNameLabel; }
    QLabel* userEmailLabel() const { return m_userEmailLabel; }
    QLabel* attemptsStat() const { return m_attemptsStat; }
    QLabel* averageStat() const { return m_averageStat; }
    QLabel* bestStat() const { return m_bestStat; }
    QPushButton* backButton() const { return m_backButton; }
    QPushButton* examsButton() const { return m_examsButton; }
    QPushButton* logoutButton() const { return m_logoutButton; }

    struct Tone {
        QString prefix;
        QString background; // theme tokens
        QString text;
    };
    // Marker and colours of a percentage cell.
    static Tone toneForPercentage(double percentage);
    static QString formatDuration(int seconds);

signals:
    void backToDashboard();
    // The sidebar's logout; the main window asks for confirmation and quits.
    void logoutRequested();

private slots:
    void onBackClicked();

private:
    void buildSidebar();
    void buildContent();
    void updateStatistics(const QJsonArray& rows);
    void fitColumns();
    void colourPercentages();

    QHBoxLayout* m_rootLayout = nullptr;
    QSplitter* m_splitter = nullptr;
    QFrame* m_sidebar = nullptr;
    QVBoxLayout* m_sidebarLayout = nullptr;
    QLabel* m_userNameLabel = nullptr;
    QLabel* m_userEmailLabel = nullptr;
    QPushButton* m_examsButton = nullptr;
    QPushButton* m_historyButton = nullptr;
    QPushButton* m_logoutButton = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_contentWidget = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    QHBoxLayout* m_headerLayout = nullptr;
    QLabel* m_titleLabel = nullptr;
    QPushButton* m_backButton = nullptr;
    QTableWidget* m_historyTable = nullptr;
    QLabel* m_attemptsStat = nullptr;
    QLabel* m_averageStat = nullptr;
    QLabel* m_bestStat = nullptr;
    QString m_userName;
    QString m_userEmail;
};
