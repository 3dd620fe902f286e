/*
 * Tests PresenceDetector through QTest data-driven slots. The blink state machine is fed directly
 * through observeEyes. The same eye codes are drawn as image sequences, read back through
 * PresenceCamera and passed to processFrame with the real cascades. Other slots cover the static
 * geometry helpers, the micro-motion score, cascade discovery and fallback with the events it
 * logs, and conversion of frames for display. initTestCase loads cascades into the shared
 * m_detector, so every slot that reuses it calls reset first and earlier frames cannot carry into
 * its counts.
 */
#include "presence/PresenceDetector.h"

#include "FaceFixture.h"
#include "presence/PresenceCamera.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>

// Registering these as metatypes lets QTest::addColumn and QFETCH carry rectangles and rectangle
// lists as data columns in largestFace_data and eyeRegion_data.
Q_DECLARE_METATYPE(cv::Rect)
Q_DECLARE_METATYPE(std::vector<cv::Rect>)

namespace {

// 'o' eyes found, 'c' eyes missing; spaces are for reading. `frames` closed
// frames between two parts.
QString closure(const char* before, int frames, const char* after)
{
    // Builds one code string. For example, closure("oo", 14, "oo") gives two 'o', fourteen 'c' and
    // two 'o', eighteen characters, so long timed runs need not be spelled out.
    return QString::fromLatin1(before) + QString(frames, QLatin1Char('c')) + QString::fromLatin1(after);
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // Succeeds only when the file opens and every byte is written, so a short write of a cascade
    // copy fails the QVERIFY around it.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray resource(const char* name)
{
    QFile file(QStringLiteral(":/haarcascades/") + QLatin1String(name));
    // Returns an empty array when the embedded resource cannot be opened, so a copy made from it
    // is an empty file rather than an error here.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

PresenceDetector::CascadeSources sourcesWith(const QStringList& directories)
{
    // Starting from standard() keeps its face and eye resource paths, so only the directory list
    // changes and the embedded pair stays the last fallback.
    PresenceDetector::CascadeSources sources = PresenceDetector::CascadeSources::standard();
    sources.directories = directories;
    return sources;
}

} // namespace

class TestPresenceDetector : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        testenv::isolateUserData();
        testenv::initQuietLogger();
        // The image-sequence capture warns at the end of every sequence.
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
        // Every capture and robustness test draws on the portrait, so a missing fixture stops the
        // run here instead of failing later slots obscurely.
        QVERIFY2(!facefixture::portrait().empty(), "fixture portrait missing");
        // Sequence and cascade files are all written under m_work, so it must exist before any
        // slot runs.
        QVERIFY(m_work.isValid());
        // The cascades loaded here from the standard sources serve every slot that uses
        // m_detector.
        QVERIFY(m_detector.loadCascades());
    }

