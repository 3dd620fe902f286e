/*
 * Times the presence pipeline on fixture frames. The frames alternate between the two images from
 * frames(), which are generated once. Each benchmark measures with steady_clock and reports its
 * own time through manual timing. report puts the per-frame samples of the whole-frame and
 * bare-detection runs into g_samples and g_cpuSamples, which main reads after all benchmarks to
 * print their ratio. BM_Stages splits a frame into timed steps, and BM_GuiFrame times the GUI
 * page's handling of one result. BM_Robustness adds one row per condition to g_rows, which main
 * prints as a markdown table.
 */
#include "presence/PresenceDetector.h"

#include "FaceFixture.h"
#include "Robustness.h"
#include "ScriptedCapture.h"
#include "core/JsonLogger.h"
#include "presence/HumanValidationPage.h"
#include "presence/PresenceGuidance.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QStandardPaths>
#include <QWindow>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The presence worker's whole per-frame procedure on a 640 × 480 webcam-sized
// frame (grey, micro-motion, light, equalise, face, eyes, guidance, display
// picture) beside the bare face detection on the same equalised frame, in the
// same run; then what the GUI thread does with one result. Each iteration is
// one frame; the figures that matter are the per-frame medians (wall and CPU)
// and the 95th percentile, reported as counters.
namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the whole process: OpenCV's detector runs on several threads.
double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Wall-clock samples per benchmark name ("whole", "bare"), written by report and read by main.
std::map<std::string, std::vector<double>> g_samples;

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

std::map<std::string, std::vector<double>> g_cpuSamples;

// Sets the median, p95 and CPU-median counters, then keeps copies of the samples under name. A
// later run under the same name replaces them.
void report(benchmark::State& state, const char* name, const std::vector<double>& samples,
            const std::vector<double>& cpu)
{
    state.counters["median_ms"] = percentile(samples, 0.5);
    state.counters["p95_ms"] = percentile(samples, 0.95);
    state.counters["cpu_median_ms"] = percentile(cpu, 0.5);
    g_samples[name] = samples;
    g_cpuSamples[name] = cpu;
}

// Eyes open and closed in turn, so the motion score and the blink machine
// work as they do on a live picture.
const std::vector<cv::Mat>& frames()
{
    // Built on the first call and kept for the program's life, so producing the fixture frames is
    // never timed.
    static const std::vector<cv::Mat> pair{facefixture::frame(true), facefixture::frame(false)};
    return pair;
}

