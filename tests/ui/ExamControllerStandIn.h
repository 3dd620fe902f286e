#pragma once

#include <QObject>
#include <QStringList>

// Plays the exam view's controller for the main window's tests: the running
// flag and the three reports the window relays.
class ExamControllerStandIn : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running MEMBER running)
public:
    bool running = true;
    int fullscreenExits = 0;
    QStringList blockedShortcuts;
    QStringList screenshotAttempts;

public slots:
    void reportFullscreenExit() { ++fullscreenExits; }
    void reportBlockedShortcut(const QString& method) { blockedShortcuts << method; }
    void reportScreenshotAttempt(const QString& method) { screenshotAttempts << method; }
};
