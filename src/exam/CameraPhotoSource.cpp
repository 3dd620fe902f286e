#include "exam/CameraPhotoSource.h"

#include <QCamera>
#include <QCameraDevice>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>

CameraPhotoSource::CameraPhotoSource(QObject* parent) : PhotoSource(parent)
{
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    // Without any video input the media back end only complains; the source
    // then stays inactive and the controller reports the camera as missing.
    if (device.isNull())
        return;
    m_camera = new QCamera(device, this);
    m_session = new QMediaCaptureSession(this);
    m_imageCapture = new QImageCapture(this);
    m_session->setCamera(m_camera);
    m_session->setImageCapture(m_imageCapture);
    connect(m_camera, &QCamera::activeChanged, this, &PhotoSource::activeChanged);
    connect(m_camera, &QCamera::errorOccurred, this,
            [this](QCamera::Error error, const QString& text) { emit errorOccurred(int(error), text); });
    connect(m_imageCapture, &QImageCapture::imageCaptured, this, &PhotoSource::imageCaptured);
}

void CameraPhotoSource::activate()
{
    if (m_camera)
        m_camera->setActive(true);
}

void CameraPhotoSource::deactivate()
{
    if (m_camera)
        m_camera->setActive(false);
}

bool CameraPhotoSource::isActive() const
{
    return m_camera && m_camera->isActive();
}

int CameraPhotoSource::requestCapture()
{
    if (!m_imageCapture || !m_imageCapture->isReadyForCapture())
        return -1;
    return m_imageCapture->capture();
}
