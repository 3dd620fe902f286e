#pragma once

#include <QJsonObject>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// The result of the exam just submitted: score, percentage with a coloured
// bar, correct answers and time spent, and the way back to the exam list.
class ExamResultsView : public QWidget {
    Q_OBJECT
public:
    explicit ExamResultsView(QWidget* parent = nullptr);

    QLabel* scoreLabel() const { return m_scoreLabel; }
    QLabel* percentageLabel() const { return m_percentageLabel; }
    QLabel* correctLabel() const { return m_correctLabel; }
    QLabel* timeLabel() const { return m_timeLabel; }
    QProgressBar* progressBar() const { return m_progressBar; }
    QPushButton* backButton() const { return m_backButton; }

    // "success" from 80 %, "warning" from 60 %, else "danger".
    static QString toneForPercentage(double percentage);

public slots:
    void showResults(const QJsonObject& results);
    // Back to the neutral state, so an exam that is opened never shows the
    // previous exam's score.
    void clearResults();
    // Answers kept on this workstation for a later replay: no score yet.
    void showPending();

signals:
    void backToDashboard();

private slots:
    void onBackToDashboardClicked();

private:
    QVBoxLayout* m_rootLayout = nullptr;
    QLabel* m_headingLabel = nullptr;
    QLabel* m_scoreLabel = nullptr;
    QLabel* m_percentageLabel = nullptr;
    QLabel* m_correctLabel = nullptr;
    QLabel* m_timeLabel = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QPushButton* m_backButton = nullptr;
};
