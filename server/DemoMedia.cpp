/*
 * Builds the demo's media and its exam. ensureFiles() writes a PNG bar chart, a WAV of beeps and
 * an MJPEG AVI of a moving ball into the media directory's static folder, generating each one in
 * memory only when its file is absent. The WAV and AVI writers assemble RIFF byte streams with
 * openChunk() and closeChunk(), which reserve a size field and patch it once the contents are
 * known. ensureExam() then inserts, in one transaction, an exam with four questions whose answers
 * match those files, and assigns it to the demo user when that user exists.
 */
#include "DemoMedia.h"

#include "Database.h"
#include "Seed.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSaveFile>
#include <QtEndian>

#include <cmath>

namespace demomedia {

namespace {

// RIFF stores every number little-endian, whatever the host's byte order.
void putU32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void putU16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void setU32(QByteArray& out, qsizetype at, quint32 v)
{
    // Overwrites four bytes already in the buffer, so at + 4 must not pass its end.
    qToLittleEndian(v, out.data() + at);
}

// Opens a RIFF chunk or list; returns the offset of its size field.
qsizetype openChunk(QByteArray& out, const char* id, const char* listType = nullptr)
{
    out.append(id, 4);
    const qsizetype sizeAt = out.size();
    // A zero placeholder; closeChunk() writes the real size here.
    putU32(out, 0);
    if (listType)
        out.append(listType, 4);
    return sizeAt;
}

void closeChunk(QByteArray& out, qsizetype sizeAt)
{
    // The size counts the bytes after the size field, list type included, but not the pad byte.
    // For example, a "fmt " chunk with 16 bytes of fields gives out.size() - sizeAt - 4 = 16.
    setU32(out, sizeAt, quint32(out.size() - sizeAt - 4));
    // RIFF chunks start on even offsets, so an odd-sized chunk gets one zero pad byte, which the
    // enclosing chunks then count.
    if (out.size() % 2)
        out.append('\0');
}

bool writeFile(const QString& path, const QByteArray& data, QString* error)
{
    // QSaveFile writes to a temporary file and renames it only on commit(), so a failed write
    // leaves no partial file that ensureFiles() would later treat as present.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        *error = QStringLiteral("cannot write ") + path;
        return false;
    }
    return true;
}

// Three bars of different heights, no text (the server has no fonts).
QImage chartImage()
{
    QImage img(640, 360, QImage::Format_RGB32);
    img.fill(QColor(0xf8, 0xfa, 0xfc));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x64, 0x74, 0x8b), 3));
    // The horizontal axis at y=310 is also the baseline the bars stand on.
    p.drawLine(80, 310, 580, 310);
    p.drawLine(80, 310, 80, 40);
    p.setPen(Qt::NoPen);
    const QList<QPair<QColor, int>> bars{
        {QColor(0x25, 0x63, 0xeb), 150}, {QColor(0x16, 0xa3, 0x4a), 240}, {QColor(0xea, 0x58, 0x0c), 90}};
    // The bars start at x 130, 280 and 430 and are 90 wide. Their heights of 150, 240 and 90 make
    // the green bar the tallest, which is the correct answer of the first question.
    int x = 130;
    for (const auto& bar : bars) {
        p.setBrush(bar.first);
        p.drawRoundedRect(QRectF(x, 310 - bar.second, 90, bar.second), 6, 6);
        x += 150;
    }
    return img;
}

// A red ball crossing the frame from left to right.
QList<QImage> ballFrames(int count)
{
    QList<QImage> frames;
    for (int i = 0; i < count; ++i) {
        QImage img(320, 240, QImage::Format_RGB32);
        img.fill(QColor(0xe2, 0xe8, 0xf0));
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xdc, 0x26, 0x26));
        // The ball moves in equal steps from x=30 to x=290: with 30 frames, frame 0 is at 30 and
        // frame 29 is at 30 + 260 = 290. max(1, ...) keeps a single frame from dividing by zero.
        const double x = 30 + (260.0 * i) / std::max(1, count - 1);
        p.drawEllipse(QPointF(x, 120), 24, 24);
        frames.append(img);
    }
    return frames;
}

