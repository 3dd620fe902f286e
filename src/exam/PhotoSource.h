#pragma once

#include <QImage>
#include <QObject>
#include <QString>

// Where surveillance photos come from. The product uses the workstation's
// default webcam (CameraPhotoSource); tests construct the controller with a
// source that answers with fixture images. Nothing in a shipped build can
// choose another source.
class PhotoSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void activate() = 0;
    virtual void deactivate() = 0;
    virtual bool isActive() const = 0;
    // Asks for one still image; returns its request id, or a negative value when
    // no request could be made. The image arrives through imageCaptured.
    virtual int requestCapture() = 0;

signals:
    void imageCaptured(int requestId, const QImage& image);
    void activeChanged(bool active);
    void errorOccurred(int code, const QString& text);
};
