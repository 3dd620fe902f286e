// Supervision requests of a supervisor's account: sessions in progress, their
// details and webcam photos, messages, forced end and the exam configuration.
#include "net/NetworkManager.h"

#include "core/JsonLogger.h"

#include <QBuffer>
#include <QDateTime>
#include <QImageReader>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>

namespace {

const QString kComp = QStringLiteral("net");
constexpr int kMaxPhotos = 10;
// A webcam frame is far smaller; anything larger is not decoded at all.
constexpr int kMaxPhotoSide = 4096;

// Ids come from the server's data: encoded as one path segment, they cannot
// reach another endpoint or add query items.
QString examPath(const QString& examId, const QString& action = {})
{
    // QUrl::toPercentEncoding leaves only letters, digits and "-._~" as they are, so an examId of
    // "7/finish?x" becomes "admin/exams/7%2Ffinish%3Fx" and stays a single segment, while action
    // is appended unencoded.
    QString path = QStringLiteral("admin/exams/") + QString::fromLatin1(QUrl::toPercentEncoding(examId));
    if (!action.isEmpty())
        path += QLatin1Char('/') + action;
    return path;
}

// Only the image header is read first (reader.size()), so an oversized frame, or a format that
// reports no size, is rejected with a null QImage before any pixels are decoded.
QImage decodePhoto(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    // QImageReader needs an open device; without this the size and read would both fail.
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxPhotoSide || size.height() > kMaxPhotoSide)
        return {};
    return reader.read();
}

QString newClientId()
{
    // A fresh random id each call, sent as client_id so the server can recognise a repeated
    // request as the same action.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Only sessions the server opened have anything to ask it about.
bool serverSession(const QString& token)
{
    // Empty tokens and those starting with "local_" or "demo_" were not issued by the server, so
    // supervision requests for them are skipped.
    return !token.isEmpty() && !token.startsWith(QLatin1String("local_")) && !token.startsWith(QLatin1String("demo_"));
}

} // namespace

void NetworkManager::adminRequest(const QString& operation, const QString& endpoint, const QByteArray* body,
                                  const std::function<void(const QJsonValue&)>& answered,
                                  const std::function<void()>& failed)
{
    // Adapts a failure callback that has no use for the status by dropping the int, so both
    // overloads share one pipeline.
    adminRequest(operation, endpoint, body, answered, [failed](int) { failed(); });
}

void NetworkManager::adminRequest(const QString& operation, const QString& endpoint, const QByteArray* body,
                                  const std::function<void(const QJsonValue&)>& answered,
                                  const std::function<void(int httpStatus)>& failed)
{
    // Without a bearer token nothing is sent and the failure callback runs at once, inside this
    // call, with status 0.
    if (m_token.isEmpty()) {
        JsonLogger::warn(kComp, QStringLiteral("adminAuthMissing"), {{QStringLiteral("operation"), operation}},
                         sessionCorrelationId());
        failed(0);
        return;
    }
    // A body selects POST, its absence GET; the same endpoint ("admin/config") is therefore read
    // or written depending only on body.
    RequestContext context = newContext(endpoint, body ? QStringLiteral("POST") : QStringLiteral("GET"),
                                        /*withAuth=*/true, /*json=*/true);
    if (body)
        context.body = *body;
    context.logFields = {{QStringLiteral("operation"), operation}};
    context.onSuccess = [this, operation, answered, failed](QNetworkReply* reply) {
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
        // Only an explicit "success": false rejects an object; an object without that key passes.
        // The failure then carries the reply's HTTP status, usually 200 here, since the transfer
        // itself succeeded.
        if (doc.isNull() || (doc.isObject() && doc.object().value(QStringLiteral("success")) == QJsonValue(false))) {
            JsonLogger::warn(kComp, QStringLiteral("adminAnswerUnusable"), {{QStringLiteral("operation"), operation}},
                             sessionCorrelationId());
            failed(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
            return;
        }
        answered(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()));
    };
    context.onFailure = [this, operation, failed](QNetworkReply* reply) {
        // Guarded because the pipeline may report a failure without a reply; the status is then 0,
        // as with a missing token.
        const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        JsonLogger::warn(kComp, QStringLiteral("adminRequestFailed"),
                         {{QStringLiteral("operation"), operation}, {QStringLiteral("httpCode"), status}},
                         sessionCorrelationId());
        failed(status);
    };
    sendRequest(context);
}

