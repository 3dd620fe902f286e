#pragma once

#include <QDateTime>
#include <QFrame>
#include <QList>
#include <QString>

class QLabel;
class QPushButton;
class QTimer;

// The supervisor's messages over the exam: one at a time as plain text with
// who sent it and when, inside the exam page so it never takes the keyboard
// focus or raises a window over the locked-down one. A burst waits its turn,
// each message staying up a few seconds, and what no longer fits is counted.
class SupervisorNotice : public QFrame {
    Q_OBJECT
public:
    static constexpr int kMaxChars = 600;
    static constexpr int kMaxLines = 8;
    static constexpr int kMinShownMs = 4000;
    static constexpr int kMaxQueued = 20;

    explicit SupervisorNotice(QWidget* parent = nullptr);

    void post(const QString& sender, const QString& message, const QDateTime& sentAt);
    // The attempt is over: nothing more to show.
    void clear();

    // The text as shown: printable characters only, long words breakable,
    // at most kMaxLines lines and kMaxChars characters, cut with an ellipsis.
    static QString displayText(const QString& message);

    QLabel* headingLabel() const { return m_heading; }
    QLabel* textLabel() const { return m_text; }
    QLabel* pendingLabel() const { return m_pending; }
    QPushButton* dismissButton() const { return m_dismiss; }
    int queuedCount() const { return int(m_queue.size()); }
    int droppedCount() const { return m_dropped; }
    int shownCount() const { return m_shown; }

private:
    struct Item {
        QString sender;
        QString text;
        QDateTime sentAt;
    };
    void showItem(const Item& item);
    void onMinimumElapsed();
    void onDismiss();
    void updatePending();

    QLabel* m_heading = nullptr;
    QLabel* m_text = nullptr;
    QLabel* m_pending = nullptr;
    QPushButton* m_dismiss = nullptr;
    QTimer* m_minimum = nullptr;
    QList<Item> m_queue;
    int m_dropped = 0;
    int m_shown = 0;
};
