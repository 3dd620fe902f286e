#pragma once

#include "exam/ExamController.h"
#include "exam/ExamTestSupport.h"

// A real exam controller running the built-in demonstration exam (no server,
// the fixture webcam, a clock that moves only when told), for the main
// window's reactions while an exam is in progress.
class DemoAttempt {
public:
    DemoAttempt() : m_controller(examtest::seams(&m_clock)) {}

    bool start()
    {
        m_controller.prepareExam(QStringLiteral("demo"));
        m_controller.requestStart();
        return m_controller.isRunning();
    }
    void finish() { m_controller.finishExam(); }
    ExamController* controller() { return &m_controller; }

private:
    examtest::ManualClock m_clock;
    ExamController m_controller;
};
