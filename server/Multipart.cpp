/*
 * Reads multipart/form-data bodies. `boundaryOf` checks the content type and extracts its
 * boundary. `parse` walks from delimiter to delimiter, reading each part's name, filename and
 * content type and cutting out its body. `headerParameter`, used by both, splits a header at
 * semicolons outside quotes and unescapes a quoted value.
 */
#include "Multipart.h"

namespace multipart {

namespace {

// Splits "a; b=c; d=\"e;f\"" at the semicolons outside quotes.
QList<QByteArray> splitParameters(const QByteArray& header)
{
    QList<QByteArray> out;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < header.size(); ++i) {
        const char c = header.at(i);
        // An escaped character inside quotes is copied along with its backslash, so \" does not
        // end the quoted string.
        if (quoted && c == '\\' && i + 1 < header.size()) {
            current += c;
            current += header.at(++i);
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            out.append(current.trimmed());
            current.clear();
            continue;
        }
        current += c;
    }
    out.append(current.trimmed());
    return out;
}

} // namespace

bool headerParameter(const QByteArray& header, const QByteArray& name, QByteArray* value)
{
    const QList<QByteArray> params = splitParameters(header);
    // Index 0 is the header's main value, such as "form-data", so the search starts at 1; names
    // compare case-insensitively and the first match wins.
    for (qsizetype i = 1; i < params.size(); ++i) {
        const QByteArray& p = params.at(i);
        const qsizetype eq = p.indexOf('=');
        if (eq <= 0 || p.left(eq).trimmed().toLower() != name.toLower())
            continue;
        QByteArray v = p.mid(eq + 1).trimmed();
        // An unterminated quote fails. Otherwise a backslash keeps only the next character, so
        // "a\"b" in quotes becomes a"b.
        if (v.startsWith('"')) {
            if (v.size() < 2 || !v.endsWith('"'))
                return false;
            QByteArray unquoted;
            for (qsizetype k = 1; k + 1 < v.size(); ++k) {
                if (v.at(k) == '\\' && k + 2 < v.size())
                    ++k;
                unquoted += v.at(k);
            }
            v = unquoted;
        }
        *value = v;
        return true;
    }
    return false;
}

QByteArray boundaryOf(const QByteArray& contentType)
{
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data"))
        return {};
    QByteArray boundary;
    // The boundary must be 1 to 200 bytes long.
    if (!headerParameter(contentType, "boundary", &boundary) || boundary.isEmpty() || boundary.size() > 200)
        return {};
    return boundary;
}

bool parse(const QByteArray& body, const QByteArray& boundary, QList<MultipartPart>* parts, QString* error,
           int maxParts)
{
    const QByteArray delimiter = "--" + boundary;
    // Any preamble before the first delimiter is skipped.
    qsizetype pos = body.indexOf(delimiter);
    if (pos < 0) {
        *error = QStringLiteral("multipart boundary not found");
        return false;
    }
    pos += delimiter.size();
    const QByteArray next = "\r\n" + delimiter;
    while (true) {
        // "--" right after a delimiter ends the body; anything after it is ignored.
        if (body.mid(pos, 2) == "--")
            return true; // closing delimiter
        if (body.mid(pos, 2) != "\r\n") {
            *error = QStringLiteral("malformed multipart delimiter");
            return false;
        }
        pos += 2;
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        const qsizetype end = body.indexOf(next, pos);
        // A part's blank line must come before the next delimiter, or the part counts as
        // truncated.
        if (headerEnd < 0 || end < 0 || headerEnd > end) {
            *error = QStringLiteral("truncated multipart part");
            return false;
        }
        // Checked before a part is added, so with the default of 8 the ninth part is refused.
        if (parts->size() >= maxParts) {
            *error = QStringLiteral("too many multipart parts");
            return false;
        }
        MultipartPart part;
        QByteArray disposition;
        // Lines are split on LF and trimmed, which removes CR; lines without a name before a colon
        // are ignored.
        const QList<QByteArray> headerLines = body.mid(pos, headerEnd - pos).split('\n');
        for (QByteArray line : headerLines) {
            line = line.trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-disposition")
                disposition = value;
            else if (name == "content-type")
                part.contentType = value;
        }
        QByteArray value;
        if (!disposition.toLower().startsWith("form-data") || !headerParameter(disposition, "name", &value) ||
            value.isEmpty()) {
            *error = QStringLiteral("multipart part without a form-data name");
            return false;
        }
        part.name = QString::fromUtf8(value);
        // A filename parameter that is present but empty still sets hasFileName.
        if (headerParameter(disposition, "filename", &value)) {
            part.hasFileName = true;
            part.fileName = QString::fromUtf8(value);
        }
        // "headers CRLF" straight before the delimiter is a part without
        // content: the blank line's CRLF is the delimiter's own.
        if (headerEnd + 4 <= end)
            part.body = body.mid(headerEnd + 4, end - headerEnd - 4);
        parts->append(part);
        // The position moves past CRLF plus the delimiter; the next pass expects either "--" or
        // CRLF there.
        pos = end + next.size();
    }
}

} // namespace multipart
