#include "lockdown/FocusWatcher.h"

#include "core/JsonLogger.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonObject>

FocusWatcher::FocusWatcher(QObject* parent) : QObject(parent) {}

bool FocusWatcher::install()
{
    if (!m_installed) {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->installEventFilter(this);
        m_installed = true;
    }
    return true;
}

void FocusWatcher::remove()
{
    if (!m_installed)
        return;
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
    m_installed = false;
}

bool FocusWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_installed)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ApplicationActivate:
        emit focusGained();
        break;
    case QEvent::ApplicationDeactivate: {
        const int count = ++m_lossCount;
        emit focusLost(count);
        emit focusLossCountChanged(count);
        JsonLogger::debug(QStringLiteral("security"), QStringLiteral("focus_lost"),
                          QJsonObject{{QStringLiteral("count"), count}});
        break;
    }
    default:
        break;
    }
    // Only watching: every event goes on to its receiver.
    return false;
}
