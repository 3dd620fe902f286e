#pragma once

#include <QString>

// Where one exam attempt stands. The controller keeps exactly one of these and
// moves between them only along the edges examPhaseMoveAllowed() accepts.
enum class ExamPhase {
    Idle,         // nothing prepared
    Prepared,     // questions requested or loaded, checks shown
    StartPending, // session requested from the server
    Running,      // attempt under way
    Recheck,      // attempt under way, presence re-check in progress (countdown paused)
    Finished,     // attempt over; the submission may still be on its way
};

bool examPhaseMoveAllowed(ExamPhase from, ExamPhase to);
QString examPhaseName(ExamPhase phase);