void NetworkManager::fetchActiveExams()
{
    adminRequest(
        QStringLiteral("activeExams"), QStringLiteral("admin/exams"), nullptr,
        [this](const QJsonValue& answer) {
            // The server may answer with a bare array or with {"exams": [...]}; both forms are
            // accepted.
            const QJsonValue exams = answer.isArray() ? answer : answer.toObject().value(QStringLiteral("exams"));
            // An answer without a list says nothing about the exams: not an empty list.
            if (!exams.isArray()) {
                JsonLogger::warn(kComp, QStringLiteral("adminAnswerUnusable"),
                                 {{QStringLiteral("operation"), QStringLiteral("activeExams")}},
                                 sessionCorrelationId());
                // 200 marks an exchange that succeeded but carried no usable list, which callers
                // can tell apart from 0 (no HTTP answer) and from error statuses.
                emit activeExamsFailed(200);
                return;
            }
            emit activeExamsReady(exams.toArray());
        },
        std::function<void(int)>([this](int status) { emit activeExamsFailed(status); }));
}

void NetworkManager::fetchExamDetails(const QString& examId)
{
    if (examId.isEmpty()) {
        // An empty id is answered at once with the empty object, the same answer as a failed
        // request.
        emit examDetailsReady(QJsonObject());
        return;
    }
    adminRequest(
        QStringLiteral("examDetails"), examPath(examId), nullptr,
        [this](const QJsonValue& answer) {
            QJsonObject details = answer.toObject();
            // The envelope's flag is stripped so listeners receive only the exam's details.
            details.remove(QStringLiteral("success"));
            emit examDetailsReady(details);
        },
        [this]() { emit examDetailsReady(QJsonObject()); });
}

void NetworkManager::fetchSurveillancePhotos(const QString& examId)
{
    // Unlike the other admin calls, an empty id, like any failure below, emits nothing at all.
    if (examId.isEmpty())
        return;
    adminRequest(
        QStringLiteral("surveillancePhotos"), examPath(examId, QStringLiteral("photos")), nullptr,
        [this, examId](const QJsonValue& answer) {
            const QJsonArray photos = answer.toObject().value(QStringLiteral("photos")).toArray();
            // The server lists the newest first; they are handed on oldest first.
            for (qsizetype i = qMin<qsizetype>(photos.size(), kMaxPhotos) - 1; i >= 0; --i) {
                const QJsonObject photo = photos.at(i).toObject();
                // Going through QVariant accepts an id sent as either a JSON number or a string.
                const QString photoId = photo.value(QStringLiteral("id")).toVariant().toString();
                const QImage image =
                    decodePhoto(QByteArray::fromBase64(photo.value(QStringLiteral("data")).toString().toLatin1()));
                if (image.isNull()) {
                    JsonLogger::warn(kComp, QStringLiteral("surveillancePhotoUnreadable"),
                                     {{QStringLiteral("examId"), examId}, {QStringLiteral("photoId"), photoId}},
                                     sessionCorrelationId());
                    // An undecodable or oversized photo is skipped after the warning; the rest are
                    // still emitted.
                    continue;
                }
                const QDateTime takenAt =
                    QDateTime::fromString(photo.value(QStringLiteral("taken_at")).toString(), Qt::ISODate);
                emit surveillancePhotoReady(examId, photoId, image, takenAt);
            }
        },
        []() {});
}

void NetworkManager::sendMessageToStudent(const QString& examId, const QString& message)
{
    // A message of only whitespace counts as empty and is refused without a request.
    const QString text = message.trimmed();
    if (examId.isEmpty() || text.isEmpty()) {
        emit messageToStudentSent(false, examId);
        return;
    }
    // One id per click: the pipeline's retries repeat it, and the server
    // applies it once whatever became of the first answer.
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("message"), text}, {QStringLiteral("client_id"), newClientId()}})
            .toJson(QJsonDocument::Compact);
    adminRequest(
        QStringLiteral("messageToStudent"), examPath(examId, QStringLiteral("message")), &body,
        [this, examId](const QJsonValue& answer) {
            // A missing "success" key reads as false, so only an explicit true reports delivery.
            emit messageToStudentSent(answer.toObject().value(QStringLiteral("success")).toBool(), examId);
        },
        [this, examId]() { emit messageToStudentSent(false, examId); });
}