    // The blink machine alone, one eyes-found flag per frame.
    void blinkMachine_data()
    {
        // Each row gives an eye code, the blinkCount expected after feeding it, and whether a
        // closure is still open at the end.
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("blinks");
        QTest::addColumn<bool>("inBlink");
        QTest::addRow("normal blink") << "oo cc oo" << 1 << false;
        QTest::addRow("one missing frame never starts a closure") << "oo c oo c oo" << 0 << false;
        QTest::addRow("two missing frames start one") << "oo cc" << 0 << true;
        QTest::addRow("single frame back keeps the closure") << "oo ccc o ccc" << 0 << true;
        QTest::addRow("single frame back, then two") << "oo ccc o ccc oo" << 1 << false;
        // This row and the next pin the timing boundary: fourteen 'c' between open pairs yields a
        // blink, fifteen yields none.
        QTest::addRow("timed 15 frames counts") << closure("oo", 14, "oo") << 1 << false;
        QTest::addRow("timed 16 frames does not") << closure("oo", 15, "oo") << 0 << false;
        QTest::addRow("re-armed after an uncounted closure") << closure("oo", 15, "oo cc oo") << 1 << false;
        QTest::addRow("past 20 dropped, then a blink") << closure("oo", 25, "oo cc oo") << 1 << false;
        QTest::addRow("dropped on the first frame back") << closure("oo", 21, "o") << 0 << false;
        QTest::addRow("re-armed after a drop") << closure("oo", 21, "oo cc oo") << 1 << false;
        // These two rows show that a closure only counts after two open frames in a row have been
        // seen first.
        QTest::addRow("never armed: arrives with eyes closed") << "ccccc o cc o cc" << 0 << false;
        QTest::addRow("never armed: open one frame at a time") << "o c o cc o cc" << 0 << false;
        QTest::addRow("two blinks") << "oo cc oo ccc oo" << 2 << false;
        // 'm': eyes missing on a frame where the face was lost or had moved.
        QTest::addRow("face moved during the closure") << "oo cm oo" << 0 << false;
        QTest::addRow("face moved as the closure began") << "oo mc oo" << 0 << false;
        QTest::addRow("re-armed after a moved closure") << "oo cmc oo cc oo" << 1 << false;
        QTest::addRow("moved while open, then a still blink") << "oo m oo cc oo" << 1 << false;
    }
    void blinkMachine()
    {
        QFETCH(QString, code);
        QFETCH(int, blinks);
        QFETCH(bool, inBlink);
        PresenceDetector detector;
        // Spaces are skipped. 'o' reports eyes found, while 'c' and 'm' report them missing, and
        // only 'm' passes false as the second flag to mark a lost or moved face.
        for (const QChar c : code) {
            if (c != QLatin1Char(' '))
                detector.observeEyes(c == QLatin1Char('o'), c != QLatin1Char('m'));
        }
        QCOMPARE(detector.blinkCount(), blinks);
        QCOMPARE(detector.inBlink(), inBlink);
        // However long the runs, the open streak must stay at or below 10 and the closed streak at
        // or below 30, so the counters do not grow with the input.
        QVERIFY(detector.openStreak() <= 10 && detector.closedStreak() <= 30);
    }

    // The same sequences as real frames, read back by OpenCV's image-sequence
    // capture and run through the real cascades.
    void blinkThroughCapture_data() { blinkMachine_data(); }
    void blinkThroughCapture()
    {
        QFETCH(QString, code);
        QFETCH(int, blinks);
        QFETCH(bool, inBlink);
        // The 'm' rows are skipped because a frame image cannot express a moved face the way the
        // flag does.
        if (code.contains(QLatin1Char('m')))
            QSKIP("moving faces are drawn by the robustness sequences");
        // With spaces removed, each character matches one frame, so index points into compact
        // directly.
        const QString compact = QString(code).remove(QLatin1Char(' '));
        // The pre-increment gives each data row its own directory, so no frames from an earlier
        // row can be read back.
        const QString dir = m_work.filePath(QStringLiteral("sequence-%1").arg(++m_sequences));
        // An empty pattern means the frames could not be written.
        const QString pattern = facefixture::writeSequence(dir, facefixture::blinkFrames(compact));
        QVERIFY(!pattern.isEmpty());

        auto capture = PresenceCamera::imageSequence(pattern).open();
        QVERIFY(capture->isOpened());
        // m_detector is shared across slots, so its blink and streak state must be cleared before
        // this sequence.
        m_detector.reset();
        int index = 0;
        cv::Mat frame;
        // The loop stops at the first failed read or empty frame, which is where the
        // image-sequence capture runs out.
        while (capture->read(frame) && !frame.empty()) {
            // A frame beyond the code's length would mean extra files in the directory.
            QVERIFY(index < compact.size());
            const PresenceObservation seen = m_detector.processFrame(frame);
            QVERIFY2(seen.faceFound, qPrintable(QStringLiteral("no face on frame %1").arg(index)));
            // Each frame's detection must agree with its letter, so a wrong blink count below
            // points at the machine rather than at the cascades.
            QCOMPARE(seen.eyeCount > 0, compact.at(index) == QLatin1Char('o'));
            ++index;
        }
        // Fewer frames than letters would leave the end of the code untested.
        QCOMPARE(index, int(compact.size()));
        QCOMPARE(m_detector.blinkCount(), blinks);
        QCOMPARE(m_detector.inBlink(), inBlink);
    }

