#pragma once

#include <QObject>

// Counts the times the whole application loses the desktop's focus (another
// program came to the front). The count runs for the watcher's lifetime, across
// installs, so a second attempt continues from the first one's total.
class FocusWatcher : public QObject {
    Q_OBJECT
public:
    explicit FocusWatcher(QObject* parent = nullptr);

    // Filters the application object's events; a second call changes nothing.
    // Always returns true.
    bool install();
    void remove();

    bool isInstalled() const { return m_installed; }
    int focusLossCount() const { return m_lossCount; }

signals:
    void focusLost(int count);
    void focusGained();
    void focusLossCountChanged(int count);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_installed = false;
    int m_lossCount = 0;
};
