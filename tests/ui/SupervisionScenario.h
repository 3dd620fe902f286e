#pragma once

// A candidate's attempt as the real clients produce it, for the supervisor's
// screen to watch: exam session, attempt bound by "exam_start", heartbeats,
// webcam photos and proctoring reports, all against the reference server.

#include "net/NetTestSupport.h"
#include "proctoring/ProctoringClient.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <QSignalSpy>
#include <QUuid>

namespace supervision {

// The test portrait (tests/presence/fixtures) on a grey 640 × 480 canvas, as a webcam would frame it.
inline QImage webcamFrame(int shift = 0)
{
    QImage frame(640, 480, QImage::Format_RGB32);
    frame.fill(QColor(90, 90, 90));
    QPainter painter(&frame);
    const QImage face(testenv::sourceDir() + QStringLiteral("/tests/presence/fixtures/face-frontal-480.jpg"));
    painter.drawImage(QRect(80 + shift, 0, 480, 480), face);
    return frame;
}

class CandidateAttempt {
public:
    CandidateAttempt(TestServer& server, const QString& email) : m_server(server), m_email(email) {}

    NetworkManager* network() const { return m_client.get(); }
    QString sessionToken() const { return m_sessionToken; }
    QString attemptId() const { return m_attemptId; }
    // The session's id, as the supervisor's list names it.
    QString sessionId() const { return m_sessionId; }

    // Signs in, opens the exam session and binds a new attempt to it.
    bool start(const QString& qcmId)
    {
        if (!m_client.signIn(m_email, TestServer::demoPassword()))
            return false;
        m_qcmId = qcmId;
        QSignalSpy started(m_client.get(), &NetworkManager::examSessionStarted);
        m_client->startExamSession(qcmId);
        if (!started.wait(10000))
            return false;
        m_sessionToken = started.first().first().toString();
        const QJsonObject login = m_server.call(
            QStringLiteral("POST"), QStringLiteral("auth/login"),
            {{QStringLiteral("email"), m_email}, {QStringLiteral("password"), TestServer::demoPassword()}});
        m_proctoring.setBaseUrl(m_server.baseUrl().toString());
        m_proctoring.setSigningKey(login.value(QStringLiteral("proctoring_key")).toString());
        m_attemptId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_proctoring.setAttemptId(m_attemptId);
        if (!sendEvent(QStringLiteral("exam_start"), {{QStringLiteral("examId"), qcmId},
                                                      {QStringLiteral("sessionToken"), m_sessionToken},
                                                      {QStringLiteral("integrity"), QJsonObject()}}))
            return false;
        for (const QJsonValue& s : m_server.testGet(QStringLiteral("sessions")).toArray()) {
            if (s.toObject().value(QStringLiteral("attempt_id")).toString() == m_attemptId)
                m_sessionId = QString::number(s.toObject().value(QStringLiteral("id")).toInteger());
        }
        return !m_sessionId.isEmpty();
    }

    // Sends a heartbeat and waits until the server has counted it.
    bool heartbeat(int remainingSeconds)
    {
        const int before = heartbeats();
        m_client->sendHeartbeat(m_sessionToken, m_qcmId, remainingSeconds);
        return QTest::qWaitFor([&]() { return heartbeats() > before; }, 10000);
    }

    bool uploadPhoto(const QImage& image, const QString& kind = QStringLiteral("webcam"))
    {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 85);
        QSignalSpy uploaded(&m_proctoring, &ProctoringClient::mediaUploaded);
        const QString name = QStringLiteral("cam_") +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss_zzz")) +
                             QStringLiteral(".jpg");
        m_proctoring.uploadMedia(jpeg, name, QStringLiteral("image/jpeg"), m_attemptId,
                                 {{QStringLiteral("kind"), kind}, {QStringLiteral("attemptId"), m_attemptId}},
                                 /*spoolOnFailure=*/false);
        return uploaded.wait(10000) && uploaded.first().at(3).toBool();
    }

    bool reportForbiddenProgram(const QString& label)
    {
        return sendEvent(QStringLiteral("forbidden_process_detected"), {{QStringLiteral("process"), label}});
    }

    // One signed proctoring event of this attempt; true once the service stored it.
    bool sendEvent(const QString& type, QJsonObject payload)
    {
        payload.insert(QStringLiteral("attemptId"), m_attemptId);
        QSignalSpy ingested(&m_proctoring, &ProctoringClient::eventIngested);
        m_proctoring.sendEvent(type, payload, m_attemptId);
        return ingested.wait(10000) && ingested.first().at(2).toBool();
    }

private:
    int heartbeats()
    {
        for (const QJsonValue& s : m_server.testGet(QStringLiteral("sessions")).toArray()) {
            if (s.toObject().value(QStringLiteral("attempt_id")).toString() == m_attemptId)
                return s.toObject().value(QStringLiteral("heartbeats")).toInt();
        }
        return -1;
    }

    TestServer& m_server;
    QString m_email;
    nettest::TestClient m_client{m_server.apiUrl()};
    ProctoringClient m_proctoring;
    QString m_qcmId;
    QString m_sessionToken;
    QString m_attemptId;
    QString m_sessionId;
};

} // namespace supervision