    void largerFaceWins_data()
    {
        QTest::addColumn<bool>("largerOnLeft");
        QTest::addRow("larger on the left") << true;
        QTest::addRow("larger on the right") << false;
    }
    void largerFaceWins()
    {
        QFETCH(bool, largerOnLeft);
        m_detector.reset();
        const PresenceObservation seen = m_detector.processFrame(facefixture::twoFaces(largerOnLeft));
        QVERIFY(seen.faceFound);
        QVERIFY2(seen.face.width > 100, qPrintable(QString::number(seen.face.width)));
        // The face chosen must sit on the side the larger face was drawn, not the side found
        // first.
        QCOMPARE(seen.face.x < 600, largerOnLeft);
        QVERIFY(seen.eyeCount > 0);
    }

    void largestFace_data()
    {
        QTest::addColumn<std::vector<cv::Rect>>("faces");
        QTest::addColumn<int>("index");
        // An empty list yields -1 rather than an index.
        QTest::addRow("none") << std::vector<cv::Rect>{} << -1;
        QTest::addRow("later larger") << std::vector<cv::Rect>{{0, 0, 90, 90}, {200, 0, 120, 100}} << 1;
        // On equal areas the earlier index is kept.
        QTest::addRow("equal areas: the first") << std::vector<cv::Rect>{{0, 0, 100, 100}, {200, 0, 100, 100}} << 0;
        // Both areas are 10000 (50 × 200 and 100 × 100), so the shape is ignored and the tie still
        // goes to the first.
        QTest::addRow("same area, other shape") << std::vector<cv::Rect>{{0, 0, 50, 200}, {200, 0, 100, 100}} << 0;
    }
    void largestFace()
    {
        QFETCH(std::vector<cv::Rect>, faces);
        QFETCH(int, index);
        QCOMPARE(PresenceDetector::largestFace(faces), index);
    }

    void eyeRegion_data()
    {
        QTest::addColumn<cv::Rect>("face");
        QTest::addColumn<cv::Rect>("region");
        // addRow takes a printf-style format, so %% prints one percent sign. A height of 100 gives
        // 55 rows.
        QTest::addRow("inside: upper 55 %%") << cv::Rect(10, 10, 100, 100) << cv::Rect(10, 10, 100, 55);
        // 93 × 0.55 is 51.15, which becomes 51.
        QTest::addRow("odd height rounds down") << cv::Rect(0, 0, 93, 93) << cv::Rect(0, 0, 93, 51);
        // The region is clipped to the 640-wide frame: 600 + 100 overshoots, leaving width 40.
        QTest::addRow("right edge") << cv::Rect(600, 10, 100, 100) << cv::Rect(600, 10, 40, 55);
        // 55 rows from y 450 would reach 505, so the region is clipped to 480, leaving 30.
        QTest::addRow("bottom edge") << cv::Rect(10, 450, 100, 100) << cv::Rect(10, 450, 100, 30);
        // Both clips at once: 0.55 × 200 gives 110 rows from 400, cut to 80, and 560 + 120 is cut
        // to width 80.
        QTest::addRow("corner") << cv::Rect(560, 400, 120, 200) << cv::Rect(560, 400, 80, 80);
        // A face starting at x 640 lies wholly outside the frame, giving an empty rectangle.
        QTest::addRow("outside") << cv::Rect(640, 0, 50, 50) << cv::Rect();
        // 0.55 of one row rounds down to zero rows, so no region is returned.
        QTest::addRow("too small for a row") << cv::Rect(0, 0, 1, 1) << cv::Rect();
    }
    void eyeRegion()
    {
        QFETCH(cv::Rect, face);
        QFETCH(cv::Rect, region);
        QCOMPARE(PresenceDetector::eyeRegion(face, cv::Size(640, 480)), region);
    }

