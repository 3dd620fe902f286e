/*
 * Turns BGR webcam frames into observations and a blink count. processFrame converts each frame to
 * grey, updates the motion score and measures brightness. Then, when both cascades are loaded, it
 * finds the largest face on an equalised copy and counts eyes in its upper part. observeEyes
 * advances the blink state machine from whether eyes were seen and whether the face stayed near
 * its anchor. Cascades come from the first directory that holds both files, else from Qt
 * resources; the streaks, anchor and buffers carry over between frames, so one detector follows a
 * single frame stream.
 */
#include "presence/PresenceDetector.h"

#include "core/JsonLogger.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QSize>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>

// The file names looked for in each directory and under :/haarcascades/.
const char* const PresenceDetector::kFaceFile = "haarcascade_frontalface_default.xml";
const char* const PresenceDetector::kEyeFile = "haarcascade_eye.xml";
const char* const PresenceDetector::kEmbeddedLabel = ":/haarcascades (embedded)";

namespace {

// Log component for the cascade-loading records.
const QString kSecurity = QStringLiteral("security");

} // namespace

void MicroMotion::reset()
{
    // With the reference cleared, the next update only stores a frame and leaves the score at 0.
    m_score = 0.0;
    m_prevGray = cv::Mat();
}

void MicroMotion::update(const cv::Mat& gray)
{
    // A reference of another size or type (the camera changed its resolution)
    // is replaced rather than compared: absdiff would throw on every frame after.
    if (!m_prevGray.empty() && m_prevGray.size() == gray.size() && m_prevGray.type() == gray.type()) {
        // The L1 norm of the difference is the sum of |a - b|, so this is the
        // mean absolute difference without a difference image.
        const double meanDiff = cv::norm(gray, m_prevGray, cv::NORM_L1) / double(gray.total());
        // An exponential average with weight 0.03. From 0, a steady mean difference of 25.5 grey
        // levels (0.1 after dividing by 255) gives 0.003 after one frame and about 0.095 after a
        // hundred.
        m_score = 0.97 * m_score + 0.03 * (meanDiff / 255.0);
    }
    // copyTo reuses m_prevGray's buffer while size and type stay the same.
    gray.copyTo(m_prevGray);
}

PresenceDetector::CascadeSources PresenceDetector::CascadeSources::standard()
{
    CascadeSources sources;
    // An unset or empty variable adds nothing; otherwise that directory is tried before every
    // other one.
    const QString fromEnvironment = QString::fromUtf8(qgetenv("OPENCV_HAARCASCADES_DIR"));
    if (!fromEnvironment.isEmpty())
        sources.directories << fromEnvironment;
    const QString appDir = QCoreApplication::applicationDirPath();
    // Order matters: loadCascades stops at the first directory where both files load.
    sources.directories << appDir + QStringLiteral("/../Resources/haarcascades/")
                        << appDir + QStringLiteral("/haarcascades/")
                        << QStringLiteral("/opt/homebrew/share/opencv4/haarcascades/")
                        << QStringLiteral("/usr/local/share/opencv4/haarcascades/")
                        << QStringLiteral("/usr/share/opencv4/haarcascades/");
    sources.faceResource = QStringLiteral(":/haarcascades/") + QLatin1String(kFaceFile);
    sources.eyeResource = QStringLiteral(":/haarcascades/") + QLatin1String(kEyeFile);
    return sources;
}

void PresenceDetector::reset()
{
    m_blinkCount = 0;
    m_motion.reset();
    m_eyesSeenOpen = false;
    m_openStreak = 0;
    m_closedStreak = 0;
    m_inBlink = false;
    m_blinkFrames = 0;
    m_anchor = cv::Rect();
    m_disturbed = false;
}

bool PresenceDetector::loadFile(cv::CascadeClassifier& classifier, const QString& path)
{
    // Most candidate directories do not exist; OpenCV would print an error for each.
    if (!QFile::exists(path))
        return false;
    // A corrupt XML file makes OpenCV's parser throw instead of failing.
    try {
        // load returns false for a file it cannot use as a cascade.
        return classifier.load(path.toUtf8().toStdString());
    } catch (const cv::Exception&) {
        return false;
    }
}

bool PresenceDetector::loadPairFromDirectory(QString directory)
{
    // The trailing slash makes "dir" and "dir/" give the same file paths.
    if (!directory.endsWith(QLatin1Char('/')))
        directory += QLatin1Char('/');
    // Both files must load from the same directory; only then is m_cascadeOrigin set.
    if (!loadFile(m_faceCascade, directory + QLatin1String(kFaceFile)))
        return false;
    if (!loadFile(m_eyeCascade, directory + QLatin1String(kEyeFile)))
        return false;
    m_cascadeOrigin = directory;
    return true;
}