struct MediaQuestion {
    const char* text;
    bool multiple;
    QList<QPair<const char*, bool>> answers;
    const char* explanation;
    const char* media;
};

} // namespace

QByteArray beepsWav(int beeps, int toneMs, int gapMs, int hz, int sampleRate)
{
    QByteArray samples;
    // 16-bit mono takes two bytes per sample, and widening to qsizetype before multiplying keeps
    // the byte count from overflowing int. For example, 300 ms at 8000 samples per second gives
    // 2400 samples, or 4800 bytes.
    const auto silence = [&](int ms) { samples.append(QByteArray(qsizetype(sampleRate) * ms / 1000 * 2, '\0')); };
    // Silence comes first and after every tone, so N beeps give N + 1 gaps. The call in
    // ensureFiles() yields gap, tone, gap, tone, gap, tone, gap.
    silence(gapMs);
    for (int b = 0; b < beeps; ++b) {
        const int n = sampleRate * toneMs / 1000;
        for (int i = 0; i < n; ++i) {
            // A short fade at both ends keeps the tone free of clicks.
            const double fade = std::min({1.0, i / 200.0, (n - i) / 200.0});
            // The wave is scaled to half of full scale before fading, so the 16-bit value stays
            // within about ±16383.
            const double v = std::sin(2 * M_PI * hz * i / sampleRate) * 0.5 * fade;
            putU16(samples, quint16(qint16(v * 32767)));
        }
        silence(gapMs);
    }
    QByteArray out;
    const qsizetype riff = openChunk(out, "RIFF");
    out.append("WAVE", 4);
    // The fmt fields are, in order: format tag, channel count, sample rate, bytes per second (rate
    // × 2), a block alignment of 2 bytes, and 16 bits per sample.
    const qsizetype fmt = openChunk(out, "fmt ");
    putU16(out, 1); // PCM
    putU16(out, 1); // mono
    putU32(out, quint32(sampleRate));
    putU32(out, quint32(sampleRate * 2));
    putU16(out, 2);
    putU16(out, 16);
    closeChunk(out, fmt);
    const qsizetype data = openChunk(out, "data");
    out.append(samples);
    closeChunk(out, data);
    // The outer RIFF chunk is closed last, so its size covers "WAVE" and both inner chunks.
    closeChunk(out, riff);
    return out;
}

