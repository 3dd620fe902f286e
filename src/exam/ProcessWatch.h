#pragma once

#include "core/ProcessPolicy.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>

class QTimer;

// The watch for forbidden programs. Its timer runs for the controller's whole
// life; each check lists the workstation's processes and matches them against
// the server's list, which ProcessPolicy caps and compiles once per list, so a
// check stays within a few milliseconds on the GUI thread. What an attempt has
// already counted belongs to that attempt (ExamAttempt), not to the watch.
class ProcessWatch : public QObject {
    Q_OBJECT
public:
    using Lister = std::function<QStringList()>;

    // lister: null lists the workstation's processes; tests give their own.
    ProcessWatch(int intervalMs, Lister lister, QObject* parent = nullptr);

    const QTimer* timer() const { return m_timer; }

    QStringList processes() const;
    // The forbidden programs among processes (none while no list is loaded).
    static QList<ProcessMatch> match(const QStringList& processes);
    // Adds the programs of matches that seen lacks; returns how many were new.
    static int markSeen(const QList<ProcessMatch>& matches, QSet<QString>& seen);

signals:
    void due();

private:
    Lister m_lister;
    QTimer* m_timer;
};
