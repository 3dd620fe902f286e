#pragma once

#include "platform/IntegrityRules.h"

#include <QObject>

class QScreen;

// Watches what the candidate's desktop offers beyond the exam window during
// an attempt: screens plugged in or taken away (Qt's screen signals) and
// the clipboard, emptied when the watch starts and stops, whose changes are
// counted. Only whether the clipboard holds anything is looked at, never what.
class WorkstationWatch : public QObject {
    Q_OBJECT
public:
    explicit WorkstationWatch(QObject* parent = nullptr);

    // The screens as they are now (outside an attempt too).
    static veltra::platform::ScreenFacts currentScreens();

    // Starts counting from zero and empties the clipboard; a second call changes nothing.
    void start();
    // Stops counting and empties the clipboard again.
    void stop();
    bool isWatching() const { return m_watching; }

    veltra::platform::ScreenFacts screenFacts() const;
    veltra::platform::ClipboardFacts clipboardFacts() const;

signals:
    // During a watch only.
    void screensChanged();
    void clipboardChanged(int changes);

private:
    void onScreenAdded(QScreen* screen);
    void onScreenRemoved(QScreen* screen);
    void onClipboardChanged();
    void clearClipboard();

    bool m_watching = false;
    bool m_clearing = false;
    bool m_cleared = false;
    int m_added = 0;
    int m_removed = 0;
    int m_clipboardChanges = 0;
};