    void faceAtTheEdge()
    {
        m_detector.reset();
        const cv::Mat frame = facefixture::frame(true, cv::Point(382, 100));
        const PresenceObservation seen = m_detector.processFrame(frame);
        QVERIFY(seen.faceFound);
        // The face's right edge must pass x 620 in a 640-wide frame, so detection still works when
        // the face touches the border.
        QVERIFY2(seen.face.br().x > 620, qPrintable(QString::number(seen.face.br().x)));
        QVERIFY(seen.eyeCount > 0);
        // Intersecting with the frame leaves the eye region unchanged only if it lies wholly
        // inside.
        QVERIFY((seen.eyeRegion & cv::Rect(0, 0, frame.cols, frame.rows)) == seen.eyeRegion);
    }

    void microMotion()
    {
        PresenceDetector detector; // no cascades: only the motion score matters here
        const cv::Mat still = facefixture::frame(true);
        for (int i = 0; i < 5; ++i)
            detector.processFrame(still);
        // Identical frames give no difference, so the score stays exactly zero.
        QCOMPARE(detector.microMotionScore(), 0.0);

        const cv::Mat moved = facefixture::frame(true, cv::Point(86, 3));
        cv::Mat grayA;
        cv::Mat grayB;
        cv::Mat diff;
        cv::cvtColor(still, grayA, cv::COLOR_BGR2GRAY);
        cv::cvtColor(moved, grayB, cv::COLOR_BGR2GRAY);
        cv::absdiff(grayA, grayB, diff);
        // The target is the mean absolute gray difference between the two frames, scaled from
        // 0–255 to 0–1.
        const double target = cv::mean(diff)[0] / 255.0;
        // The shift must change enough pixels for the convergence checks below to mean anything.
        QVERIFY(target > 0.01);

        // The first frame after a reset only becomes the reference, even one
        // that differs from the frame before the reset.
        detector.reset();
        detector.processFrame(moved);
        QCOMPARE(detector.microMotionScore(), 0.0);

        double previous = 0.0;
        // Alternating frames keep every difference equal to the target. The score must rise on
        // every frame, end within 1 % of the target after 200 frames, and never exceed it.
        for (int i = 0; i < 200; ++i) {
            detector.processFrame(i % 2 ? moved : still);
            QVERIFY(detector.microMotionScore() > previous);
            previous = detector.microMotionScore();
        }
        QVERIFY(std::abs(previous - target) < 0.01 * target);
        QVERIFY(previous <= target);
    }

    // A frame of another size (the camera changed resolution) restarts the
    // reference instead of failing on every frame after it.
    void microMotionAcrossResolutions()
    {
        PresenceDetector detector;
        detector.processFrame(facefixture::frame(true));
        detector.processFrame(facefixture::frame(true, cv::Point(90, 0)));
        const double before = detector.microMotionScore();
        QVERIFY(before > 0);
        // A frame of another size only becomes the new reference, so the score is left as it was.
        detector.processFrame(facefixture::emptyFrame(cv::Size(320, 240)));
        QCOMPARE(detector.microMotionScore(), before);
        // The second frame of the new size is compared with the first. Their difference is zero,
        // so the score falls.
        detector.processFrame(facefixture::emptyFrame(cv::Size(320, 240)));
        QVERIFY(detector.microMotionScore() < before);
    }

