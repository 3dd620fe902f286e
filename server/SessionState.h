#pragma once

#include <QString>

#include <optional>

// The life of an exam session as the "status" column stores it, and the one
// place that decides what a session in each status still accepts. A status
// text this build does not know accepts nothing.
namespace session {

enum class Status {
    Active,    // opened by "exam/start", attempt running
    Submitted, // answers received
    Aborted,   // given up by the candidate's client
    Ended,     // ended by a supervisor ("admin/exams/<id>/finish")
};

enum class Action {
    Heartbeat,   // "exam/heartbeat"
    Abort,       // "exam/abort"
    Submit,      // "qcm/<id>/submit" naming the session
    BindAttempt, // the "exam_start" event that ties an attempt id to the session
    Report,      // later proctoring events and uploads of the bound attempt
    FinalReport, // the client's "exam_attempt_summary" and "exam_finish" of the bound attempt
};

QString statusText(Status status);
std::optional<Status> statusFromText(const QString& text);

bool allows(Status status, Action action);
// The same for a stored status text; unknown texts allow nothing.
bool allows(const QString& statusText, Action action);

} // namespace session
