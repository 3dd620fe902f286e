// The reference server's multipart/form-data reader and the upload checks on
// top of it. The first line of an input is the Content-Type header, the rest
// the request body.
#include "Multipart.h"
#include "RequestBodies.h"
#include "support/FuzzSupport.h"

using fuzzsupport::check;

namespace {

// A part's content ends where a delimiter starts, somewhere in the body.
bool endsAtDelimiter(const QByteArray& body, const QByteArray& content, const QByteArray& delimiter)
{
    // Each occurrence of the content is tried, restarting one byte past the last hit, because the
    // same bytes may also appear earlier in the body, for example inside a header. One occurrence
    // followed directly by the delimiter is enough. An empty content matches at every offset, so
    // it passes wherever the delimiter appears.
    for (qsizetype i = body.indexOf(content); i >= 0; i = body.indexOf(content, i + 1)) {
        if (body.mid(i + content.size(), delimiter.size()) == delimiter)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzzsupport::bytes(data, size);
    // Without a newline, the whole input is the header and the body is empty. The newline itself
    // belongs to neither part.
    const qsizetype newline = input.indexOf('\n');
    const QByteArray contentType = newline < 0 ? input : input.left(newline);
    const QByteArray body = newline < 0 ? QByteArray() : input.mid(newline + 1);

    QByteArray parameter;
    // Whatever the header holds, an extracted name parameter cannot be longer than the header it
    // came from.
    if (multipart::headerParameter(contentType, "name", &parameter))
        check(parameter.size() <= contentType.size(), "a parameter longer than its header");

    const QByteArray boundary = multipart::boundaryOf(contentType);
    // An empty boundary skips the multipart checks only; the upload reader below still sees every
    // input.
    if (!boundary.isEmpty()) {
        check(boundary.size() <= 200, "boundary longer than 200 bytes");
        QList<MultipartPart> parts;
        QString error;
        const bool ok = multipart::parse(body, boundary, &parts, &error);
        // Parts collected before a refusal are still checked by the loop below, whether or not
        // parse succeeded.
        check(ok || !error.isEmpty(), "a refusal without a reason");
        check(parts.size() <= 8, "more parts than allowed");
        // This is the delimiter as it follows a part's content: CRLF, two dashes, then the
        // boundary. Boundary b gives "\r\n--b".
        const QByteArray delimiter = "\r\n--" + boundary;
        for (const MultipartPart& part : std::as_const(parts)) {
            check(!part.name.isEmpty(), "a part without a name");
            check(!part.body.contains(delimiter), "a part body running over a delimiter");
            check(endsAtDelimiter(body, part.body, delimiter), "a part body that does not end at a delimiter");
        }
    }

    requestbody::Upload upload;
    // A false return is acceptance here, and only then are the fields bounded. The same 1024 that
    // is passed in bounds the media body checked below.
    if (!requestbody::upload(contentType, body, 1024, &upload)) {
        check(upload.extension == QLatin1String("jpg") || upload.extension == QLatin1String("png"), "media type");
        check(!upload.media.body.isEmpty() && upload.media.body.size() <= 1024, "media size outside its bounds");
        check(!upload.media.fileName.isEmpty() && upload.media.fileName.size() <= 255, "media file name");
        check(requestbody::validAttemptId(upload.attemptId), "malformed attempt id accepted");
    }
    return 0;
}
