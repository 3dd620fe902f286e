/*
 * Builds synthetic test frames from one portrait image that is read from disk once and cached.
 * Callers get deep copies, so drawing on a result never alters the cache. Closed-eye variants
 * paint skin-coloured lids and a dark lash line over two fixed eye boxes. Frames and the two-face
 * image paste the portrait onto grey canvases, clipping at the edges. A blink code becomes a frame
 * list whose entries share one open and one closed buffer, and writeSequence relies on that
 * sharing to encode each distinct image only once.
 */
#include "FaceFixture.h"

#include <QDir>
#include <QFile>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <map>

namespace facefixture {

namespace {

const cv::Scalar kCanvasGrey(90, 90, 90);

// Reads the file on the first call only and keeps it in a function-local static; cv::imread yields
// an empty Mat when the file cannot be read.
const cv::Mat& loadedPortrait()
{
    static const cv::Mat image = cv::imread(VELTRA_PRESENCE_FIXTURE_DIR "/face-frontal-480.jpg", cv::IMREAD_COLOR);
    return image;
}

void paste(cv::Mat& canvas, const cv::Mat& image, cv::Point at)
{
    // Clips the pasted rectangle to the canvas, so a partly off-canvas position still copies the
    // visible part; for example, a 480 × 480 image at (−10, 0) on 640 × 480 gives target (0, 0,
    // 470, 480) and source (10, 0, 470, 480).
    const cv::Rect target = cv::Rect(at, image.size()) & cv::Rect(cv::Point(0, 0), canvas.size());
    if (target.empty())
        return;
    image(cv::Rect(target.tl() - at, target.size())).copyTo(canvas(target));
}

} // namespace

cv::Mat portrait(bool eyesOpen)
{
    // Cloned so that the drawing below and any caller edits leave the cached image untouched.
    cv::Mat image = loadedPortrait().clone();
    // An empty image is returned as is because the eye rectangles below would index outside it.
    if (eyesOpen || image.empty())
        return image;
    for (const cv::Rect& eye : {cv::Rect(176, 81, 26, 26), cv::Rect(220, 84, 24, 24)}) {
        const cv::Rect lid(eye.x, eye.y + 4, eye.width, eye.height - 8);
        // The lid colour is the mean of the 6 pixel rows just above each eye box, so the painted
        // band blends with the surrounding skin.
        const cv::Scalar skin = cv::mean(image(cv::Rect(eye.x, eye.y - 6, eye.width, 6)));
        image(lid).setTo(skin);
        const int middle = lid.y + lid.height / 2;
        cv::line(image, cv::Point(lid.x, middle), cv::Point(lid.x + lid.width - 1, middle), cv::Scalar(40, 40, 40), 2);
    }
    return image;
}

cv::Mat frame(bool eyesOpen, cv::Point at, cv::Size canvas)
{
    cv::Mat result(canvas, CV_8UC3, kCanvasGrey);
    paste(result, portrait(eyesOpen), at);
    return result;
}

cv::Mat emptyFrame(cv::Size canvas)
{
    return cv::Mat(canvas, CV_8UC3, kCanvasGrey);
}

cv::Mat twoFaces(bool largerOnLeft)
{
    cv::Mat large;
    // The enlarged copy is 600 × 600 against the plain 480 × 480; the smaller one is offset 60 px
    // down, so it is centred vertically on the 600 px canvas.
    cv::resize(portrait(), large, cv::Size(600, 600));
    cv::Mat result(600, 1200, CV_8UC3, kCanvasGrey);
    if (largerOnLeft) {
        paste(result, large, cv::Point(0, 0));
        paste(result, portrait(), cv::Point(680, 60));
    } else {
        paste(result, portrait(), cv::Point(0, 60));
        paste(result, large, cv::Point(560, 0));
    }
    return result;
}

std::vector<cv::Mat> blinkFrames(const QString& code)
{
    // Both frames are rendered once and pushed as shallow cv::Mat copies, so every 'o' entry
    // shares one pixel buffer and every 'c' entry shares the other.
    const cv::Mat open = frame(true);
    const cv::Mat closed = frame(false);
    std::vector<cv::Mat> frames;
    for (const QChar c : code) {
        if (c == QLatin1Char('o'))
            frames.push_back(open);
        else if (c == QLatin1Char('c'))
            frames.push_back(closed);
    }
    return frames;
}

QString writeSequence(const QString& dir, const std::vector<cv::Mat>& frames)
{
    if (!QDir().mkpath(dir))
        return QString();
    // Keyed by pixel-buffer address, so frames that share data, such as those from blinkFrames,
    // map to the first file written for them; for "ooc", frame_0000 is encoded, frame_0001 is
    // copied from it and frame_0002 is encoded.
    std::map<const uchar*, QString> written;
    for (size_t i = 0; i < frames.size(); ++i) {
        const QString path = dir + QStringLiteral("/frame_%1.png").arg(i, 4, 10, QLatin1Char('0'));
        const auto same = written.find(frames[i].data);
        if (same != written.end()) {
            if (!QFile::copy(same->second, path))
                return QString();
            continue;
        }
        if (!cv::imwrite(QFile::encodeName(path).toStdString(), frames[i]))
            return QString();
        written.emplace(frames[i].data, path);
    }
    // A printf-style pattern that cv::VideoCapture with CAP_IMAGES expands to the numbered files
    // written above.
    return dir + QStringLiteral("/frame_%04d.png");
}

} // namespace facefixture
