#pragma once

#include "HttpTypes.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Test-only misbehaviour, armed per endpoint through the control endpoint,
// and the log of what each endpoint received (bounded, secrets masked).
class FaultInjector {
public:
    struct Fault {
        QString endpoint; // pattern: exact name, "*" for one path segment, or "*" alone
        int count = 1;    // answers it still applies to; -1 = until cleared
        int status = 0;   // 0: the real answer
        int retryAfter = -1;
        QByteArray location; // Location header of the answer, with "status" (redirects)
        bool hasBody = false;
        QByteArray body;
        QByteArray contentType = "application/json";
        int delayMs = 0;
        bool drop = false;
        bool dropAnswer = false; // handle the request, then close without answering
        QString mode;
    };

    static const QStringList& modes();

    // Arms (or replaces) the fault of one endpoint pattern from its JSON form.
    bool arm(const QString& endpoint, const QJsonObject& request, QString* error);
    void clear();
    // The fault that applies to this request, counted down; none when unarmed.
    std::optional<Fault> take(const QString& endpoint);
    QJsonArray describe() const;

    void record(const HttpRequest& request);
    QJsonObject requests() const;
    void resetRequests();

private:
    static bool matches(const QString& pattern, const QString& endpoint);

    struct RequestStats {
        int count = 0;
        quint64 sequence = 0; // when last recorded, to find the oldest entry
        QJsonObject lastHeaders;
        QString lastMethod;
        QString lastPath;
        QString lastBody;
        qint64 lastBodySize = 0;
    };

    QList<Fault> m_faults;
    QHash<QString, RequestStats> m_requests;
    quint64 m_sequence = 0;
};