QByteArray mjpegAvi(const QList<QImage>& frames, int fps, int quality)
{
    QList<QByteArray> jpegs;
    quint32 largest = 0;
    for (const QImage& frame : frames) {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        // Each frame is encoded on its own. largest, the size of the biggest JPEG, serves below as
        // the suggested buffer size and, multiplied by fps, as the maximum data rate.
        frame.save(&buffer, "JPEG", quality);
        largest = std::max(largest, quint32(jpeg.size()));
        jpegs.append(jpeg);
    }
    // With no frames the width and height are 0, and the file holds only headers and an empty
    // index.
    const int width = frames.isEmpty() ? 0 : frames.first().width();
    const int height = frames.isEmpty() ? 0 : frames.first().height();

    QByteArray out;
    const qsizetype riff = openChunk(out, "RIFF", "AVI ");
    const qsizetype hdrl = openChunk(out, "LIST", "hdrl");
    const qsizetype avih = openChunk(out, "avih");
    // For example, fps 10 gives 100000 microseconds per frame; max(1, fps) avoids a division by
    // zero.
    putU32(out, quint32(1000000 / std::max(1, fps))); // microseconds per frame
    putU32(out, largest * quint32(fps));
    putU32(out, 0);
    putU32(out, 0x10); // AVIF_HASINDEX
    putU32(out, quint32(jpegs.size()));
    putU32(out, 0);
    putU32(out, 1); // streams
    putU32(out, largest);
    putU32(out, quint32(width));
    putU32(out, quint32(height));
    for (int i = 0; i < 4; ++i)
        putU32(out, 0);
    closeChunk(out, avih);
    const qsizetype strl = openChunk(out, "LIST", "strl");
    const qsizetype strh = openChunk(out, "strh");
    out.append("vids", 4);
    out.append("MJPG", 4);
    putU32(out, 0); // flags
    putU16(out, 0); // priority
    putU16(out, 0); // language
    putU32(out, 0); // initial frames
    putU32(out, 1); // scale
    // With a scale of 1, the rate is in frames per second, so 30 frames at 10 fps last 3 seconds.
    putU32(out, quint32(fps));
    putU32(out, 0); // start
    putU32(out, quint32(jpegs.size()));
    putU32(out, largest);
    putU32(out, 0xFFFFFFFFu); // quality: default
    putU32(out, 0);           // sample size
    putU16(out, 0);
    putU16(out, 0);
    putU16(out, quint16(width));
    putU16(out, quint16(height));
    closeChunk(out, strh);
    const qsizetype strf = openChunk(out, "strf");
    // strf holds a 40-byte bitmap header: its size, the width, the height, one plane, 24 bits, the
    // MJPG compression code, the size of one uncompressed frame (width × height × 3), then four
    // zero fields.
    putU32(out, 40);
    putU32(out, quint32(width));
    putU32(out, quint32(height));
    putU16(out, 1);
    putU16(out, 24);
    out.append("MJPG", 4);
    putU32(out, quint32(width * height * 3));
    for (int i = 0; i < 4; ++i)
        putU32(out, 0);
    closeChunk(out, strf);
    closeChunk(out, strl);
    closeChunk(out, hdrl);

    const qsizetype movi = openChunk(out, "LIST", "movi");
    // movi is the offset of the list's size field; four bytes further lies the "movi" type, which
    // is the base the index offsets count from. The first frame chunk starts right after that
    // type, so its offset is 4.
    const qsizetype moviData = movi + 4; // index offsets count from the "movi" type
    QList<QPair<quint32, quint32>> index;
    for (const QByteArray& jpeg : std::as_const(jpegs)) {
        // Each entry records the offset of the chunk's header and the unpadded size of the JPEG.
        index.append({quint32(out.size() - moviData), quint32(jpeg.size())});
        const qsizetype chunk = openChunk(out, "00dc");
        out.append(jpeg);
        closeChunk(out, chunk);
    }
    closeChunk(out, movi);
    const qsizetype idx1 = openChunk(out, "idx1");
    for (const auto& entry : std::as_const(index)) {
        out.append("00dc", 4);
        // Every frame is marked as a key frame, since each JPEG decodes on its own.
        putU32(out, 0x10); // key frame
        putU32(out, entry.first);
        putU32(out, entry.second);
    }
    closeChunk(out, idx1);
    closeChunk(out, riff);
    return out;
}

QString mediaType(const QString& path)
{
    // Only the extension counts, ignoring case, so any path that does not end in .wav or .avi,
    // including one with no extension, is treated as an image.
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".wav")))
        return QStringLiteral("audio");
    if (lower.endsWith(QLatin1String(".avi")))
        return QStringLiteral("video");
    return QStringLiteral("image");
}

bool ensureFiles(const QString& mediaDir, QString* error)
{
    QDir dir(mediaDir);
    // mkpath() also succeeds when the folder already exists.
    if (!dir.mkpath(QStringLiteral("static"))) {
        *error = QStringLiteral("cannot create ") + dir.filePath(QStringLiteral("static"));
        return false;
    }
    const QString chart = dir.filePath(QStringLiteral("static/media-chart.png"));
    // A file already present is kept as it is, so later starts regenerate nothing.
    if (!QFileInfo::exists(chart)) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        chartImage().save(&buffer, "PNG");
        if (!writeFile(chart, png, error))
            return false;
    }
    const QString beeps = dir.filePath(QStringLiteral("static/media-beeps.wav"));
    // Three beeps of 250 ms each, with 300 ms gaps, at 660 Hz and the default sample rate.
    if (!QFileInfo::exists(beeps) && !writeFile(beeps, beepsWav(3, 250, 300, 660), error))
        return false;
    const QString clip = dir.filePath(QStringLiteral("static/media-ball.avi"));
    // Thirty frames at 10 fps make a three-second clip, encoded at the default quality.
    if (!QFileInfo::exists(clip) && !writeFile(clip, mjpegAvi(ballFrames(30), 10), error))
        return false;
    return true;
}

