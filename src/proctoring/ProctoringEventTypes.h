/*
 * Names every event type as a compile-time Latin-1 constant, gathers thirty of them in a fixed
 * array, and offers an exact-match test against that array. The supervision constant stands
 * outside the array, so isEventType returns false for it, and a caller that accepts supervision
 * reports has to test for it on its own. A new type needs a constant, an entry in the array and a
 * larger array size; without the entry, isEventType rejects it.
 */
#pragma once

#include <QLatin1String>
#include <QStringView>

#include <array>

// The fixed vocabulary of proctoring event types. Producers name both their
// proctoring events and the matching Security log records from these
// constants, so the service and the log always speak the same words.
namespace veltra::proctoring {

inline constexpr QLatin1String kExamStart{"exam_start"};
// HeldReport::fromJson compares against these two names to decide which entries the report spool
// keeps, so renaming either changes which end-of-attempt reports survive on disk.
inline constexpr QLatin1String kExamFinish{"exam_finish"};
inline constexpr QLatin1String kExamAttemptSummary{"exam_attempt_summary"};
inline constexpr QLatin1String kFocusLost{"focus_lost"};
inline constexpr QLatin1String kKeyPress{"key_press"};
inline constexpr QLatin1String kWebcamUnavailable{"webcam_unavailable"};
inline constexpr QLatin1String kCaptureEscalated{"capture_escalated"};
inline constexpr QLatin1String kCaptureDeescalated{"capture_deescalated"};
inline constexpr QLatin1String kBurstStarted{"burst_started"};
inline constexpr QLatin1String kForbiddenProcessDetected{"forbidden_process_detected"};
inline constexpr QLatin1String kForbiddenProcessBatch{"forbidden_process_batch"};
inline constexpr QLatin1String kSecurityCompromised{"security_compromised"};
inline constexpr QLatin1String kFullscreenUnexpectedExit{"fullscreen_unexpected_exit"};
inline constexpr QLatin1String kFocusSpikeDetected{"focus_spike_detected"};
inline constexpr QLatin1String kInsecureUrlRejected{"insecure_url_rejected"};
inline constexpr QLatin1String kWindowDeactivatedDuringExam{"window_deactivated_during_exam"};
inline constexpr QLatin1String kWebcamInitStatusFail{"webcam_init_status_fail"};
inline constexpr QLatin1String kWebcamInactiveDuringBurst{"webcam_inactive_during_burst"};
inline constexpr QLatin1String kKeyComboBlocked{"key_combo_blocked"};
inline constexpr QLatin1String kInfractionWarning{"infraction_warning"};
inline constexpr QLatin1String kExamTerminatedInfractions{"exam_terminated_infractions"};
inline constexpr QLatin1String kScreenCaptureGuardStatus{"screen_capture_guard_status"};
inline constexpr QLatin1String kFullscreenEnable{"fullscreen_enable"};
inline constexpr QLatin1String kWebcamError{"webcam_error"};
inline constexpr QLatin1String kHumanValidationMetrics{"human_validation_metrics"};
inline constexpr QLatin1String kScreenshotDetected{"screenshot_detected"};
inline constexpr QLatin1String kClipboardCapture{"clipboard_capture"};
inline constexpr QLatin1String kTerminalLaunchBlocked{"terminal_launch_blocked"};
inline constexpr QLatin1String kIntegrityCheckOk{"integrity_check_ok"};
inline constexpr QLatin1String kIntegrityCheckFailed{"integrity_check_failed"};

// Every type above, in its reference order.
inline constexpr std::array<QLatin1String, 30> kEventTypes{
    kExamStart,
    kExamFinish,
    kExamAttemptSummary,
    kFocusLost,
    kKeyPress,
    kWebcamUnavailable,
    kCaptureEscalated,
    kCaptureDeescalated,
    kBurstStarted,
    kForbiddenProcessDetected,
    kForbiddenProcessBatch,
    kSecurityCompromised,
    kFullscreenUnexpectedExit,
    kFocusSpikeDetected,
    kInsecureUrlRejected,
    kWindowDeactivatedDuringExam,
    kWebcamInitStatusFail,
    kWebcamInactiveDuringBurst,
    kKeyComboBlocked,
    kInfractionWarning,
    kExamTerminatedInfractions,
    kScreenCaptureGuardStatus,
    kFullscreenEnable,
    kWebcamError,
    kHumanValidationMetrics,
    kScreenshotDetected,
    kClipboardCapture,
    kTerminalLaunchBlocked,
    kIntegrityCheckOk,
    kIntegrityCheckFailed,
};

// Supervision reports, beside the fixed vocabulary: a supervisor's message
// shown to the candidate.
inline constexpr QLatin1String kSupervisorMessageShown{"supervisor_message_shown"};

// Walks the array in order and compares the UTF-16 view with each Latin-1 constant, exactly and
// case-sensitively, so "Focus_Lost" or "focus_lost " give false. The cost grows with the list,
// thirty comparisons at most.
inline bool isEventType(QStringView name)
{
    for (const QLatin1String& type : kEventTypes) {
        if (name == type)
            return true;
    }
    return false;
}

} // namespace veltra::proctoring
