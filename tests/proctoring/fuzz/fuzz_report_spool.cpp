// The end-of-attempt report spool as found at start: whatever it holds,
// reading must not crash, an unusable file must be kept aside byte for byte,
// only complete reports are taken, and what is taken survives a rewrite.
#include "proctoring/ProctoringEventTypes.h"
#include "proctoring/ReportSpool.h"
#include "support/FuzzSupport.h"

#include <QDir>
#include <QFile>

using fuzzsupport::check;
using fuzzsupport::readFile;

namespace {

// Turns reports into JSON objects so that two lists can be compared with == in one step, including
// a list read back by a second spool.
QList<QJsonObject> asJson(const QList<HeldReport>& reports)
{
    QList<QJsonObject> out;
    for (const HeldReport& report : reports)
        out << report.toJson();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Runs once before any input, so the spool's log output is silenced for the whole run.
    fuzzsupport::quietLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content = fuzzsupport::bytes(data, size);
    QDir dir(fuzzsupport::scratchDir() + QStringLiteral("/reports"));
    // Each input starts from an empty reports directory, so a file set aside by an earlier input
    // cannot be counted for this one.
    dir.removeRecursively();
    dir.mkpath(QStringLiteral("."));
    ReportSpool spool(dir.path());
    {
        // The fuzz input becomes the spool file as found at start; the inner scope closes the file
        // before the spool reads it.
        QFile file(spool.path());
        check(file.open(QIODevice::WriteOnly) && file.write(content) == content.size(), "cannot write the input");
    }

    const QList<HeldReport> loaded = spool.reports();
    const QStringList aside = dir.entryList({QStringLiteral("pending_reports.json.bad-*")}, QDir::Files);
    // Setting a file aside is all or nothing: exactly one copy, byte for byte, the original gone
    // and no report taken from it. The rewrite checks below do not apply, so the input ends here.
    if (!aside.isEmpty()) {
        check(aside.size() == 1, "more than one file set aside");
        check(!QFile::exists(spool.path()), "an unusable spool left in place");
        check(readFile(dir.filePath(aside.first())) == content, "the file set aside differs from the original");
        check(loaded.isEmpty(), "reports taken from an unusable file");
        return 0;
    }
    // A file that was kept must not be touched by reading; only a later hold may rewrite it.
    check(readFile(spool.path()) == content, "reading changed the spool");
    for (const HeldReport& report : loaded) {
        check(!report.account.isEmpty() && !report.attemptId.isEmpty(), "a report without account or attempt");
        check(report.eventType == veltra::proctoring::kExamFinish ||
                  report.eventType == veltra::proctoring::kExamAttemptSummary,
              "a report of another type");
        // A report that went through toJson and fromJson must come back identical, or a rewrite
        // would change it.
        const std::optional<HeldReport> again = HeldReport::fromJson(report.toJson());
        check(again && again->toJson() == report.toJson(), "a report changed through its own format");
    }

    // A new report held on top: the file is rewritten, nothing taken is lost.
    HeldReport fresh;
    fresh.account = QStringLiteral("fuzz");
    fresh.attemptId = QStringLiteral("fuzz-attempt");
    fresh.eventType = veltra::proctoring::kExamFinish;
    fresh.payload = {{QStringLiteral("attemptId"), fresh.attemptId}};
    fresh.heldAtMs = 1;
    check(spool.hold(fresh), "the spool cannot be rewritten");
    // Builds the expected spool after the hold. Any taken report with the same key as the fresh
    // one, attemptId then '/' then eventType, is replaced. The list is cut from the front to leave
    // one free slot, and the fresh report goes last. With exactly kMaxReports left, remove(0, 1)
    // drops only the first.
    QList<QJsonObject> expected = asJson(loaded);
    expected.removeIf([&fresh](const QJsonObject& r) {
        return r.value(QStringLiteral("attemptId")).toString() + QLatin1Char('/') +
                   r.value(QStringLiteral("eventType")).toString() ==
               fresh.key();
    });
    if (expected.size() >= ReportSpool::kMaxReports)
        expected.remove(0, expected.size() - ReportSpool::kMaxReports + 1);
    expected << fresh.toJson();
    // A second ReportSpool on the same directory reads what actually reached the disk, not what
    // the first one holds in memory.
    check(asJson(ReportSpool(dir.path()).reports()) == expected, "reports changed through a rewrite");
    return 0;
}
