// Supervision requests of a supervisor's account: sessions in progress, their
// details and webcam photos, messages, forced end and the exam configuration.
#include "net/NetworkManager.h"

#include "core/JsonLogger.h"

#include <QBuffer>
#include <QDateTime>
#include <QImageReader>
#include <QJsonDocument>
#include <QUrl>

namespace {

const QString kComp = QStringLiteral("net");
constexpr int kMaxPhotos = 10;
// A webcam frame is far smaller; anything larger is not decoded at all.
constexpr int kMaxPhotoSide = 4096;

// Ids come from the server's data: encoded as one path segment, they cannot
// reach another endpoint or add query items.
QString examPath(const QString& examId, const QString& action = {})
{
    QString path = QStringLiteral("admin/exams/") + QString::fromLatin1(QUrl::toPercentEncoding(examId));
    if (!action.isEmpty())
        path += QLatin1Char('/') + action;
    return path;
}

QImage decodePhoto(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxPhotoSide || size.height() > kMaxPhotoSide)
        return {};
    return reader.read();
}

} // namespace

void NetworkManager::adminRequest(const QString& operation, const QString& endpoint, const QByteArray* body,
                                  const std::function<void(const QJsonValue&)>& answered,
                                  const std::function<void()>& failed)
{
    if (m_token.isEmpty()) {
        JsonLogger::warn(kComp, QStringLiteral("adminAuthMissing"), {{QStringLiteral("operation"), operation}},
                         sessionCorrelationId());
        failed();
        return;
    }
    RequestContext context = newContext(endpoint, body ? QStringLiteral("POST") : QStringLiteral("GET"),
                                        /*withAuth=*/true, /*json=*/true);
    if (body)
        context.body = *body;
    context.logFields = {{QStringLiteral("operation"), operation}};
    context.onSuccess = [this, operation, answered, failed](QNetworkReply* reply) {
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
        if (doc.isNull() || (doc.isObject() && doc.object().value(QStringLiteral("success")) == QJsonValue(false))) {
            JsonLogger::warn(kComp, QStringLiteral("adminAnswerUnusable"), {{QStringLiteral("operation"), operation}},
                             sessionCorrelationId());
            failed();
            return;
        }
        answered(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()));
    };
    context.onFailure = [this, operation, failed](QNetworkReply* reply) {
        const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        JsonLogger::warn(kComp, QStringLiteral("adminRequestFailed"),
                         {{QStringLiteral("operation"), operation}, {QStringLiteral("httpCode"), status}},
                         sessionCorrelationId());
        failed();
    };
    sendRequest(context);
}

void NetworkManager::fetchActiveExams()
{
    adminRequest(
        QStringLiteral("activeExams"), QStringLiteral("admin/exams"), nullptr,
        [this](const QJsonValue& answer) {
            emit activeExamsReady(answer.isArray() ? answer.toArray()
                                                   : answer.toObject().value(QStringLiteral("exams")).toArray());
        },
        [this]() { emit activeExamsReady(QJsonArray()); });
}

void NetworkManager::fetchExamDetails(const QString& examId)
{
    if (examId.isEmpty()) {
        emit examDetailsReady(QJsonObject());
        return;
    }
    adminRequest(
        QStringLiteral("examDetails"), examPath(examId), nullptr,
        [this](const QJsonValue& answer) {
            QJsonObject details = answer.toObject();
            details.remove(QStringLiteral("success"));
            emit examDetailsReady(details);
        },
        [this]() { emit examDetailsReady(QJsonObject()); });
}

void NetworkManager::fetchSurveillancePhotos(const QString& examId)
{
    if (examId.isEmpty())
        return;
    adminRequest(
        QStringLiteral("surveillancePhotos"), examPath(examId, QStringLiteral("photos")), nullptr,
        [this, examId](const QJsonValue& answer) {
            const QJsonArray photos = answer.toObject().value(QStringLiteral("photos")).toArray();
            // The server lists the newest first; they are handed on oldest first.
            for (qsizetype i = qMin<qsizetype>(photos.size(), kMaxPhotos) - 1; i >= 0; --i) {
                const QJsonObject photo = photos.at(i).toObject();
                const QString photoId = photo.value(QStringLiteral("id")).toVariant().toString();
                const QImage image =
                    decodePhoto(QByteArray::fromBase64(photo.value(QStringLiteral("data")).toString().toLatin1()));
                if (image.isNull()) {
                    JsonLogger::warn(kComp, QStringLiteral("surveillancePhotoUnreadable"),
                                     {{QStringLiteral("examId"), examId}, {QStringLiteral("photoId"), photoId}},
                                     sessionCorrelationId());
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
    const QString text = message.trimmed();
    if (examId.isEmpty() || text.isEmpty()) {
        emit messageToStudentSent(false, examId);
        return;
    }
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("message"), text}}).toJson(QJsonDocument::Compact);
    adminRequest(
        QStringLiteral("messageToStudent"), examPath(examId, QStringLiteral("message")), &body,
        [this, examId](const QJsonValue& answer) {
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
    const QByteArray body("{}");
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
            emit adminConfigReady(answer.toObject().value(QStringLiteral("config")).toObject());
        },
        [this]() { emit adminConfigReady(QJsonObject()); });
}