void NetworkManager::forceFinishExam(const QString& examId)
{
    if (examId.isEmpty()) {
        emit examFinished(false, examId);
        return;
    }
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("client_id"), newClientId()}}).toJson(QJsonDocument::Compact);
    adminRequest(
        QStringLiteral("forceFinishExam"), examPath(examId, QStringLiteral("finish")), &body,
        [this, examId](const QJsonValue& answer) {
            emit examFinished(answer.toObject().value(QStringLiteral("success")).toBool(), examId);
        },
        [this, examId]() { emit examFinished(false, examId); });
}

void NetworkManager::uploadSurveillancePhoto(const QString& examId)
{
    // A candidate's photos go through the proctoring client's signed upload;
    // a supervisor has nothing to upload. Supervisors read them with
    // fetchSurveillancePhotos.
    emit surveillancePhotoUploaded(false, examId);
}

void NetworkManager::saveAdminConfig(const QJsonObject& config)
{
    // With no token, or any failure, adminConfigSaved(false) is emitted; true needs the server's
    // explicit "success": true.
    const QByteArray body = QJsonDocument(config).toJson(QJsonDocument::Compact);
    adminRequest(
        QStringLiteral("saveAdminConfig"), QStringLiteral("admin/config"), &body,
        [this](const QJsonValue& answer) {
            emit adminConfigSaved(answer.toObject().value(QStringLiteral("success")).toBool());
        },
        [this]() { emit adminConfigSaved(false); });
}

void NetworkManager::fetchAdminConfig()
{
    adminRequest(
        QStringLiteral("adminConfig"), QStringLiteral("admin/config"), nullptr,
        [this](const QJsonValue& answer) {
            // An answer without a "config" object yields the empty object, indistinguishable from
            // a failure.
            emit adminConfigReady(answer.toObject().value(QStringLiteral("config")).toObject());
        },
        [this]() { emit adminConfigReady(QJsonObject()); });
}

void NetworkManager::fetchSupervision(const QString& sessionToken)
{
    // Uses the pipeline directly instead of adminRequest: there is no "success": false check, and
    // any non-object answer becomes the empty object.
    if (m_token.isEmpty() || !serverSession(sessionToken)) {
        emit supervisionReady(sessionToken, QJsonObject());
        return;
    }
    RequestContext context =
        newContext(QStringLiteral("exam/messages"), QStringLiteral("POST"), /*withAuth=*/true, /*json=*/true);
    context.body =
        QJsonDocument(QJsonObject{{QStringLiteral("sessionToken"), sessionToken}}).toJson(QJsonDocument::Compact);
    context.onSuccess = [this, sessionToken](QNetworkReply* reply) {
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
        emit supervisionReady(sessionToken, doc.isObject() ? doc.object() : QJsonObject());
    };
    context.onFailure = [this, sessionToken](QNetworkReply*) { emit supervisionReady(sessionToken, QJsonObject()); };
    sendRequest(context);
}

void NetworkManager::acknowledgeSupervisorMessages(const QString& sessionToken, const QList<qint64>& ids)
{
    // Fire-and-forget: no callbacks are set, so neither success nor failure is reported, and an
    // empty id list sends nothing.
    if (m_token.isEmpty() || !serverSession(sessionToken) || ids.isEmpty())
        return;
    QJsonArray list;
    for (qint64 id : ids)
        list.append(id);
    RequestContext context =
        newContext(QStringLiteral("exam/messages/ack"), QStringLiteral("POST"), /*withAuth=*/true, /*json=*/true);
    context.body =
        QJsonDocument(QJsonObject{{QStringLiteral("sessionToken"), sessionToken}, {QStringLiteral("ids"), list}})
            .toJson(QJsonDocument::Compact);
    sendRequest(context);
}
