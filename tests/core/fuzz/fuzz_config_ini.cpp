// config.ini as an administrator (or anyone with write access to the folder)
// may leave it: any bytes are read, the endpoints stay safe and the logger
// settings it carries are applied.
#include "core/ConfigManager.h"
#include "core/JsonLogger.h"
#include "support/FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QUrl>

using fuzzsupport::check;

// The file may switch the log's console echo on: the target runs with
// -close_fd_mask=3, libFuzzer and the sanitizers keep their own stderr.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::quietLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // QSettings caches a file by name, size and modification time: a new name
    // for every input makes sure the bytes read are this input's.
    static quint64 counter = 0;
    const QString path = QDir(fuzzsupport::scratchDir()).filePath(QStringLiteral("config-%1.ini").arg(++counter));
    {
        QFile file(path);
        const QByteArray content = fuzzsupport::bytes(data, size);
        check(file.open(QIODevice::WriteOnly) && file.write(content) == content.size(), "cannot write the input");
    }
    {
        ConfigManager config(nullptr, path);
        config.reload();

        const QString server = config.serverUrl();
        check(server.endsWith(QLatin1String("index.php")), "exam API address without its entry point");
        check(ConfigManager::serverUrlRefusal(server, ConfigManager::allowedServerHosts()).isEmpty(),
              "a refused exam API address in force");
        const QString proctoring = config.proctoringBaseUrl();
        check(proctoring == ConfigManager::defaultProctoringUrl() ||
                  ConfigManager::proctoringHostWhitelist().contains(
                      QUrl(proctoring, QUrl::TolerantMode).host(QUrl::FullyDecoded).toLower()),
              "proctoring address outside the allowed host");
        check(!config.autoReloadActive(), "a reload timer started by reading the file");
    }
    QFile::remove(path);
    // Every input starts from the same log: a file may ask to keep millions
    // of rotated files, and the rotations of later inputs would move them all.
    JsonLogger::applyRuntimeConfig(fuzzsupport::quietLoggerConfig());
    QDir scratch(fuzzsupport::scratchDir());
    const QStringList rotated = scratch.entryList({QStringLiteral("veltra.json.log.*")}, QDir::Files);
    for (const QString& name : rotated)
        scratch.remove(name);
    return 0;
}
