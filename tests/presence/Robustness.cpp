

/*
 * Builds a fixed table of named conditions, each a render function that draws a synthetic 640 ×
 * 480 frame for trial t, frame n and an eyes-open flag. Live rows drift the portrait slightly and
 * apply lighting, noise, blur, compression, scale, tilt, glasses or a mask. Spoof rows show a
 * photo that is still, shaken or has cut-out eyes. eyesOpen gives each trial a deterministic blink
 * schedule. runTrial feeds frames to a PresenceDetector and a PresenceGuidance until the first
 * blink is counted. measure repeats this over trials into a Row of pass rate, median time and most
 * frequent hint, which markdownRow formats as a table line.
 */
#include "Robustness.h"

#include "FaceFixture.h"
#include "presence/PresenceDetector.h"
#include "presence/PresenceGuidance.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace robustness {

namespace {

constexpr double kPi = 3.14159265358979323846;
const cv::Size kCanvas(facefixture::kFrameWidth, facefixture::kFrameHeight);
// The face in portrait coordinates (94 px wide), and where and how large it
// sits in a frame of a candidate at a laptop: about 150 px wide, a little
// above the middle.
const cv::Point2f kFaceCentre(211.0F, 109.0F);
const cv::Point2f kFramedCentre(320.0F, 200.0F);
// At this scale the 94 px portrait face becomes about 150 px wide, matching the framed size
// described above.
constexpr double kSeatedScale = 1.6;
const cv::Scalar kGrey(90, 90, 90);

// Where the portrait goes and how: the face centre, a scale and a tilt in degrees.
struct Pose {
    double x = kFramedCentre.x;
    double y = kFramedCentre.y;
    double scale = kSeatedScale;
    double angle = 0.0;
};

// A seated candidate is never perfectly still: a slow drift of a few pixels
// and a degree, different for every trial.
Pose livePose(int t, int n)
{
    Pose pose;
    const double phase = 0.9 * t;
    // The trial index shifts the phase, so each trial drifts differently; x moves by up to ±3 px,
    // y by ±2 px and the tilt by ±1°.
    pose.x += 3.0 * std::sin(0.13 * n + phase);
    pose.y += 2.0 * std::sin(0.09 * n + 2.0 * phase);
    pose.angle = 1.0 * std::sin(0.07 * n + phase);
    return pose;
}

// Pastes `portrait` in `pose` onto `canvas`; where `holes` is non-zero the
// canvas shows through.
void place(cv::Mat& canvas, const cv::Mat& portrait, const Pose& pose, const cv::Mat& holes = cv::Mat())
{
    // Rotates and scales about the face centre in portrait coordinates, then adds a translation so
    // that this centre lands on (pose.x, pose.y); with angle 0 and scale 1.6, (211, 109) maps to
    // (320, 200).
    cv::Mat m = cv::getRotationMatrix2D(kFaceCentre, pose.angle, pose.scale);
    m.at<double>(0, 2) += pose.x - kFaceCentre.x;
    m.at<double>(1, 2) += pose.y - kFaceCentre.y;
    cv::Mat layer;
    cv::warpAffine(portrait, layer, m, canvas.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::Mat mask(portrait.size(), CV_8U, cv::Scalar(255));
    if (!holes.empty())
        mask.setTo(0, holes);
    cv::Mat warpedMask;
    // Nearest-neighbour warping keeps the mask strictly 0 or 255, and the zero border means only
    // pixels covered by the warped portrait and not by a hole replace the canvas.
    cv::warpAffine(mask, warpedMask, m, canvas.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT);
    layer.copyTo(canvas, warpedMask);
}

const cv::Mat& basePortrait(bool open)
{
    // Both variants are built once and shared by every condition that reads them.
    static const cv::Mat opened = facefixture::portrait(true);
    static const cv::Mat closed = facefixture::portrait(false);
    return open ? opened : closed;
}

cv::Mat withGlassesVariant(bool open, int thickness, double GLARE, cv::Scalar rim);

cv::Mat withGlasses(bool open)
{
    return withGlassesVariant(open, 2, 0.5, cv::Scalar(45, 45, 45));
}

cv::Mat withGlassesVariant(bool open, int thickness, double GLARE, cv::Scalar rim)
{
    cv::Mat image = basePortrait(open).clone();
    // Thin dark rims, a bridge and the temples.
    if (thickness > 0) {
        cv::ellipse(image, cv::Point(189, 94), cv::Size(19, 16), 0, 0, 360, rim, thickness, cv::LINE_AA);
        cv::ellipse(image, cv::Point(232, 96), cv::Size(18, 16), 0, 0, 360, rim, thickness, cv::LINE_AA);
        cv::line(image, cv::Point(208, 93), cv::Point(214, 94), rim, thickness, cv::LINE_AA);
        cv::line(image, cv::Point(170, 92), cv::Point(163, 90), rim, thickness, cv::LINE_AA);
        cv::line(image, cv::Point(250, 95), cv::Point(258, 93), rim, thickness, cv::LINE_AA);
    }
    // The screen's light reflected on both lenses, over the eyes.
    cv::Mat glare = image.clone();
    cv::ellipse(glare, cv::Point(189, 94), cv::Size(15, 12), 0, 0, 360, cv::Scalar(250, 250, 250), cv::FILLED,
                cv::LINE_AA);
    cv::ellipse(glare, cv::Point(232, 96), cv::Size(14, 12), 0, 0, 360, cv::Scalar(250, 250, 250), cv::FILLED,
                cv::LINE_AA);
    // Blends the white-lens copy back at weight GLARE; with 0.5, each lens pixel becomes halfway
    // between the original and near-white.
    cv::addWeighted(glare, GLARE, image, 1.0 - GLARE, 0.0, image);
    return image;
}

cv::Mat withMask(bool open)
{
    cv::Mat image = basePortrait(open).clone();
    const std::vector<cv::Point> mask{{164, 118}, {258, 118}, {264, 146}, {242, 170}, {182, 170}, {158, 146}};
    // Filled polygon over the lower face, followed by two light straps drawn from its upper
    // corners.
    cv::fillPoly(image, std::vector<std::vector<cv::Point>>{mask}, cv::Scalar(235, 215, 190), cv::LINE_AA);
    cv::line(image, cv::Point(164, 120), cv::Point(160, 100), cv::Scalar(220, 220, 220), 2, cv::LINE_AA);
    cv::line(image, cv::Point(258, 120), cv::Point(262, 100), cv::Scalar(220, 220, 220), 2, cv::LINE_AA);
    return image;
}

// The portrait as a camera facing a bright window sees it: the exposure
// follows the window, so the head and shoulders come out dark.
cv::Mat backlit(bool open)
{
    cv::Mat image;
    // Scales every channel by 0.35, darkening the subject before the background is replaced.
    basePortrait(open).convertTo(image, -1, 0.35, 0.0);
    cv::Mat person(image.size(), CV_8U, cv::Scalar(0));
    cv::ellipse(person, cv::Point(211, 112), cv::Size(68, 88), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    const std::vector<cv::Point> shoulders{{150, 180}, {272, 180}, {420, 480}, {20, 480}};
    cv::fillPoly(person, std::vector<std::vector<cv::Point>>{shoulders}, cv::Scalar(255));
    // Pixels outside the head ellipse and shoulder trapezoid become the bright window colour, so
    // only the silhouette stays dark.
    image.setTo(cv::Scalar(238, 240, 242), person == 0);
    return image;
}

cv::Mat eyeHoles()
{
    cv::Mat holes(basePortrait(true).size(), CV_8U, cv::Scalar(0));
    // Same centres as the glasses lenses; used as holes in place so that the background shows
    // through where the eyes would be.
    cv::ellipse(holes, cv::Point(189, 94), cv::Size(15, 10), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    cv::ellipse(holes, cv::Point(232, 96), cv::Size(14, 10), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    return holes;
}

// A textured scene larger than the frame, for a background that moves.
const cv::Mat& scenery()
{
    static const cv::Mat scene = []() {
        // Twice the frame size in each direction, so a frame-sized window can move across it.
        cv::Mat noise(kCanvas.height * 2, kCanvas.width * 2, CV_8UC3);
        cv::RNG rng(5);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(noise, noise, cv::Size(0, 0), 6.0);
        // The blur flattens the uniform noise towards mid-grey, so it is stretched back to the
        // full 0–255 range to keep visible texture.
        cv::normalize(noise, noise, 0, 255, cv::NORM_MINMAX);
        return noise;
    }();
    return scene;
}

cv::Mat canvas(const cv::Scalar& colour = kGrey)
{
    return cv::Mat(kCanvas, CV_8UC3, colour);
}

void addNoise(cv::Mat& frame, double sigma, int t, int n)
{
    // Signed 16-bit working copy so negative noise and sums above 255 do not wrap; the conversion
    // back to 8 bits saturates.
    cv::Mat noise(frame.size(), CV_16SC3);
    // Seeded from both trial and frame, so each frame gets its own noise and a rerun reproduces it
    // exactly.
    cv::RNG rng(std::uint64_t(t) * 100003U + std::uint64_t(n) + 1U);
    rng.fill(noise, cv::RNG::NORMAL, 0, sigma);
    cv::Mat wide;
    frame.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(frame, CV_8UC3);
}

void applyGamma(cv::Mat& frame, double gamma)
{
    cv::Mat table(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i)
        table.at<uchar>(i) = cv::saturate_cast<uchar>(255.0 * std::pow(i / 255.0, gamma));
    cv::LUT(frame, table, frame);
}

void motionBlur(cv::Mat& frame, int length)
{
    // A horizontal box filter only; a length of 0 or 1 leaves the frame unchanged, which the
    // waved-photo spoof uses for its still phase.
    if (length > 1)
        cv::blur(frame, frame, cv::Size(length, 1));
}

void jpeg(cv::Mat& frame, int quality)
{
    std::vector<uchar> bytes;
    // An encode and decode round trip, so the frame carries real JPEG block artefacts at the given
    // quality.
    cv::imencode(".jpg", frame, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
    frame = cv::imdecode(bytes, cv::IMREAD_COLOR);
}

// A live candidate with a post-processing step on every frame.
Condition live(const QString& name, std::function<void(cv::Mat&, int t, int n)> effect = {})
{
    // The effect is optional; an empty std::function leaves the placed frame as it is.
    return {name, false, [effect](int t, int n, bool open) {
                cv::Mat frame = canvas();
                place(frame, basePortrait(open), livePose(t, n));
                if (effect)
                    effect(frame, t, n);
                return frame;
            }};
}

// A live candidate whose portrait is changed before it is placed.
Condition livePortrait(const QString& name, std::function<cv::Mat(bool open)> make, const cv::Scalar& background,
                       double scale = kSeatedScale, double angle = 0.0, double noise = 0.0)
{
    // Both portraits are made once; a frame only places one.
    auto cache = std::make_shared<std::array<cv::Mat, 2>>();
    // Captures the shared_ptr by value, so all copies of this render function fill and reuse the
    // same two cached portraits.
    return {name, false, [=](int t, int n, bool open) {
                cv::Mat& portrait = (*cache)[open ? 1 : 0];
                if (portrait.empty())
                    portrait = make(open);
                Pose pose = livePose(t, n);
                // The scale replaces the drift's scale, while the fixed angle is added on top of
                // the drift's small tilt.
                pose.scale = scale;
                pose.angle += angle;
                cv::Mat frame = canvas(background);
                place(frame, portrait, pose);
                if (noise > 0)
                    addNoise(frame, noise, t, n);
                return frame;
            }};
}

std::vector<Condition> makeConditions()
{
    std::vector<Condition> rows;
    rows.push_back(live(QStringLiteral("reference (fixture, slight head drift)")));
    rows.push_back(
        live(QStringLiteral("dim room: brightness −60 %"), [](cv::Mat& f, int, int) { f.convertTo(f, -1, 0.4, 0.0); }));
    rows.push_back(live(QStringLiteral("dim room: brightness −60 %, gamma 1.5"), [](cv::Mat& f, int, int) {
        f.convertTo(f, -1, 0.4, 0.0);
        applyGamma(f, 1.5);
    }));
    rows.push_back(livePortrait(QStringLiteral("strong backlight: bright window, dark face"), backlit,
                                cv::Scalar(238, 240, 242), kSeatedScale, 0.0, 4.0));
    rows.push_back(
        live(QStringLiteral("sensor noise (σ = 15)"), [](cv::Mat& f, int t, int n) { addNoise(f, 15, t, n); }));
    rows.push_back(live(QStringLiteral("motion blur (7 px)"), [](cv::Mat& f, int, int) { motionBlur(f, 7); }));
    rows.push_back(live(QStringLiteral("heavy JPEG (q30)"), [](cv::Mat& f, int, int) { jpeg(f, 30); }));
    rows.push_back(livePortrait(
        QStringLiteral("small face (~80 px, far from the camera)"), [](bool open) { return basePortrait(open); }, kGrey,
        0.86));
    rows.push_back(livePortrait(
        QStringLiteral("head tilted +10°"), [](bool open) { return basePortrait(open); }, kGrey, kSeatedScale, 10.0));
    rows.push_back(livePortrait(
        QStringLiteral("head tilted −10°"), [](bool open) { return basePortrait(open); }, kGrey, kSeatedScale, -10.0));
    rows.push_back(livePortrait(QStringLiteral("glasses with reflections"), withGlasses, kGrey));
    rows.push_back(livePortrait(QStringLiteral("mask over the lower face"), withMask, kGrey));

    rows.push_back({QStringLiteral("spoof: still photo (same frame repeated)"), true, [](int, int, bool) {
                        // Built once with the default pose and returned unchanged for every trial
                        // and frame, so nothing moves between frames.
                        static const cv::Mat still = [] {
                            cv::Mat frame = canvas();
                            place(frame, basePortrait(true), Pose());
                            return frame;
                        }();
                        return still;
                    }});
    rows.push_back({QStringLiteral("spoof: hand-held print (moved, scaled, tilted)"), true, [](int t, int n, bool) {
                        const double phase = 1.3 * t;
                        Pose pose;
                        // Periods of 60, 85, 70 and 50 frames give up to ±40 px horizontally, ±20
                        // px vertically, ±10 % scale and ±8° tilt, with a phase per trial.
                        pose.x += 40.0 * std::sin(2 * kPi * n / 60.0 + phase);
                        pose.y += 20.0 * std::sin(2 * kPi * n / 85.0 + phase);
                        pose.scale = kSeatedScale * (1.0 + 0.1 * std::sin(2 * kPi * n / 70.0 + phase));
                        pose.angle = 8.0 * std::sin(2 * kPi * n / 50.0 + phase);
                        cv::Mat frame = canvas();
                        place(frame, basePortrait(true), pose);
                        addNoise(frame, 3.0, t, n);
                        return frame;
                    }});
    rows.push_back({QStringLiteral("spoof: photo waved until it blurs"), true, [](int t, int n, bool) {
                        // Held still for a second, then shaken for half a second.
                        const int cycle = 30;
                        // The 7 × t offset puts each trial at a different point of the cycle;
                        // frames with k from 0 to 19 are still and those from 20 to 29 are shaken.
                        const int k = (n + 7 * t) % cycle;
                        Pose pose;
                        int blur = 0;
                        if (k >= 20) {
                            const int step = k - 20;
                            // Steps 0 to 9 give offsets 0, 1, 2, 3, 4, 5, 4, 3, 2, 1, times 40 px,
                            // so the photo swings up to 200 px out and back under a 40 px blur.
                            const int offset = step < 5 ? step : 10 - step;
                            pose.x += 40.0 * offset;
                            blur = 40;
                        }
                        cv::Mat frame = canvas();
                        place(frame, basePortrait(true), pose);
                        motionBlur(frame, blur);
                        addNoise(frame, 3.0, t, n);
                        return frame;
                    }});
    rows.push_back({QStringLiteral("spoof: photo with eyes cut out, moving background"), true, [](int t, int n, bool) {
                        static const cv::Mat holes = eyeHoles();
                        const cv::Mat& scene = scenery();
                        // The window slides 6 px right and 3 px down per frame, wrapping within
                        // 640 and 480 px, so the background changes while the face only drifts.
                        const int x = (n * 6 + 40 * t) % (scene.cols - kCanvas.width);
                        const int y = (n * 3 + 25 * t) % (scene.rows - kCanvas.height);
                        cv::Mat frame = scene(cv::Rect(cv::Point(x, y), kCanvas)).clone();
                        Pose pose = livePose(t, n);
                        place(frame, basePortrait(true), pose, holes);
                        addNoise(frame, 3.0, t, n);
                        return frame;
                    }});
    return rows;
}

PresenceHint mostFrequent(const std::map<PresenceHint, int>& counts)
{
    // An empty map yields None; because the comparison is strict, a tie keeps the hint that comes
    // first in map order.
    PresenceHint best = PresenceHint::None;
    int most = 0;
    for (const auto& [hint, count] : counts) {
        if (count > most) {
            most = count;
            best = hint;
        }
    }
    return best;
}

} // namespace

const std::vector<Condition>& conditions()
{
    // Built on the first call and then shared; the render functions keep their caches for the life
    // of the process.
    static const std::vector<Condition> rows = makeConditions();
    return rows;
}

const Condition& condition(const QString& name)
{
    for (const Condition& row : conditions()) {
        // Prefix match, so a caller can pass just the start of a row name; the first matching row
        // in table order wins.
        if (row.name.startsWith(name))
            return row;
    }
    // Returned when no row matches, as a default-constructed Condition.
    static const Condition none;
    return none;
}

bool eyesOpen(int t, int n)
{
    // Seeded from the trial only, and the schedule is replayed from the start for each n, so any
    // frame's state follows from (t, n) alone.
    cv::RNG rng(std::uint64_t(t) * 7919U + 17U);
    // The first blink starts at frame 20–60, lasts 3–6 frames, and is followed by a gap of 40–100
    // frames; with start 30 and length 4, frames 30 to 33 are closed.
    int start = rng.uniform(20, 61);
    while (start <= n) {
        const int length = rng.uniform(3, 7);
        if (n < start + length)
            return false;
        start += length + rng.uniform(40, 101);
    }
    return true;
}

Outcome runTrial(PresenceDetector& detector, const Condition& condition, int t, int frames)
{
    // Resetting first keeps blinks and state from the previous trial from carrying into this one.
    detector.reset();
    PresenceGuidance guidance;
    std::map<PresenceHint, int> shown;
    Outcome outcome;
    for (int n = 0; n < frames; ++n) {
        const cv::Mat frame = condition.render(t, n, eyesOpen(t, n));
        const PresenceObservation seen = detector.processFrame(frame);
        guidance.observe(seen, detector.blinkCount());
        // Counts the hint shown on each frame, so the outcome reports the hint displayed most
        // often during the trial.
        if (guidance.hint() != PresenceHint::None)
            ++shown[guidance.hint()];
        if (detector.blinkCount() > 0) {
            outcome.passed = true;
            // One-based, so a pass on frame n = 39 records 40 frames.
            outcome.framesToPass = n + 1;
            break;
        }
    }
    outcome.hint = mostFrequent(shown);
    return outcome;
}

Row measure(PresenceDetector& detector, const Condition& condition, int trials, int frames)
{
    Row row;
    row.name = condition.name;
    row.spoof = condition.spoof;
    row.trials = trials;
    std::vector<double> times;
    std::map<PresenceHint, int> hints;
    for (int t = 0; t < trials; ++t) {
        const Outcome outcome = runTrial(detector, condition, t, frames);
        if (outcome.passed) {
            ++row.passes;
            times.push_back(outcome.framesToPass * kFrameSeconds);
        }
        if (outcome.hint != PresenceHint::None)
            ++hints[outcome.hint];
    }
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        // Takes the element at index size/2, which is the upper middle for an even count; with
        // four times it is the third smallest.
        row.medianSeconds = times[times.size() / 2];
    }
    // Only trials whose own most frequent hint was not None vote here, so None results only when
    // no trial showed any hint.
    row.hint = mostFrequent(hints);
    return row;
}

QString hintName(PresenceHint hint)
{
    switch (hint) {
    case PresenceHint::None:
        return QStringLiteral("—");
    case PresenceHint::NoFace:
        return QStringLiteral("no face");
    case PresenceHint::SeveralFaces:
        return QStringLiteral("several faces");
    case PresenceHint::TooDark:
        return QStringLiteral("too dark");
    case PresenceHint::Backlit:
        return QStringLiteral("backlit");
    case PresenceHint::FaceTooSmall:
        return QStringLiteral("face too small");
    case PresenceHint::EyesNotFound:
        return QStringLiteral("eyes not found");
    }
    // Reached only for a value outside the listed enumerators, which yields an empty cell.
    return QString();
}

QString markdownRow(const Row& row)
{
    const QString rate = QStringLiteral("%1 % (%2/%3)")
                             .arg(row.trials > 0 ? 100 * row.passes / row.trials : 0)
                             .arg(row.passes)
                             .arg(row.trials);
    const QString time =
        row.medianSeconds < 0 ? QStringLiteral("—") : QStringLiteral("%1 s").arg(row.medianSeconds, 0, 'f', 2);
    return QStringLiteral("| %1 | %2 | %3 | %4 |").arg(row.name, rate, time, hintName(row.hint));
}

} // namespace robustness
