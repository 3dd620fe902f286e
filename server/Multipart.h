#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A strict reader of multipart/form-data bodies.
struct MultipartPart {
    QString name;
    QString fileName; // empty when the part has no filename parameter
    bool hasFileName = false;
    QByteArray contentType; // empty when the part has none
    QByteArray body;
};

namespace multipart {

// The boundary parameter of a Content-Type value, empty when absent.
QByteArray boundaryOf(const QByteArray& contentType);

// Splits the body; false with a reason when it is malformed or holds more
// than maxParts parts.
bool parse(const QByteArray& body, const QByteArray& boundary, QList<MultipartPart>* parts, QString* error,
           int maxParts = 8);

// Value of one parameter of a header such as Content-Disposition; accepts a
// token or a quoted string with backslash escapes.
bool headerParameter(const QByteArray& header, const QByteArray& name, QByteArray* value);

} // namespace multipart
