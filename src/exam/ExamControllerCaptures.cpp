// The controller's face of the surveillance captures: the scheduler decides
// and takes them; what it captured goes out under the attempt it was asked for.
#include "exam/ExamController.h"

#include "proctoring/ProctoringClient.h"

void ExamController::enablePhotoSurveillance(bool enable)
{
    m_captures->setSurveillance(enable);
}

void ExamController::setPhotoIntervalSeconds(int seconds)
{
    m_captures->setPhotoIntervalSeconds(seconds);
}

void ExamController::takePhoto()
{
    m_captures->takePhoto();
}

void ExamController::captureSurveillancePhoto()
{
    m_captures->captureSurveillancePhoto();
}

void ExamController::requestAnswerPhoto(int questionIndex)
{
    m_captures->requestAnswerPhoto(questionIndex);
}

void ExamController::initWebcam()
{
    m_captures->initWebcam();
}

void ExamController::captureScreen()
{
    m_captures->captureScreen();
}

void ExamController::escalateCapture(const QString& reason)
{
    m_captures->escalate(reason);
}

void ExamController::startBurst(int frames)
{
    m_captures->startBurst(frames);
}

QJsonObject ExamController::captureMetadata(const QString& kind)
{
    return m_captures->metadata(kind);
}

void ExamController::upload(const QByteArray& jpeg, const QString& fileName, const QJsonObject& meta,
                            const QString& correlationId)
{
    whenAttemptKnown([this, jpeg, fileName, meta, correlationId]() {
        m_proctoring->uploadMedia(jpeg, fileName, QStringLiteral("image/jpeg"), correlationId, meta, true);
    });
}
