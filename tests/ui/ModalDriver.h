#pragma once

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

// Answers modal dialogs as they come up. exec() runs a nested event loop that
// a test cannot step out of, so the answers run from a timer inside it: each
// expected dialog class gets one handler, in order. A modal dialog nobody
// expected is rejected after a while, so that a failing test cannot hang.
class ModalDriver : public QObject {
public:
    using Handler = std::function<void(QWidget*)>;

    explicit ModalDriver(QObject* parent = nullptr) : QObject(parent)
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, &ModalDriver::poll);
        m_timer.start();
    }

    void expect(const char* className, Handler handler) { m_steps.append({className, std::move(handler)}); }
    bool done() const { return m_steps.isEmpty(); }
    int unexpected() const { return m_unexpected; }
    QStringList handled() const { return m_handled; }

private:
    struct Step {
        const char* className;
        Handler handler;
    };

    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_last)
            return;
        if (!m_steps.isEmpty() && modal->inherits(m_steps.first().className)) {
            m_last = modal;
            m_idleTicks = 0;
            const Step step = m_steps.takeFirst();
            m_handled << QString::fromLatin1(step.className);
            step.handler(modal);
            return;
        }
        if (++m_idleTicks > 500) {
            m_idleTicks = 0;
            ++m_unexpected;
            qWarning("ModalDriver: rejecting an unexpected %s", modal->metaObject()->className());
            QMetaObject::invokeMethod(modal, "reject");
        }
    }

    QTimer m_timer;
    QList<Step> m_steps;
    QPointer<QWidget> m_last;
    QStringList m_handled;
    int m_idleTicks = 0;
    int m_unexpected = 0;
};
