#pragma once

#include "exam/PhotoSource.h"

class QCamera;
class QImageCapture;
class QMediaCaptureSession;

// The default video input through Qt Multimedia: a camera and a still-image
// capture joined by one capture session, all children of this object.
class CameraPhotoSource : public PhotoSource {
    Q_OBJECT
public:
    explicit CameraPhotoSource(QObject* parent = nullptr);

    void activate() override;
    void deactivate() override;
    bool isActive() const override;
    int requestCapture() override;

private:
    QCamera* m_camera = nullptr;
    QMediaCaptureSession* m_session = nullptr;
    QImageCapture* m_imageCapture = nullptr;
};
