/*
 * Builds the capture object a presence check reads from. The source is the default camera, a
 * numbered image sequence or a caller-supplied factory, chosen by the static constructor that made
 * the value. open() turns any of them into a capture and absorbs exceptions, so callers only test
 * isOpened(). SkippedFrameLog keeps frame errors to one warning until its reset().
 */
#include "presence/PresenceCamera.h"

#include "core/JsonLogger.h"

#include <QFile>
#include <QJsonObject>

#include <opencv2/videoio.hpp>

#include <exception>
#include <utility>

PresenceCamera PresenceCamera::defaultCamera()
{
    return PresenceCamera();
}

PresenceCamera PresenceCamera::imageSequence(const QString& pattern)
{
    PresenceCamera source;
    source.m_sequence = true;
    source.m_pattern = pattern;
    return source;
}

PresenceCamera PresenceCamera::custom(std::function<std::unique_ptr<cv::VideoCapture>()> open)
{
    PresenceCamera source;
    source.m_custom = std::move(open);
    return source;
}

std::unique_ptr<cv::VideoCapture> PresenceCamera::open() const
{
    try {
        if (m_custom) {
            std::unique_ptr<cv::VideoCapture> capture = m_custom();
            // A factory returning null yields an unopened capture, so the caller sees a closed
            // camera rather than null.
            return capture ? std::move(capture) : std::make_unique<cv::VideoCapture>();
        }
        if (isDefaultCamera())
            return std::make_unique<cv::VideoCapture>(0, cv::CAP_ANY);
        // encodeName gives the pattern in the local 8-bit file-name encoding that OpenCV's string
        // API takes.
        return std::make_unique<cv::VideoCapture>(QFile::encodeName(m_pattern).toStdString(), cv::CAP_IMAGES);
    } catch (const std::exception& e) {
        JsonLogger::warn(QStringLiteral("human_validation"), QStringLiteral("cameraOpenFailed"),
                         {{QStringLiteral("error"), QString::fromUtf8(e.what()).trimmed()}});
        return std::make_unique<cv::VideoCapture>();
    }
}

void SkippedFrameLog::note(const std::exception& error)
{
    // Later errors are dropped until reset(); only the first message is logged.
    if (m_logged)
        return;
    m_logged = true;
    JsonLogger::warn(QStringLiteral("human_validation"), QStringLiteral("frameSkipped"),
                     {{QStringLiteral("error"), QString::fromUtf8(error.what()).trimmed()}});
}
