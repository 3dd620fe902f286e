#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

// One program the server forbids during an exam.
struct ForbiddenProcess {
    QString name; // normalised executable name, 1 to 100 characters
    QString label;
    QString category;
};

// A forbidden program found running, with the name the system lists it under.
struct ProcessMatch {
    QString name;
    QString label;
    QString category;
    QString process;
};

// The server's forbidden-program list, held once per process: the network
// client writes it, the exam engine reads it. The reply handler may replace
// it while a check reads it, so every access goes through one lock and
// matching works on a copy. The lookup table is built once per list, so a
// check costs a few hash look-ups per running process, however long the list.
class ProcessPolicy {
public:
    // More than this is not a list of programs but a mistake or an attack on
    // the check's cost; the rest is dropped with one record.
    static constexpr int kMaxItems = 500;

    static QString normaliseName(const QString& name);
    static bool matches(const QString& processName, const ForbiddenProcess& item);
    // Screen readers, magnifiers and the platform's accessibility services: a
    // candidate may need them, so no list, however it is written, flags them.
    static bool isAssistiveTechnology(const QString& processName);
    static QStringList assistiveTechnologyNames();

    // Replaces the list; returns the number of items kept.
    static int set(const QJsonArray& items, const QString& version);
    static bool loaded();
    static QString version();
    static int count();
    static QList<ForbiddenProcess> items();

    // One match per listed item at most, in list order, each with the first
    // running process (in the order given) that matches it.
    static QList<ProcessMatch> findMatches(const QStringList& processNames);

    static void resetForTesting();
};