bool PresenceDetector::loadCascades(const CascadeSources& sources)
{
    // Cleared first, so a reload that fails everywhere reports an empty origin.
    m_cascadeOrigin.clear();
    for (const QString& directory : sources.directories) {
        if (loadPairFromDirectory(directory)) {
            JsonLogger::info(kSecurity, QStringLiteral("haar_cascades_loaded"),
                             {{QStringLiteral("dir"), m_cascadeOrigin}});
            return true;
        }
    }
    // Resources are tried only after every directory failed, and both must load.
    if (loadCascadeFromResource(m_faceCascade, sources.faceResource) &&
        loadCascadeFromResource(m_eyeCascade, sources.eyeResource)) {
        m_cascadeOrigin = QLatin1String(kEmbeddedLabel);
        JsonLogger::info(kSecurity, QStringLiteral("haar_cascades_loaded"), {{QStringLiteral("dir"), m_cascadeOrigin}});
        return true;
    }
    JsonLogger::warn(kSecurity, QStringLiteral("haar_cascades_unavailable"), QJsonObject());
    return false;
}

bool PresenceDetector::cascadesLoaded() const
{
    return !m_faceCascade.empty() && !m_eyeCascade.empty();
}

bool PresenceDetector::loadCascadeFromResource(cv::CascadeClassifier& classifier, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    // An unreadable or empty resource is rejected before FileStorage sees it.
    if (content.isEmpty())
        return false;
    try {
        // MEMORY: the string is the document itself, not a file name.
        cv::FileStorage storage(content.toStdString(), cv::FileStorage::READ | cv::FileStorage::MEMORY);
        if (!storage.isOpened())
            return false;
        // The cascade is read from the document's first top-level node.
        return classifier.read(storage.getFirstTopLevelNode());
    } catch (const cv::Exception&) {
        return false;
    }
}

int PresenceDetector::largestFace(const std::vector<cv::Rect>& faces)
{
    int best = -1;
    for (int i = 0; i < int(faces.size()); ++i) {
        // The strict comparison keeps the first face on ties: areas 100, 400, 400 give index 1.
        if (best < 0 || faces[i].area() > faces[best].area())
            best = i;
    }
    return best;
}

cv::Rect PresenceDetector::eyeRegion(const cv::Rect& face, const cv::Size& image)
{
    // Clipped to the image. A face at x = 600, 100 wide, in a 640-wide frame gives width 40; a
    // face 200 high gives 200 * 55 / 100 = 110 rows unless the image ends sooner.
    const int width = std::min(face.width, image.width - face.x);
    const int height = std::min(face.height * 55 / 100, image.height - face.y);
    // A face starting at or beyond the image edge leaves nothing, so no eye search runs.
    if (width <= 0 || height <= 0)
        return cv::Rect();
    return cv::Rect(face.x, face.y, width, height);
}

PresenceObservation PresenceDetector::processFrame(const cv::Mat& frame)
{
    PresenceObservation seen;
    if (frame.empty())
        return seen;

    cv::cvtColor(frame, m_gray, cv::COLOR_BGR2GRAY);
    m_motion.update(m_gray);
    const cv::Scalar frameSum = cv::sum(m_gray);
    // Mean grey level of the whole frame, 0 to 255.
    seen.frameBrightness = frameSum[0] / double(m_gray.total());
    seen.backgroundBrightness = seen.frameBrightness;

    if (cascadesLoaded()) {
        // Equalised into its own buffer: the light measures need the raw grey.
        cv::equalizeHist(m_gray, m_equalised);
        std::vector<cv::Rect> faces;
        // Scale step 1.3 and 4 neighbours; faces smaller than 80 by 80 pixels are ignored.
        m_faceCascade.detectMultiScale(m_equalised, faces, 1.3, 4, 0, cv::Size(80, 80));
        seen.faceCount = int(faces.size());
        const int best = largestFace(faces);
        if (best >= 0) {
            seen.faceFound = true;
            seen.face = faces[best];
            // Intersected with the image, so the sums never read outside m_gray.
            const cv::Rect inside = seen.face & cv::Rect(0, 0, m_gray.cols, m_gray.rows);
            const double faceSum = cv::sum(m_gray(inside))[0];
            seen.faceBrightness = faceSum / double(inside.area());
            // If the face covers the whole frame, nothing remains and the background keeps the
            // frame's mean.
            const double rest = double(m_gray.total()) - double(inside.area());
            if (rest > 0)
                seen.backgroundBrightness = (frameSum[0] - faceSum) / rest;
            seen.eyeRegion = eyeRegion(seen.face, m_gray.size());
            if (!seen.eyeRegion.empty()) {
                std::vector<cv::Rect> eyes;
                // Finer 1.1 steps and a 20 by 20 minimum inside the eye region; any hit at all
                // counts as eyes found.
                m_eyeCascade.detectMultiScale(m_equalised(seen.eyeRegion), eyes, 1.1, 3, 0, cv::Size(20, 20));
                seen.eyeCount = int(eyes.size());
            }
        }
    }
    // With no anchor yet every frame is steady; once there is one, a frame without a face is not.
    const bool steady = m_anchor.empty() || (seen.faceFound && steadyFace(m_anchor, seen.face));
    observeEyes(seen.eyeCount > 0, steady);
    // The anchor moves only on frames with eyes, so during a closure the face is compared with
    // where it was when the eyes were last open.
    if (seen.eyeCount > 0)
        m_anchor = seen.face;
    return seen;
}

