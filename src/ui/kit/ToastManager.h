#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QFrame;
class QWidget;

struct ToastOptions {
    int durationMs = 3000;
    QString variant = QStringLiteral("info");
};

// Short notices at the bottom centre of the main window, one at a time: a toast
// asked for while another one shows waits until that one has faded out.
class ToastManager : public QObject {
    Q_OBJECT
public:
    struct Toast {
        QString text;
        int durationMs = 3000;
        QString variant;
    };

    static ToastManager& instance();

    void setHost(QWidget* window);
    QWidget* host() const { return m_host; }

    void show(const QString& text, const ToastOptions& options);
    void show(const QString& text);

    // What is on screen and what waits, for the windows that need to know.
    QFrame* currentToast() const { return m_current; }
    const QList<Toast>& pending() const { return m_queue; }
    bool isShowing() const { return m_showing; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ToastManager() = default;
    void showNext();
    void reposition();

    QList<Toast> m_queue;
    QPointer<QWidget> m_host;
    QPointer<QFrame> m_current;
    bool m_showing = false;
};