    void standardSearchOrder()
    {
        // A set variable must put its value first in the list, unchanged.
        qputenv("OPENCV_HAARCASCADES_DIR", "/srv/cascades");
        PresenceDetector::CascadeSources sources = PresenceDetector::CascadeSources::standard();
        // The remaining entries are relative to the executable's directory, which needs the
        // application object that QTEST_MAIN creates.
        const QString app = QCoreApplication::applicationDirPath();
        const QStringList expected{QStringLiteral("/srv/cascades"),
                                   app + QStringLiteral("/../Resources/haarcascades/"),
                                   app + QStringLiteral("/haarcascades/"),
                                   QStringLiteral("/opt/homebrew/share/opencv4/haarcascades/"),
                                   QStringLiteral("/usr/local/share/opencv4/haarcascades/"),
                                   QStringLiteral("/usr/share/opencv4/haarcascades/")};
        QCOMPARE(sources.directories, expected);
        QCOMPARE(sources.faceResource, QStringLiteral(":/haarcascades/haarcascade_frontalface_default.xml"));
        QCOMPARE(sources.eyeResource, QStringLiteral(":/haarcascades/haarcascade_eye.xml"));

        // An empty value is treated as unset, so the list loses only its first entry.
        qputenv("OPENCV_HAARCASCADES_DIR", "");
        sources = PresenceDetector::CascadeSources::standard();
        QCOMPARE(sources.directories, expected.mid(1));
        // Clearing the variable keeps it from steering cascade loading in later slots.
        qunsetenv("OPENCV_HAARCASCADES_DIR");
    }

    // The environment's directory comes first and is logged as the origin.
    void cascadesFromEnvironment()
    {
        const QString dir = m_work.filePath(QStringLiteral("env-cascades"));
        QVERIFY(QDir().mkpath(dir));
        // Copies of the embedded cascades make the directory a valid source under the file names
        // the detector looks for.
        QVERIFY(writeFile(dir + QLatin1Char('/') + QLatin1String(PresenceDetector::kFaceFile),
                          resource(PresenceDetector::kFaceFile)));
        QVERIFY(writeFile(dir + QLatin1Char('/') + QLatin1String(PresenceDetector::kEyeFile),
                          resource(PresenceDetector::kEyeFile)));
        qputenv("OPENCV_HAARCASCADES_DIR", dir.toUtf8());
        testenv::LogCapture log(QStringLiteral("security"));
        PresenceDetector detector;
        QVERIFY(detector.loadCascades());
        // The variable is cleared before the comparisons, because a failing QCOMPARE returns at
        // once and would otherwise leave it set.
        qunsetenv("OPENCV_HAARCASCADES_DIR");
        // The origin is the directory with a trailing slash added.
        QCOMPARE(detector.cascadeOrigin(), dir + QLatin1Char('/'));
        // One successful load must log exactly one event, at Info, naming the directory.
        QCOMPARE(log.count(QStringLiteral("haar_cascades_loaded")), 1);
        QCOMPARE(log.last(QStringLiteral("haar_cascades_loaded")).level, JsonLogger::Info);
        QCOMPARE(log.last(QStringLiteral("haar_cascades_loaded")).data.value(QStringLiteral("dir")).toString(),
                 dir + QLatin1Char('/'));
    }

