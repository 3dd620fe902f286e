#pragma once

#include "core/ProcessPolicy.h"

#include <QJsonArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// One preparation check shown before an exam.
struct SecurityCheck {
    QString title;
    QString description;
    int status = 0; // 0 pending, 1 passed, 2 failed
    QStringList applications;
    QString detail;
};
Q_DECLARE_METATYPE(SecurityCheck)

// Lists the workstation's processes and matches them against the server's
// forbidden-process list (held by ProcessPolicy, which the network client fills).
class SystemMonitor {
public:
    static QStringList runningProcesses();

    static QString normaliseName(const QString& name);
    static bool matches(const QString& processName, const ForbiddenProcess& item);

    // Replaces the server list; returns the number of items kept.
    static int setPolicy(const QJsonArray& items, const QString& version);
    static bool policyLoaded();
    static QString policyVersion();
    static int policyCount();
    static QList<ForbiddenProcess> policyItems();

    static QList<ProcessMatch> findMatches(const QStringList& processNames);
    static QStringList detectedProcessNames(const QStringList& processNames);

    // Back to "no list loaded", for tests only: the product never forgets a list.
    static void resetPolicyForTesting();
};
