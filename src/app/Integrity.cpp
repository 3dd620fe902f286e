/*
 * Checks the running program for signs of tampering and reports what it finds without stopping
 * anything. The executable's SHA-256 is computed at most once per process into a mutex-guarded
 * static, and both checkExecutable and attemptSummary read it from there, so whichever runs first
 * does the hashing. Library checks flag two things: file names in the application folder that
 * match a fixed set of system DLL names, and loaded modules whose normalised paths lie outside a
 * few fixed system folders and the application folder, plus any LD_PRELOAD value. Findings go to
 * the JSON log, to qWarning, or into a JSON summary.
 */
#include "app/Integrity.h"

#include "core/JsonLogger.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>

namespace veltra::integrity {

namespace {

// Shared digest cache: once known is set, actual and expected never change for the rest of the
// process, and every field is read or written only while lock is held.
struct ExecutableDigest {
    QMutex lock;
    bool known = false;
    QString actual;
    QString expected; // from "<exe>.sha256"; empty when none ships
};

// A function-local static is built on first call with thread-safe initialisation, so the mutex
// exists before any caller can lock it.
ExecutableDigest& executableDigest()
{
    static ExecutableDigest digest;
    return digest;
}

QString expectedDigest(const QString& exe)
{
    QFile expectedFile(exe + QStringLiteral(".sha256"));
    if (!expectedFile.open(QIODevice::ReadOnly))
        return QString();
    // Keeps the first space-separated field, trimmed and lower-cased, so "ABC123  app.exe" gives
    // "abc123". That matches the lower-case hex from fileSha256. A missing or unreadable file
    // gives an empty string, which callers treat as "no expected digest".
    return QString::fromLatin1(expectedFile.readAll()).section(QLatin1Char(' '), 0, 0).trimmed().toLower();
}

// Hashing a large executable takes a moment: once per process is enough.
void digestOnce(QString* actual, QString* expected)
{
    ExecutableDigest& d = executableDigest();
    // The lock covers the hashing too, so two first callers never hash twice: the second one
    // waits, then copies the cached values. A failed read is cached as an empty digest, just like
    // a real one.
    QMutexLocker guard(&d.lock);
    if (!d.known) {
        const QString exe = QCoreApplication::applicationFilePath();
        d.actual = fileSha256(exe);
        d.expected = expectedDigest(exe);
        d.known = true;
    }
    *actual = d.actual;
    *expected = d.expected;
}

QStringList libraryFindings(const QString& appDir)
{
    // entryList yields bare file names, which is the form unexpectedShippedLibraries compares. The
    // module list is read at call time, so each caller sees the modules loaded at that moment.
    QStringList findings = unexpectedShippedLibraries(QDir(appDir).entryList(QDir::Files));
    findings += suspiciousModules(loadedModulePaths(), appDir, qEnvironmentVariable("LD_PRELOAD"));
    return findings;
}

} // namespace

QString fileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData(QIODevice*) reads the whole file. A failure to open or to read returns empty rather
    // than a partial hash, and success gives 64 lower-case hex characters.
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

void checkExecutable()
{
    const QString exe = QCoreApplication::applicationFilePath();
    QString digest;
    QString expected;
    digestOnce(&digest, &expected);
    JsonLogger::info(QStringLiteral("security"), QStringLiteral("executableIntegrity"),
                     {{QStringLiteral("path"), exe}, {QStringLiteral("sha256"), digest}});
    // Warns only when an expected digest shipped. An empty actual digest (unreadable executable)
    // against a shipped one also counts as a mismatch.
    if (!expected.isEmpty() && expected != digest) {
        JsonLogger::warn(QStringLiteral("security"), QStringLiteral("executableDigestMismatch"),
                         {{QStringLiteral("expected"), expected}, {QStringLiteral("actual"), digest}});
    }
}

QStringList unexpectedShippedLibraries(const QStringList& fileNamesInAppDir)
{
    // System DLLs that programs load by bare name: a copy beside the
    // executable would be loaded in place of the real one.
    static const QSet<QString> proxied{
        QStringLiteral("version.dll"),  QStringLiteral("winmm.dll"),     QStringLiteral("dwmapi.dll"),
        QStringLiteral("uxtheme.dll"),  QStringLiteral("dbghelp.dll"),   QStringLiteral("wininet.dll"),
        QStringLiteral("winhttp.dll"),  QStringLiteral("cryptbase.dll"), QStringLiteral("cryptsp.dll"),
        QStringLiteral("d3d9.dll"),     QStringLiteral("d3d11.dll"),     QStringLiteral("dxgi.dll"),
        QStringLiteral("iphlpapi.dll"), QStringLiteral("userenv.dll"),   QStringLiteral("profapi.dll"),
        QStringLiteral("secur32.dll"),  QStringLiteral("sspicli.dll"),   QStringLiteral("wtsapi32.dll"),
        QStringLiteral("dinput8.dll"),  QStringLiteral("xinput1_3.dll"), QStringLiteral("hid.dll"),
        QStringLiteral("msimg32.dll"),  QStringLiteral("oleacc.dll"),    QStringLiteral("mswsock.dll"),
    };
    QStringList findings;
    for (const QString& name : fileNamesInAppDir) {
        // Names are lower-cased before the lookup, so "Version.DLL" is flagged too. Each matching
        // entry in the input gives one finding, under its original spelling.
        if (proxied.contains(name.toLower()))
            findings << QStringLiteral("bibliotheque systeme inattendue a cote de l'executable: %1").arg(name);
    }
    return findings;
}

namespace {

// True when path is dir or lies below it: whole components are compared, so
// "/lib" does not vouch for "/library". Both are cleaned, lower-case paths.
bool isInside(const QString& path, const QString& dir)
{
    // Without this, an empty dir would become "/" below and every absolute path would count as
    // inside.
    if (dir.isEmpty())
        return false;
    // Normalised paths end in '/' only at a root such as "/" or "c:/", where a plain prefix test
    // is the right one.
    if (dir.endsWith(QLatin1Char('/')))
        return path.startsWith(dir);
    // Example: for dir "/lib", "/lib/x.so" matches "/lib/" and passes, while "/library/x.so" is
    // neither equal to "/lib" nor starts with "/lib/", so it fails.
    return path == dir || path.startsWith(dir + QLatin1Char('/'));
}

QString cleanLower(const QString& path)
{
    // Turns backslashes into '/', resolves "." and "..", then lower-cases, so
    // "C:\\Windows\\System32\\a.dll" becomes "c:/windows/system32/a.dll". Case is folded on every
    // platform, including case-sensitive ones.
    return QDir::cleanPath(QDir::fromNativeSeparators(path)).toLower();
}

} // namespace

QStringList suspiciousModules(const QStringList& modulePaths, const QString& appDir, const QString& preloadEnv)
{
    // These entries are written lower-case with '/' separators, because the paths tested against
    // them have been normalised the same way.
    static const QStringList trusted{QStringLiteral("/usr/lib"), QStringLiteral("/lib"), QStringLiteral("/usr/lib64"),
                                     QStringLiteral("/lib64"), QStringLiteral("c:/windows")};
    QStringList findings;
    // Any non-blank LD_PRELOAD value is a finding on its own, whatever modules are loaded.
    if (!preloadEnv.trimmed().isEmpty())
        findings << QStringLiteral("prechargement de bibliotheque demande: %1").arg(preloadEnv.trimmed());
    // With no appDir, app stays empty and no module can count as coming from the application
    // folder.
    const QString app = appDir.isEmpty() ? QString() : cleanLower(appDir);
    QSet<QString> seen;
    for (const QString& raw : modulePaths) {
        const QString path = QDir::fromNativeSeparators(raw);
        // Cleaned first, so "/usr/lib/../../tmp" is judged where it really points.
        const QString lower = cleanLower(path);
        // Duplicates are found by their normalised form, so "/usr/lib/a.so" and "/USR/lib/./a.so"
        // are reported at most once. Empty entries are skipped.
        if (path.isEmpty() || seen.contains(lower))
            continue;
        seen.insert(lower);
        const bool fromTrusted =
            std::any_of(trusted.begin(), trusted.end(), [&](const QString& dir) { return isInside(lower, dir); });
        // The application directory itself does not count: only paths strictly below it do.
        const bool fromApp = !app.isEmpty() && lower != app && isInside(lower, app);
        if (!fromTrusted && !fromApp)
            findings << QStringLiteral("module charge depuis un emplacement inattendu: %1").arg(path);
    }
    return findings;
}

QStringList loadedModulePaths()
{
    QStringList out;
    // The platform layer returns std::string paths, which fromStdString decodes as UTF-8.
    for (const std::string& path : platform::current().loadedModules())
        out << QString::fromStdString(path);
    return out;
}

QStringList runLibraryChecks(const QString& appDir)
{
    const QStringList findings = libraryFindings(appDir);
    for (const QString& finding : std::as_const(findings))
        qWarning("%s", qUtf8Printable(finding));
    return findings;
}

QJsonObject attemptSummary()
{
    QString digest;
    QString expected;
    // Reuses the cached digest, so an exam summary never hashes the executable again once start-up
    // has done so.
    digestOnce(&digest, &expected);
    const QStringList findings = libraryFindings(QCoreApplication::applicationDirPath());
    QJsonObject summary{{QStringLiteral("executableSha256"), digest},
                        {QStringLiteral("moduleFindings"), QJsonArray::fromStringList(findings)},
                        {QStringLiteral("platform"), QString::fromStdString(platform::current().name())}};
    // ok needs a digest that could be computed and no library findings at all. Example: digest
    // present and one preload finding gives ok false.
    bool ok = !digest.isEmpty() && findings.isEmpty();
    // The match key appears only when a ".sha256" file shipped. A mismatch then also forces ok to
    // false, and without that file the digest alone decides.
    if (!expected.isEmpty()) {
        summary.insert(QStringLiteral("executableDigestMatches"), expected == digest);
        ok = ok && expected == digest;
    }
    summary.insert(QStringLiteral("ok"), ok);
    return summary;
}

} // namespace veltra::integrity