    // Directories that fail in every way, then the embedded pair or nothing.
    void cascadeFallbacks()
    {
        const QString faceOnly = m_work.filePath(QStringLiteral("face-only"));
        const QString emptyFiles = m_work.filePath(QStringLiteral("empty-files"));
        const QString corrupt = m_work.filePath(QStringLiteral("corrupt"));
        const QString both = m_work.filePath(QStringLiteral("both"));
        for (const QString& dir : {faceOnly, emptyFiles, corrupt, both})
            QVERIFY(QDir().mkpath(dir));
        const QString face = QLatin1Char('/') + QLatin1String(PresenceDetector::kFaceFile);
        const QString eye = QLatin1Char('/') + QLatin1String(PresenceDetector::kEyeFile);
        QVERIFY(writeFile(faceOnly + face, resource(PresenceDetector::kFaceFile)));
        QVERIFY(writeFile(emptyFiles + face, QByteArray()));
        QVERIFY(writeFile(emptyFiles + eye, QByteArray()));
        QVERIFY(writeFile(corrupt + face, "<?xml version=\"1.0\"?>\n<opencv_storage><cascade><stageType>BOO"));
        QVERIFY(writeFile(corrupt + eye, QByteArray(4096, '\xff')));
        QVERIFY(writeFile(both + face, resource(PresenceDetector::kFaceFile)));
        QVERIFY(writeFile(both + eye, resource(PresenceDetector::kEyeFile)));
        // Each broken entry fails differently: absent, empty files, corrupt files, or the face
        // file without the eye file.
        const QStringList broken{m_work.filePath(QStringLiteral("missing")), emptyFiles, corrupt, faceOnly};

        testenv::LogCapture log(QStringLiteral("security"));
        PresenceDetector detector;
        // With the good directory appended last, loading must pass over every broken one to reach
        // it.
        QVERIFY(detector.loadCascades(sourcesWith(broken + QStringList{both})));
        QCOMPARE(detector.cascadeOrigin(), both + QLatin1Char('/'));

        // Clearing the log makes the checks below see only this second load's events.
        log.clear();
        QVERIFY(detector.loadCascades(sourcesWith(broken)));
        QCOMPARE(detector.cascadeOrigin(), QLatin1String(PresenceDetector::kEmbeddedLabel));
        // Failed directories log nothing themselves. Only the final embedded load is recorded.
        QCOMPARE(log.eventNames(), QStringList{QStringLiteral("haar_cascades_loaded")});
        QCOMPARE(log.last(QStringLiteral("haar_cascades_loaded")).data.value(QStringLiteral("dir")).toString(),
                 QStringLiteral(":/haarcascades (embedded)"));

        log.clear();
        PresenceDetector::CascadeSources nothing = sourcesWith(broken);
        // Pointing both resources at bad files removes the last fallback.
        nothing.faceResource = corrupt + face;
        nothing.eyeResource = emptyFiles + eye;
        PresenceDetector blind;
        QVERIFY(!blind.loadCascades(nothing));
        QVERIFY(!blind.cascadesLoaded());
        QVERIFY(blind.cascadeOrigin().isEmpty());
        QCOMPARE(log.eventNames(), QStringList{QStringLiteral("haar_cascades_unavailable")});
        QCOMPARE(log.last(QStringLiteral("haar_cascades_unavailable")).level, JsonLogger::Warn);
        // The unavailable event is a warning and carries no data.
        QVERIFY(log.last(QStringLiteral("haar_cascades_unavailable")).data.isEmpty());

        // Without cascades every frame counts as eyes missing: no blink, ever.
        for (const cv::Mat& frame : facefixture::blinkFrames(QStringLiteral("oooo cc oooo cc oooo"))) {
            const PresenceObservation seen = blind.processFrame(frame);
            // Without cascades no face is found, even on frames drawn with a face in them.
            QVERIFY(!seen.faceFound);
        }
        QCOMPARE(blind.blinkCount(), 0);
        // Eyes are never seen open, so a closure can never start.
        QVERIFY(!blind.eyesSeenOpen());
    }

