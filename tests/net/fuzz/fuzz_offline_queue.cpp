// The offline queue file as found at start: whatever it holds, loading must
// not crash, an unusable file must be kept aside byte for byte, and a usable
// one must come back unchanged after the queue rewrites it.
#include "net/OfflineQueue.h"
#include "support/FuzzSupport.h"

#include <QDir>
#include <QFile>

using fuzzsupport::check;
using fuzzsupport::readFile;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::quietLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content = fuzzsupport::bytes(data, size);
    QDir dir(fuzzsupport::scratchDir() + QStringLiteral("/queue"));
    dir.removeRecursively();
    dir.mkpath(QStringLiteral("."));
    const QString path = dir.filePath(QStringLiteral("offline_queue.json"));
    {
        QFile file(path);
        check(file.open(QIODevice::WriteOnly) && file.write(content) == content.size(), "cannot write the input");
    }

    OfflineQueue queue(dir.path());
    const QStringList asideFiles = dir.entryList({QStringLiteral("offline_queue.json.bad-*")}, QDir::Files);
    if (!asideFiles.isEmpty()) {
        check(asideFiles.size() == 1, "more than one file set aside");
        check(!QFile::exists(path), "an unusable queue file left in place");
        check(readFile(dir.filePath(asideFiles.first())) == content, "the file set aside differs from the original");
        check(queue.size() == 0, "entries taken from an unusable file");
        return 0;
    }
    check(readFile(path) == content, "loading changed the queue file");

    const QList<OfflineEntry> loaded = queue.entries();
    check(queue.save(), "the loaded queue cannot be saved");
    OfflineQueue reloaded(dir.path());
    check(reloaded.entries() == loaded, "entries changed through a save and a reload");
    return 0;
}
