#pragma once

#include "ServerContext.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

// The demo exam whose questions carry an image, a sound and a short video,
// and the small generators that make those files: nothing large is stored in
// the repository, and no outside tool is needed.
namespace demomedia {

inline constexpr int kMediaExamId = 6;

// 16-bit mono PCM WAV: `beeps` tones of `toneMs` at `hz`, separated by silences.
QByteArray beepsWav(int beeps, int toneMs, int gapMs, int hz, int sampleRate = 22050);
// Motion-JPEG in an AVI container, which GStreamer's standard plug-ins play.
QByteArray mjpegAvi(const QList<QImage>& frames, int fps, int quality = 80);

// Writes the exam's media into <mediaDir>/static when missing.
bool ensureFiles(const QString& mediaDir, QString* error);
// Adds the exam and assigns it to the demo candidate when the database does
// not have it yet (older demo databases get it too).
bool ensureExam(ServerContext* context, QString* error);

// The question's media type from its stored path: "image", "audio" or "video".
QString mediaType(const QString& path);

} // namespace demomedia
