#pragma once

// Frames for the presence tests and benchmark, all made from one committed
// portrait (fixtures/face-frontal-480.jpg, see its README).

#include <QString>

#include <opencv2/core.hpp>

#include <vector>

namespace facefixture {

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;

// The 480 × 480 portrait, eyes open or painted over; empty when the file is missing.
cv::Mat portrait(bool eyesOpen = true);

// The portrait pasted with its top-left corner at `at` (clipped) on a grey canvas.
cv::Mat frame(bool eyesOpen = true, cv::Point at = cv::Point(80, 0),
              cv::Size canvas = cv::Size(kFrameWidth, kFrameHeight));

// A canvas with no face at all.
cv::Mat emptyFrame(cv::Size canvas = cv::Size(kFrameWidth, kFrameHeight));

// 1200 × 600: the portrait at 600 × 600 (face about 110 px) and at 480 × 480
// (about 94 px), the larger one on the left or on the right.
cv::Mat twoFaces(bool largerOnLeft);

// Frames for a sequence code read at 20 frames per second: 'o' eyes open,
// 'c' eyes closed; anything else (spaces) is ignored.
std::vector<cv::Mat> blinkFrames(const QString& code);

// Writes the frames as `dir`/frame_0000.png, frame_0001.png… and returns the
// pattern to open with cv::CAP_IMAGES; empty on a write failure. Frames that
// share their pixels are encoded once and copied.
QString writeSequence(const QString& dir, const std::vector<cv::Mat>& frames);

} // namespace facefixture
