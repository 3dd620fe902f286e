#include "presence/PresenceCamera.h"

#include <QFile>

#include <opencv2/videoio.hpp>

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

std::unique_ptr<cv::VideoCapture> PresenceCamera::open() const
{
    if (isDefaultCamera())
        return std::make_unique<cv::VideoCapture>(0, cv::CAP_ANY);
    return std::make_unique<cv::VideoCapture>(QFile::encodeName(m_pattern).toStdString(), cv::CAP_IMAGES);
}
