/*
 * Defines which phase moves an attempt may make and the text name of each phase, both as stateless
 * switches over ExamPhase.
 */
#include "exam/ExamPhase.h"

// A running attempt reaches Prepared or Idle only through Finished, and Finished may go back to
// Prepared or Idle for a new attempt.
bool examPhaseMoveAllowed(ExamPhase from, ExamPhase to)
{
    switch (from) {
    case ExamPhase::Idle:
        return to == ExamPhase::Prepared;
    case ExamPhase::Prepared:
        // Running directly: a demonstration exam needs no server session.
        return to == ExamPhase::Prepared || to == ExamPhase::StartPending || to == ExamPhase::Running ||
               to == ExamPhase::Idle;
    case ExamPhase::StartPending:
        return to == ExamPhase::Running || to == ExamPhase::Prepared || to == ExamPhase::Idle;
    case ExamPhase::Running:
        return to == ExamPhase::Recheck || to == ExamPhase::Finished;
    case ExamPhase::Recheck:
        return to == ExamPhase::Running || to == ExamPhase::Finished;
    case ExamPhase::Finished:
        return to == ExamPhase::Prepared || to == ExamPhase::Idle;
    }
    // A value outside the enum allows no move.
    return false;
}

QString examPhaseName(ExamPhase phase)
{
    switch (phase) {
    case ExamPhase::Idle:
        return QStringLiteral("idle");
    case ExamPhase::Prepared:
        return QStringLiteral("prepared");
    case ExamPhase::StartPending:
        return QStringLiteral("startPending");
    case ExamPhase::Running:
        return QStringLiteral("running");
    case ExamPhase::Recheck:
        return QStringLiteral("recheck");
    case ExamPhase::Finished:
        // Finished shares the final return, so any out-of-range value is also named "finished".
        break;
    }
    return QStringLiteral("finished");
}