bool ensureExam(ServerContext* context, QString* error)
{
    Database* db = context->db;
    // An existing exam with kMediaExamId means the seed already ran; that exam is left untouched,
    // its questions included.
    if (db->one(QStringLiteral("SELECT id FROM exams WHERE id = ?"), {kMediaExamId}))
        return true;
    const QList<MediaQuestion> questions{
        {"Sur le graphique, quelle barre est la plus haute ?",
         false,
         {{"La bleue", false}, {"La verte", true}, {"L'orange", false}},
         "La barre verte est la plus haute.",
         "static/media-chart.png"},
        {"Écoutez l'enregistrement : combien de bips entendez-vous ?",
         false,
         {{"Un", false}, {"Deux", false}, {"Trois", true}, {"Quatre", false}},
         "L'enregistrement compte trois bips.",
         "static/media-beeps.wav"},
        {"Regardez la vidéo : dans quel sens la balle se déplace-t-elle ?",
         false,
         {{"De gauche à droite", true}, {"De droite à gauche", false}, {"De haut en bas", false}},
         "La balle traverse l'image de gauche à droite.",
         "static/media-ball.avi"},
        {"Quels formats sont des formats audio ?",
         true,
         {{"WAV", true}, {"PNG", false}, {"FLAC", true}, {"CSV", false}},
         "WAV et FLAC stockent du son.",
         nullptr},
    };
    // The exam, its questions and the assignment share one transaction, so any failed insert rolls
    // back all of them and no exam is left without questions. Inside a caller's transaction this
    // becomes a savepoint.
    if (!db->transaction()) {
        *error = db->lastError();
        return false;
    }
    // fail reads the error before rollback(), which may run statements of its own.
    const auto fail = [&]() {
        *error = db->lastError();
        db->rollback();
        return false;
    };
    if (db->insert(QStringLiteral("INSERT INTO exams(id, title, description, difficulty, time_limit, price) "
                                  "VALUES(?,?,?,?,?,0)"),
                   {kMediaExamId, QStringLiteral("Sons et images"),
                    QStringLiteral("Un graphique, un enregistrement et une courte vidéo."), QStringLiteral("Débutant"),
                    10}) < 0)
        return fail();
    int position = 0;
    for (const MediaQuestion& q : questions) {
        QJsonArray answers;
        // Answer ids restart at 1 for each question, in list order.
        int id = 1;
        for (const auto& a : q.answers) {
            answers.append(QJsonObject{{QStringLiteral("id"), id++},
                                       {QStringLiteral("text"), QString::fromUtf8(a.first)},
                                       {QStringLiteral("is_correct"), a.second}});
        }
        // Positions count from 0 to 3 in list order, and each question gets 60 seconds. A question
        // without media stores a NULL of string type as image_path.
        if (db->insert(QStringLiteral("INSERT INTO questions(exam_id, position, question_text, type, time_limit, "
                                      "image_path, answers, explanation) VALUES(?,?,?,?,?,?,?,?)"),
                       {kMediaExamId, position++, QString::fromUtf8(q.text),
                        q.multiple ? QStringLiteral("multiple") : QStringLiteral("single"), 60,
                        q.media ? QString::fromLatin1(q.media) : QVariant(QMetaType(QMetaType::QString)),
                        QString::fromUtf8(QJsonDocument(answers).toJson(QJsonDocument::Compact)),
                        QString::fromUtf8(q.explanation)}) < 0)
            return fail();
    }
    const auto demo =
        db->one(QStringLiteral("SELECT id FROM users WHERE email = ?"), {QString::fromLatin1(seed::kDemoEmail)});
    // When no demo user exists, the exam is still created, just not assigned to anyone.
    if (demo && db->insert(QStringLiteral("INSERT INTO assignments(user_id, exam_id, assigned_at) VALUES(?,?,?)"),
                           {demo->value(QStringLiteral("id")), kMediaExamId, ServerContext::nowMs()}) < 0)
        return fail();
    if (!db->commit())
        return fail();
    return true;
}

} // namespace demomedia