bool PresenceDetector::steadyFace(const cv::Rect& anchor, const cv::Rect& face)
{
    if (anchor.empty() || face.empty())
        return false;
    // Example with an anchor 100 wide: the centre may move up to 8 pixels. A face 130 wide (growth
    // 1.3) is not steady; one 90 wide (0.9) is.
    const double dx = (face.x + face.width / 2.0) - (anchor.x + anchor.width / 2.0);
    const double dy = (face.y + face.height / 2.0) - (anchor.y + anchor.height / 2.0);
    const double growth = double(face.width) / double(anchor.width);
    return std::hypot(dx, dy) <= kMaxShift * anchor.width && growth <= kMaxGrowth && growth >= 1.0 / kMaxGrowth;
}

void PresenceDetector::observeEyes(bool eyesFound, bool steady)
{
    // m_disturbed stays set until eyes are seen again on a steady face outside a blink.
    if (!steady)
        m_disturbed = true;
    if (eyesFound) {
        const int oldOpen = m_openStreak;
        m_closedStreak = 0;
        // Streaks are capped at 10 open and 30 closed frames, so they stay small however long the
        // check runs.
        m_openStreak = std::min(oldOpen + 1, 10);
        if (m_inBlink) {
            ++m_blinkFrames;
            if (oldOpen == 0) {
                // First frame with eyes again: one frame back is not yet a blink.
                if (m_blinkFrames > kDropAfterFrames)
                    m_inBlink = false;
            } else {
                // The second consecutive open frame ends the closure. Example: eyes open, then 4
                // missing frames and 2 open ones. The blink starts at the second missing frame
                // with m_blinkFrames at 1, reaches 3 by the fourth, then 4 and 5 on the open
                // frames; since 5 <= 15, the blink counts unless a frame was unsteady.
                if (m_blinkFrames <= kMaxBlinkFrames && !m_disturbed)
                    ++m_blinkCount;
                m_inBlink = false;
                m_eyesSeenOpen = true;
            }
        }
        // One frame with eyes does not arm the machine; the second consecutive one does.
        if (!m_inBlink && oldOpen > 0)
            m_eyesSeenOpen = true;
        // Open eyes on a face that stayed put: the next closure starts clean.
        if (!m_inBlink && steady)
            m_disturbed = false;
        return;
    }

    m_closedStreak = std::min(m_closedStreak + 1, 30);
    m_openStreak = 0;
    if (m_inBlink) {
        ++m_blinkFrames;
        // A closure longer than 20 frames is dropped uncounted, and it cannot restart until the
        // eyes return, because m_closedStreak has already passed 2.
        if (m_blinkFrames > kDropAfterFrames)
            m_inBlink = false;
    } else if (m_eyesSeenOpen && m_closedStreak == 2) {
        m_inBlink = true;
        m_blinkFrames = 1;
    }
}

QImage PresenceDetector::displayImage(const cv::Mat& frame, const QSize& size)
{
    if (frame.empty() || size.isEmpty())
        return QImage();
    // Aspect is kept, and the result is at least 1 by 1: a 640 by 480 frame into 480 by 360 stays
    // 480 by 360, while an 8000 by 10 frame would scale to 480 by 0 and becomes 480 by 1.
    const QSize fitted = QSize(frame.cols, frame.rows).scaled(size, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    QImage image(fitted, QImage::Format_RGB32);
    cv::Mat scaled;
    // Nearest neighbour, the cheapest resize, since the picture is only displayed.
    cv::resize(frame, scaled, cv::Size(fitted.width(), fitted.height()), 0, 0, cv::INTER_NEAREST);
    // Written straight into the image's buffer: RGB32 is B, G, R, 0xff in
    // memory on the little-endian machines this runs on, which is BGRA.
    cv::Mat target(fitted.height(), fitted.width(), CV_8UC4, image.bits(), size_t(image.bytesPerLine()));
    cv::cvtColor(scaled, target, cv::COLOR_BGR2BGRA);
    return image;
}