void BM_WholeFrame(benchmark::State& state)
{
    // Skips with an error when the cascades cannot be loaded. The timed span covers detection, the
    // guidance update with the current blink count, and scaling to a 480 × 360 label.
    PresenceDetector detector;
    if (!detector.loadCascades()) {
        state.SkipWithError("cascades unavailable");
        return;
    }
    const QSize label(480, 360);
    PresenceGuidance guidance;
    std::vector<double> samples;
    std::vector<double> cpu;
    cv::Mat frame;
    size_t n = 0;
    for (auto _ : state) {
        // A capture hands out a fresh frame each time; the copy is not timed.
        frames()[n++ % 2].copyTo(frame);
        const double cpuBegin = processCpuMs();
        const auto begin = Clock::now();
        const PresenceObservation seen = detector.processFrame(frame);
        guidance.observe(seen, detector.blinkCount());
        const QImage shown = PresenceDetector::displayImage(frame, label);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        cpu.push_back(processCpuMs() - cpuBegin);
        benchmark::DoNotOptimize(seen);
        benchmark::DoNotOptimize(shown);
        // Manual time is in seconds, so 12.5 ms becomes 0.0125.
        state.SetIterationTime(ms / 1000.0);
        samples.push_back(ms);
    }
    report(state, "whole", samples, cpu);
}
BENCHMARK(BM_WholeFrame)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_BareFaceDetection(benchmark::State& state)
{
    // Only the face cascade is loaded, from the Qt resource directory.
    cv::CascadeClassifier face;
    if (!PresenceDetector::loadCascadeFromResource(face, QStringLiteral(":/haarcascades/") +
                                                             QLatin1String(PresenceDetector::kFaceFile))) {
        state.SkipWithError("face cascade unavailable");
        return;
    }
    // Grey conversion and equalisation run once, before timing, so the loop times detectMultiScale
    // alone.
    std::vector<cv::Mat> equalised;
    for (const cv::Mat& frame : frames()) {
        cv::Mat gray;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        cv::equalizeHist(gray, gray);
        equalised.push_back(gray);
    }
    std::vector<double> samples;
    std::vector<double> cpu;
    std::vector<cv::Rect> faces;
    size_t n = 0;
    for (auto _ : state) {
        const double cpuBegin = processCpuMs();
        const auto begin = Clock::now();
        // The same settings as the face step in BM_Stages: scale step 1.3, 4 neighbours, no flags,
        // smallest face 80 × 80.
        face.detectMultiScale(equalised[n++ % 2], faces, 1.3, 4, 0, cv::Size(80, 80));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        cpu.push_back(processCpuMs() - cpuBegin);
        benchmark::DoNotOptimize(faces);
        state.SetIterationTime(ms / 1000.0);
        samples.push_back(ms);
    }
    report(state, "bare", samples, cpu);
}
BENCHMARK(BM_BareFaceDetection)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// Where the time of one frame goes: the same steps as the detector, timed one
// by one (medians, milliseconds).
void BM_Stages(benchmark::State& state)
{
    cv::CascadeClassifier face;
    cv::CascadeClassifier eye;
    const QString dir = QStringLiteral(":/haarcascades/");
    if (!PresenceDetector::loadCascadeFromResource(face, dir + QLatin1String(PresenceDetector::kFaceFile)) ||
        !PresenceDetector::loadCascadeFromResource(eye, dir + QLatin1String(PresenceDetector::kEyeFile))) {
        state.SkipWithError("cascades unavailable");
        return;
    }
    const char* const names[] = {"grey_ms", "motion_ms", "light_ms", "equalise_ms", "face_ms", "eyes_ms", "display_ms"};
    // One sample vector per stage name, seven in all. Each iteration adds one sample to every
    // vector.
    std::vector<std::vector<double>> stages(std::size(names));
    MicroMotion motion;
    cv::Mat frame;
    size_t n = 0;
    for (auto _ : state) {
        frames()[n++ % 2].copyTo(frame);
        auto mark = Clock::now();
        // lap records the time since the previous mark under the given stage, then moves the mark,
        // so the seven samples of an iteration add up to its whole span.
        const auto lap = [&mark, &stages](size_t stage) {
            const auto now = Clock::now();
            stages[stage].push_back(std::chrono::duration<double, std::milli>(now - mark).count());
            mark = now;
        };
        const auto begin = mark;
        cv::Mat gray;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        lap(0);
        motion.update(gray);
        lap(1);
        const cv::Scalar light = cv::sum(gray);
        lap(2);
        cv::Mat equalised;
        cv::equalizeHist(gray, equalised);
        lap(3);
        std::vector<cv::Rect> faces;
        face.detectMultiScale(equalised, faces, 1.3, 4, 0, cv::Size(80, 80));
        lap(4);
        std::vector<cv::Rect> eyes;
        const int best = PresenceDetector::largestFace(faces);
        // Eyes are searched only inside the eye region of the largest face, clamped to the frame.
        // With no face, or an empty region, stage 5 records only the check.
        if (best >= 0) {
            const cv::Rect region = PresenceDetector::eyeRegion(faces[size_t(best)], gray.size());
            if (!region.empty())
                eye.detectMultiScale(equalised(region), eyes, 1.1, 3, 0, cv::Size(20, 20));
        }
        lap(5);
        const QImage shown = PresenceDetector::displayImage(frame, QSize(480, 360));
        lap(6);
        benchmark::DoNotOptimize(light);
        benchmark::DoNotOptimize(shown);
        // Iteration time runs from the first mark to the last lap, the sum of the seven stages.
        state.SetIterationTime(std::chrono::duration<double>(mark - begin).count());
    }
    for (size_t i = 0; i < stages.size(); ++i)
        state.counters[names[i]] = percentile(stages[i], 0.5);
}
BENCHMARK(BM_Stages)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// The GUI thread's share of one frame: taking a result (picture already at
// display size) onto the page, then painting the camera label.
void BM_GuiFrame(benchmark::State& state)
{
    // A camera whose first read takes longer than this benchmark: the page is
    // running, but its worker delivers nothing that would compete.
    auto probe = std::make_shared<ScriptedCapture::Probe>();
    const cv::Mat still = facefixture::frame(true);
    // Every read of the scripted camera returns the same still frame.
    HumanValidationPage page(PresenceCamera::custom([probe, still]() {
        return std::make_unique<ScriptedCapture>([still](int) { return still; }, probe, -1,
                                                 std::chrono::milliseconds(3000));
    }));
    page.resize(900, 640);
    page.show();
    // Nothing is painted into a window the platform has not exposed yet.
    const auto exposedBy = Clock::now() + std::chrono::seconds(2);
    // Waits at most 2 s for the platform to expose the window, processing events while it waits.
    while (!(page.windowHandle() && page.windowHandle()->isExposed()) && Clock::now() < exposedBy)
        QCoreApplication::processEvents();
    page.start();
    std::vector<QImage> pictures;
    // Pictures are scaled in advance to the camera label's current size, so showFrame receives a
    // picture already at display size.
    for (const cv::Mat& frame : frames())
        pictures.push_back(PresenceDetector::displayImage(frame, page.cameraView()->size()));
    std::vector<double> show;
    std::vector<double> paint;
    std::uint64_t number = 1000000;
    for (auto _ : state) {
        PresenceFrame result;
        // Numbers start above 1000000 and rise by one each frame. frames_shown later subtracts
        // that base, so 300 shown frames give 300 if the last one shown is number 1000300.
        result.number = ++number;
        result.picture = pictures[number % 2];
        // The hint changes every 20 frames. 1000001 % 40 = 1 gives None, and 1000020 % 40 = 20
        // gives EyesNotFound.
        result.hint = number % 40 < 20 ? PresenceHint::None : PresenceHint::EyesNotFound;
        const auto begin = Clock::now();
        page.showFrame(std::move(result));
        const auto shown = Clock::now();
        // repaint paints the label at once, so the painting falls inside this measurement rather
        // than in a later event.
        page.cameraView()->repaint();
        const auto painted = Clock::now();
        show.push_back(std::chrono::duration<double, std::milli>(shown - begin).count());
        paint.push_back(std::chrono::duration<double, std::milli>(painted - shown).count());
        state.SetIterationTime(std::chrono::duration<double>(painted - begin).count());
    }
    state.counters["show_median_ms"] = percentile(show, 0.5);
    state.counters["paint_median_ms"] = percentile(paint, 0.5);
    // Per-frame GUI cost, show plus paint, from which the median, p95 and maximum (percentile 1.0)
    // are taken.
    std::vector<double> total(show.size());
    for (size_t i = 0; i < show.size(); ++i)
        total[i] = show[i] + paint[i];
    state.counters["gui_median_ms"] = percentile(total, 0.5);
    state.counters["gui_p95_ms"] = percentile(total, 0.95);
    state.counters["gui_max_ms"] = percentile(total, 1.0);
    state.counters["frames_shown"] = double(page.shownFrame() - 1000000);
    page.stop();
}
BENCHMARK(BM_GuiFrame)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// The robustness table: each condition's pass rate within the page's 20 s and
// median time to pass, over generated blink sequences (see tests/presence).
// Run alone with --benchmark_filter=Robustness.
constexpr int kTrials = 8;
// Filled in benchmark order, one row per condition index, and printed by main.
std::vector<robustness::Row> g_rows;

