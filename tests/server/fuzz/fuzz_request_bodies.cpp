// The JSON bodies the reference server accepts: sign-in, exam start,
// heartbeat, abort and message pick-up, submission with its scoring, the
// proctoring events, and the supervisor's message and configuration. Every
// reader sees every input, as any endpoint may be sent any body.
#include "RequestBodies.h"
#include "support/FuzzSupport.h"

#include <QJsonArray>

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HttpRequest request;
    request.body = fuzzsupport::bytes(data, size);
    QJsonObject body;
    QString error;
    // Input that is not acceptable JSON stops here, but it must carry a reason. Every reader after
    // this gets the same parsed object.
    if (!request.jsonBody(&body, &error)) {
        check(!error.isEmpty(), "a refused body without a reason");
        return 0;
    }

    // Each reader returns false when it accepts the body, as the submission test also expects, so
    // the bound checks run only on accepted fields.
    requestbody::Login login;
    if (!requestbody::login(body, &login)) {
        check(!login.email.isEmpty() && login.email.size() <= requestbody::kMaxEmailLength, "email bounds");
        check(!login.password.isEmpty() && login.password.size() <= requestbody::kMaxPasswordLength, "password bounds");
    }

    requestbody::Start start;
    if (!requestbody::start(body, &start)) {
        // The upper bound is 10^12 written out; client time may hold up to 32 characters.
        check(start.examId >= 1 && start.examId <= 1000000000000LL, "exam id outside its range");
        check(start.clientTime.size() <= 32, "client time longer than 32 characters");
    }

    QString token;
    if (!requestbody::sessionToken(body, &token))
        check(!token.isEmpty() && token.size() <= requestbody::kMaxTokenLength, "session token bounds");

    requestbody::Heartbeat beat;
    // The exam id is optional in a heartbeat, but when present it must be at least 1.
    if (!requestbody::heartbeat(body, &beat))
        check(!beat.examId || *beat.examId >= 1, "heartbeat exam id");

    requestbody::Submission sent;
    if (!requestbody::submission(body, &sent)) {
        check(sent.timeSpent >= 0 && sent.timeSpent <= requestbody::kMaxTimeSpentSeconds, "time spent bounds");
        check(sent.retries >= 0, "negative retries");
        check(sent.correlationId.size() <= requestbody::kMaxCorrelationIdLength, "correlation id bounds");
        check(sent.sessionToken.size() <= requestbody::kMaxTokenLength, "session token bounds");
        check(sent.integrityHash.size() <= 128, "integrity hash bounds");
        // Every accepted answer is tried against sample keys: 0, small indices and masks, and the
        // largest int. Where answerIsKey says yes, the JSON number must equal the key exactly as a
        // double. A fraction or huge value that an integer conversion would turn into the key
        // therefore fails.
        for (auto it = sent.answers.begin(); it != sent.answers.end(); ++it) {
            for (const int key : {0, 1, 3, 5, 2147483647}) {
                if (requestbody::answerIsKey(it.value(), key))
                    check(it.value().toDouble() == key, "an answer scored as a key it is not");
            }
        }
    }

    requestbody::ProctoringEvent event;
    if (!requestbody::proctoringEvent(body, &event)) {
        check(requestbody::validAttemptId(event.attemptId), "malformed attempt id accepted");
        check(!event.type.isEmpty() && event.type.size() <= 64, "event type bounds");
        check(event.correlationId.size() <= requestbody::kMaxCorrelationIdLength, "correlation id bounds");
    }

    QString message;
    if (!requestbody::supervisorMessage(body, &message))
        check(!message.isEmpty() && message.size() <= requestbody::kMaxMessageLength, "message bounds");

    // For this reader an empty problem text means acceptance. An accepted configuration must then
    // have exactly the default's member names. QJsonObject keeps its keys sorted, so member order
    // in the input does not matter.
    if (requestbody::adminConfigProblem(body).isEmpty())
        check(body.keys() == requestbody::defaultAdminConfig().keys(), "configuration accepted with other members");
    return 0;
}
