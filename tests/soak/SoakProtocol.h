#pragma once

// Lines the client process writes on its standard output for the monitoring
// process, one per event:
//   @soak phase <signin|presence|attempt|recheck|finishing|done>
//   @soak secret <kind> <Base64 of the value>   (kept in memory for the scan, never printed)
//   @soak summary <JSON object>
//   @soak error <text>
// Anything else on that stream is ignored.

#include <QByteArray>

#include <cstdio>

namespace soak::protocol {

inline const QByteArray kPrefix = QByteArrayLiteral("@soak ");

inline void send(const QByteArray& kind, const QByteArray& payload = {})
{
    const QByteArray line = kPrefix + kind + (payload.isEmpty() ? QByteArray() : ' ' + payload) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace soak::protocol
