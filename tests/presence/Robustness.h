#pragma once

// Blink sequences made from the fixture portrait under the conditions
// candidates really sit in (dim rooms, backlight, noise, blur, heavy JPEG, a
// far face, a tilted head, glasses, a mask) and the spoofs an operator fears
// (a still photo, a hand-held print, a photo waved until it blurs, a photo
// with its eyes cut out over a moving background). Shared by the presence
// tests, which assert on them, and bench/presence, which prints the table.

#include "presence/PresenceFrame.h"

#include <QString>

#include <opencv2/core.hpp>

#include <functional>
#include <vector>

class PresenceDetector;

namespace robustness {

// 20 s at 20 frames per second: the time a candidate waits before the page
// itself says that detection is not working.
constexpr int kPageFrames = 400;
constexpr double kFrameSeconds = 0.05;

struct Condition {
    QString name;
    // A spoof has no live eyes at all: it must never pass.
    bool spoof = false;
    // Frame n of trial t; `open` tells whether the eyes are open on it.
    std::function<cv::Mat(int t, int n, bool open)> render;
};

// Every row of the table, in order.
const std::vector<Condition>& conditions();
const Condition& condition(const QString& name);

// Eyes open or closed on frame n of trial t: natural blinks of 150 to 300 ms
// every 2 to 5 s, the first after 1 to 3 s. Spoofs ignore it.
bool eyesOpen(int t, int n);

struct Outcome {
    bool passed = false;
    int framesToPass = 0;
    // The advice the page showed most often during the trial.
    PresenceHint hint = PresenceHint::None;
};

// Feeds up to `frames` frames of one trial to the detector (reset first) and
// to the guidance, stopping at the first counted blink.
Outcome runTrial(PresenceDetector& detector, const Condition& condition, int t, int frames = kPageFrames);

struct Row {
    QString name;
    bool spoof = false;
    int trials = 0;
    int passes = 0;
    // Median time to pass over the trials that passed; negative when none did.
    double medianSeconds = -1.0;
    PresenceHint hint = PresenceHint::None;
};

Row measure(PresenceDetector& detector, const Condition& condition, int trials, int frames = kPageFrames);

QString hintName(PresenceHint hint);
// One Markdown table line: condition, pass rate, median time to pass, advice.
QString markdownRow(const Row& row);

} // namespace robustness