    void loadCascadeFromResource_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("loaded");
        QTest::addRow("embedded face") << ":/haarcascades/haarcascade_frontalface_default.xml" << QByteArray() << true;
        QTest::addRow("embedded eye") << ":/haarcascades/haarcascade_eye.xml" << QByteArray() << true;
        QTest::addRow("missing resource") << ":/haarcascades/none.xml" << QByteArray() << false;
        QTest::addRow("empty file") << "empty.xml" << QByteArray("") << false;
        QTest::addRow("truncated cascade")
            << "truncated.xml" << resource(PresenceDetector::kEyeFile).left(3000) << false;
        QTest::addRow("storage that is no cascade")
            << "other.xml" << QByteArray("<?xml version=\"1.0\"?>\n<opencv_storage><n>1</n></opencv_storage>\n")
            << false;
        QTest::addRow("binary garbage") << "garbage.xml" << QByteArray(2048, '\x01') << false;
    }
    void loadCascadeFromResource()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, content);
        QFETCH(bool, loaded);
        // Paths without a leading ':' are files written into m_work first. Resource paths are read
        // as they are.
        if (!path.startsWith(QLatin1Char(':'))) {
            path = m_work.filePath(path);
            QVERIFY(writeFile(path, content));
        }
        cv::CascadeClassifier classifier;
        QCOMPARE(PresenceDetector::loadCascadeFromResource(classifier, path), loaded);
        // A failed load must leave the classifier empty, and a successful one must not.
        QCOMPARE(!classifier.empty(), loaded);
    }

    // Frames no camera should send: nothing crashes, nothing counts.
    void badFrames()
    {
        m_detector.reset();
        // Two open frames set eyesSeenOpen and give a streak to compare the bad frames against.
        for (const cv::Mat& frame : facefixture::blinkFrames(QStringLiteral("oo")))
            m_detector.processFrame(frame);
        QVERIFY(m_detector.eyesSeenOpen());
        const int open = m_detector.openStreak();

        QVERIFY(!m_detector.processFrame(cv::Mat()).faceFound);
        QCOMPARE(m_detector.openStreak(), open); // an empty frame changes nothing

        bool threw = false;
        try {
            // A single-channel frame raises cv::Exception, and the streak must be untouched after
            // it.
            m_detector.processFrame(cv::Mat(480, 640, CV_8UC1, cv::Scalar(128)));
        } catch (const cv::Exception&) {
            threw = true;
        }
        QVERIFY(threw);
        QCOMPARE(m_detector.openStreak(), open);

        // A 1×1 colour frame is accepted without throwing and finds no face.
        QVERIFY(!m_detector.processFrame(cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3))).faceFound);

        cv::Mat filling;
        // A crop of the portrait, scaled to 200×200, makes the face fill nearly the whole frame.
        cv::resize(facefixture::portrait()(cv::Rect(164, 62, 94, 94)), filling, cv::Size(200, 200));
        const PresenceObservation seen = m_detector.processFrame(filling);
        QVERIFY(seen.faceFound);
        QVERIFY(seen.face.width > 150);
        // Even then, the eye region must stay inside the frame.
        QVERIFY((seen.eyeRegion & cv::Rect(0, 0, 200, 200)) == seen.eyeRegion);

        m_detector.reset();
        // A fixed seed makes the noise frames the same on every run.
        cv::RNG rng(7);
        for (int i = 0; i < 60; ++i) {
            cv::Mat noise(480, 640, CV_8UC3);
            rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
            m_detector.processFrame(noise);
        }
        QCOMPARE(m_detector.blinkCount(), 0);
        // Random frames give a large motion score but must never produce a blink.
        QVERIFY(m_detector.microMotionScore() > 0.05);
    }

    // Made at display size from the untouched frame, in the format QPixmap
    // takes as it is.
    void displayImage()
    {
        // OpenCV stores pixels as blue, green, red, so this colour reads back as red 200.
        cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(10, 20, 200)); // blue, green, red
        const cv::Mat original = frame.clone();
        const QImage image = PresenceDetector::displayImage(frame, QSize(480, 360));
        QCOMPARE(image.size(), QSize(480, 360));
        QCOMPARE(image.format(), QImage::Format_RGB32);
        // The source frame must be left byte for byte as it was.
        QCOMPARE(cv::norm(frame, original, cv::NORM_INF), 0.0);
        const QRgb pixel = image.pixel(5, 5);
        QCOMPARE(qRed(pixel), 200);
        QCOMPARE(qGreen(pixel), 20);
        QCOMPARE(qBlue(pixel), 10);
        QCOMPARE(qAlpha(pixel), 255);
        // A 200×200 box gives 200×150: the image is fitted to the width and keeps its 4:3 shape.
        QCOMPARE(PresenceDetector::displayImage(frame, QSize(200, 200)).size(), QSize(200, 150));
        // An empty frame or an empty size yields a null image rather than an error.
        QVERIFY(PresenceDetector::displayImage(cv::Mat(), QSize(480, 360)).isNull());
        QVERIFY(PresenceDetector::displayImage(frame, QSize()).isNull());
    }

private:
    // QTemporaryDir removes itself and its contents when the test object is destroyed.
    QTemporaryDir m_work;
    PresenceDetector m_detector;
    // This counts written sequences, giving each capture row a distinct directory name.
    int m_sequences = 0;
};

// QTEST_MAIN creates the application object that applicationDirPath and the Qt resources depend
// on.
QTEST_MAIN(TestPresenceDetector)
#include "tst_presencedetector.moc"