void BM_Robustness(benchmark::State& state)
{
    // One iteration per condition, which runs kTrials generated trials through
    // robustness::measure. A pass rate of 6 out of 8 is reported as 0.75.
    PresenceDetector detector;
    if (!detector.loadCascades()) {
        state.SkipWithError("cascades unavailable");
        return;
    }
    const robustness::Condition& condition = robustness::conditions()[size_t(state.range(0))];
    state.SetLabel(condition.name.toStdString());
    robustness::Row row;
    for (auto _ : state)
        row = robustness::measure(detector, condition, kTrials);
    state.counters["pass_rate"] = double(row.passes) / double(row.trials);
    state.counters["median_s"] = row.medianSeconds;
    g_rows.push_back(row);
}
// DenseRange registers one benchmark per condition, indexes 0 to size − 1. conditions() is read
// when the benchmark is registered.
BENCHMARK(BM_Robustness)
    ->DenseRange(0, int(robustness::conditions().size()) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform is the default, so the GUI benchmark runs without a display. An
    // existing setting is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    LoggerConfig quiet;
    quiet.consoleEcho = false;
    JsonLogger::init(quiet);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The ratio is printed only when both benchmarks ran. A filter can leave either one out. A
    // median of 24 ms against 8 ms prints 3.00x.
    const auto whole = g_samples.find("whole");
    const auto bare = g_samples.find("bare");
    if (whole != g_samples.end() && bare != g_samples.end()) {
        const double wholeMedian = percentile(whole->second, 0.5);
        const double bareMedian = percentile(bare->second, 0.5);
        std::printf("whole frame / bare face detection: median %.2f / %.2f ms = %.2fx, p95 %.2f / %.2f ms\n",
                    wholeMedian, bareMedian, wholeMedian / bareMedian, percentile(whole->second, 0.95),
                    percentile(bare->second, 0.95));
        // report always stores wall and CPU samples together, so both keys exist here.
        const double wholeCpu = percentile(g_cpuSamples["whole"], 0.5);
        const double bareCpu = percentile(g_cpuSamples["bare"], 0.5);
        std::printf("whole frame / bare face detection, CPU time: median %.2f / %.2f ms = %.2fx\n", wholeCpu, bareCpu,
                    wholeCpu / bareCpu);
    }
    // The table is printed only when at least one robustness condition ran.
    if (!g_rows.empty()) {
        std::printf("\n| Condition | Pass rate | Median time to pass | Advice shown |\n|---|---|---|---|\n");
        for (const robustness::Row& row : g_rows)
            std::printf("%s\n", qPrintable(robustness::markdownRow(row)));
    }
    return 0;
}
