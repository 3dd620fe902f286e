#include "presence/PresenceGuidance.h"

#include "presence/PresenceDetector.h"

void PresenceGuidance::reset()
{
    m_recent.fill(PresenceHint::None);
    m_filled = 0;
    m_next = 0;
    m_hint = PresenceHint::None;
    m_lastFaceSmall = false;
}

PresenceHint PresenceGuidance::classify(const PresenceObservation& seen, bool lastFaceSmall)
{
    if (!seen.faceFound) {
        // Without a face the whole picture is all there is to judge the light by.
        if (seen.frameBrightness < kDarkFrame)
            return PresenceHint::TooDark;
        return lastFaceSmall ? PresenceHint::FaceTooSmall : PresenceHint::NoFace;
    }
    if (seen.faceCount > 1)
        return PresenceHint::SeveralFaces;
    if (seen.faceBrightness < kDarkFace)
        return seen.backgroundBrightness - seen.faceBrightness > kBacklightGap ? PresenceHint::Backlit
                                                                               : PresenceHint::TooDark;
    if (seen.face.width < kSmallFace)
        return PresenceHint::FaceTooSmall;
    if (seen.eyeCount == 0)
        return PresenceHint::EyesNotFound;
    return PresenceHint::None;
}

void PresenceGuidance::observe(const PresenceObservation& seen, int blinkCount)
{
    if (blinkCount > 0) {
        m_hint = PresenceHint::None;
        return;
    }
    m_recent[size_t(m_next)] = classify(seen, m_lastFaceSmall);
    if (seen.faceFound)
        m_lastFaceSmall = seen.face.width < kSmallFace;
    m_next = (m_next + 1) % kWindow;
    if (m_filled < kWindow)
        ++m_filled;

    // The advice in force stays until its condition clearly fades, so that a
    // candidate who half-fixed it is not told everything is fine.
    std::array<int, 7> votes{};
    for (int i = 0; i < m_filled; ++i)
        ++votes[size_t(m_recent[size_t(i)])];
    PresenceHint best = PresenceHint::None;
    int bestVotes = 0;
    for (size_t h = 1; h < votes.size(); ++h) {
        if (votes[h] > bestVotes) {
            best = PresenceHint(h);
            bestVotes = votes[h];
        }
    }
    if (m_filled < kWindow) {
        m_hint = PresenceHint::None;
        return;
    }
    // The advice in force stays until its condition clearly fades, so that a
    // candidate who half-fixed it is not told everything is fine.
    if (bestVotes >= kAgreeing)
        m_hint = best;
    else if (m_hint != PresenceHint::None && votes[size_t(m_hint)] < kWindow / 2)
        m_hint = PresenceHint::None;
}
