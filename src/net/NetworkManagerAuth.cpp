// Sign-in, token refresh, proctoring-key provisioning and the user request.
#include "net/NetworkManager.h"

#include "core/ConfigManager.h"
#include "core/JsonLogger.h"
#include "net/ResponseParser.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTimer>

#include <limits>

namespace {

// Enough for a refusal message; the rest of a large body is never read.
constexpr qint64 kLoginMessageBytes = 16 * 1024;

// Drives sign-in for NetworkManager and the calls that need its token. authenticate posts the
// credentials, and onAuthReply hands the body to ResponseParser and logs each parse stage with
// every found secret masked. On a token it stores m_token and m_accountId, arms the refresh timer,
// provisions the proctoring key, emits success, and then starts the offline replay and the
// forbidden-process fetch. refreshAuthToken runs from the timer and replaces m_token only when the
// server returns a new one, with m_refreshInFlight keeping one refresh at a time. fetchUserData
// reads the account's token balance and user object.
const QString kComp = QStringLiteral("net");
// Time between token refreshes: 2,700,000 ms is 45 minutes. Each successful sign-in restarts it
// through armTokenRefresh.
constexpr int kRefreshIntervalMs = 2700000;

// Converts a JSON number to int, clamping to the int range instead of overflowing; anything that
// is not a number gives 0. For example 3e10 becomes INT_MAX, -3e10 becomes INT_MIN, 12.9 truncates
// to 12, and the string "5" gives 0.
int integerOf(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (number >= std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (number <= std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(number);
}

} // namespace

// The credentials travel only in the body, and the request is sent without authorisation because
// no token exists yet. The reply goes to onAuthReply on success or to onLoginFailure on failure,
// and both end by emitting a pair of result signals.
void NetworkManager::authenticate(const QString& email, const QString& password)
{
    RequestContext context =
        newContext(QStringLiteral("auth/login"), QStringLiteral("POST"), /*withAuth=*/false, /*json=*/true);
    context.body = QJsonDocument(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
                       .toJson(QJsonDocument::Indented);
    context.onSuccess = [this](QNetworkReply* reply) { onAuthReply(reply); };
    context.onFailure = [this](QNetworkReply* reply) { onLoginFailure(reply); };
    sendRequest(context);
}

void NetworkManager::onAuthReply(QNetworkReply* reply)
{
    const QByteArray body = reply->readAll();
    const QString contentType = QString::fromUtf8(reply->rawHeader(QByteArrayLiteral("Content-Type")));
    // ResponseParser tries a strict parse, then a lenient one, then a scan of the raw text. The
    // flags it returns decide which log events follow, and parse.token is the final pick.
    const ResponseParser::AuthParse parse = ResponseParser::parseAuthResponse(body);
    const QString correlationId = sessionCorrelationId();

    // The logger masks secrets under the keys it knows; an answer may carry
    // them elsewhere (raw text, odd keys), so every value found is masked too.
    const QStringList secrets{parse.token, parse.tokenCandidate, parse.rawExtracted,
                              ResponseParser::proctoringKeyFrom(parse.response)};
    const QString snippet = ResponseParser::maskAuthSnippet(parse.snippet, secrets);
    // Masks any of the found secret values wherever they appear inside an object before it is
    // logged.
    const auto masked = [&secrets](const QJsonObject& object) {
        return ResponseParser::maskSecrets(QJsonValue(object), secrets).toObject();
    };

    JsonLogger::debug(kComp, QStringLiteral("authRawResponse"),
                      {{QStringLiteral("contentType"), contentType}, {QStringLiteral("snippet"), snippet}},
                      correlationId);
    JsonLogger::debug(
        kComp, QStringLiteral("authParseAttempt"),
        {{QStringLiteral("parseError"), parse.strictError}, {QStringLiteral("isObject"), parse.strictIsObject}},
        correlationId);
    // Logs the object from whichever parse succeeded. The lenient branch also warns with the
    // strict error, because the body as received was not valid JSON.
    if (parse.strictIsObject) {
        JsonLogger::debug(kComp, QStringLiteral("authParsedObject"), masked(parse.response), correlationId);
    } else if (parse.lenientTried) {
        JsonLogger::debug(
            kComp, QStringLiteral("authLenientParseAttempt"),
            {{QStringLiteral("parseError"), parse.lenientError}, {QStringLiteral("isObject"), parse.lenientIsObject}},
            correlationId);
        if (parse.lenientIsObject) {
            JsonLogger::warn(kComp, QStringLiteral("authParseLenient"),
                             {{QStringLiteral("contentType"), contentType},
                              {QStringLiteral("firstError"), parse.strictError},
                              {QStringLiteral("snippet"), snippet}},
                             correlationId);
            JsonLogger::debug(kComp, QStringLiteral("authLenientParsedObject"), masked(parse.response), correlationId);
        }
    }
    JsonLogger::debug(kComp, QStringLiteral("authTokenCandidate"),
                      {{QStringLiteral("tokenCandidate"), parse.tokenCandidate}}, correlationId);
    if (parse.rawScanTried) {
        JsonLogger::debug(kComp, QStringLiteral("authRawTokenExtractAttempt"),
                          {{QStringLiteral("tokenExtracted"), parse.rawExtracted}}, correlationId);
        if (!parse.rawExtracted.isEmpty()) {
            JsonLogger::warn(kComp, QStringLiteral("authTokenExtractedFromRaw"),
                             {{QStringLiteral("contentType"), contentType}, {QStringLiteral("snippet"), snippet}},
                             correlationId);
        }
    }
    JsonLogger::debug(kComp, QStringLiteral("authFinalToken"),
                      {{QStringLiteral("token"), parse.token}, {QStringLiteral("usedLenient"), parse.usedLenient}},
                      correlationId);

    // Finding no token at any stage is a failure even when the body parsed. Both failure signals
    // are emitted so listeners on either pair hear it, and no session state is changed.
    if (parse.token.isEmpty()) {
        if (!parse.strictIsObject) {
            JsonLogger::error(kComp, QStringLiteral("authParseError"),
                              {{QStringLiteral("contentType"), contentType},
                               {QStringLiteral("parseError"), parse.strictError},
                               {QStringLiteral("snippet"), snippet}},
                              correlationId);
        }
        JsonLogger::error(kComp, QStringLiteral("authTokenMissing"),
                          {{QStringLiteral("contentType"), contentType}, {QStringLiteral("snippet"), snippet}},
                          correlationId);
        // The candidate sees the same text whichever stage failed; the details go only to the
        // logs.
        const QString message = tr("Réponse serveur invalide");
        emit authFailed(message);
        emit loginError(message);
        return;
    }

    m_token = parse.token;
    // The account id is 0 when the answer has no user object or no numeric id.
    m_accountId = parse.response.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toInteger(0);
    // Restarts the refresh countdown. A second sign-in replaces the pending countdown instead of
    // adding another timer.
    armTokenRefresh();
    if (parse.usedLenient)
        JsonLogger::info(kComp, QStringLiteral("authSuccessLenient"), {{QStringLiteral("usedLenient"), true}},
                         correlationId);
    // Provisioning needs a non-empty response object and a config manager; without either, no key
    // is looked for.
    if (!parse.response.isEmpty() && m_configManager)
        provisionProctoringKey(parse.response);

    // These are emitted after provisioning, so listeners run after any key in the answer has been
    // stored.
    emit authSuccess(m_token);
    emit loginSuccess(m_token);

    // Runs after the success signals, so queued submissions are replayed with the new m_token;
    // flushOfflineQueue also emits replayDue.
    flushOfflineQueue();
    fetchForbiddenProcesses();
}

void NetworkManager::armTokenRefresh()
{
    // The timer is created once, parented to this object, and reused afterwards. A very coarse
    // timer is enough for an interval of minutes.
    if (!m_refreshTimer) {
        m_refreshTimer = new QTimer(this);
        m_refreshTimer->setTimerType(Qt::VeryCoarseTimer);
        connect(m_refreshTimer, &QTimer::timeout, this, &NetworkManager::refreshAuthToken);
    }
    m_refreshTimer->start(kRefreshIntervalMs);
    JsonLogger::debug(kComp, QStringLiteral("tokenRefreshArmed"), {{QStringLiteral("intervalMs"), kRefreshIntervalMs}},
                      sessionCorrelationId());
}

void NetworkManager::provisionProctoringKey(const QJsonObject& response)
{
    // A missing key is only a warning. Sign-in still succeeds, and setProctoringKey is not called,
    // so the config is not updated.
    const QString key = ResponseParser::proctoringKeyFrom(response);
    if (key.isEmpty()) {
        JsonLogger::warn(
            kComp, QStringLiteral("proctoringKeyMissing"),
            {{QStringLiteral("hint"), QStringLiteral("server should return proctoring_key in auth response")}},
            sessionCorrelationId());
        return;
    }
    m_configManager->setProctoringKey(key);
    JsonLogger::info(kComp, QStringLiteral("proctoringKeyProvisioned"),
                     {{QStringLiteral("source"), QStringLiteral("auth_response")}}, sessionCorrelationId());
}

void NetworkManager::onLoginFailure(QNetworkReply* reply)
{
    // describeFailure supplies the default wording, and only 4xx answers replace it. For example,
    // a 401 with body {"message":"  Compte   bloqué "} shows "Compte bloqué", a 401 with no
    // message shows the wrong-credentials sentence, and a 500 keeps the describeFailure text.
    QString message = describeFailure(reply, tr("Erreur réseau"), tr("Erreur inconnue"));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400 && status < 500) {
        // A refusal is worded for the candidate: the server's own message when
        // it gives one, and for a 401 the usual wrong-credentials sentence.
        const QJsonObject body = QJsonDocument::fromJson(reply->read(kLoginMessageBytes)).object();
        // simplified() collapses whitespace and left(300) limits what reaches the UI. A body that
        // is not a JSON object, or that is cut short by the read limit, gives an empty message.
        const QString serverMessage = body.value(QStringLiteral("message")).toString().simplified().left(300);
        if (!serverMessage.isEmpty())
            message = serverMessage;
        else if (status == 401)
            message = tr("Adresse e-mail ou mot de passe incorrect.");
    }
    emit authFailed(message);
    emit loginError(message);
}

void NetworkManager::refreshAuthToken()
{
    // When signed out, the timer is stopped so it no longer fires until the next sign-in arms it
    // again.
    if (m_token.isEmpty()) {
        if (m_refreshTimer)
            m_refreshTimer->stop();
        return;
    }
    // Allows only one refresh at a time: a tick that arrives while one is pending is skipped, not
    // queued. Both reply handlers clear this flag.
    if (m_refreshInFlight)
        return;
    m_refreshInFlight = true;
    RequestContext context =
        newContext(QStringLiteral("auth/refresh"), QStringLiteral("POST"), /*withAuth=*/true, /*json=*/true);
    // The refresh sends the current token as its authorisation, with an empty JSON object as the
    // body.
    context.body = QByteArrayLiteral("{}");
    context.onSuccess = [this](QNetworkReply* reply) { onRefreshReply(reply); };
    context.onFailure = [this](QNetworkReply* reply) { onRefreshFailure(reply); };
    sendRequest(context);
}

void NetworkManager::onRefreshReply(QNetworkReply* reply)
{
    // The flag is cleared first so that every early return below still lets the next tick send. A
    // body without a non-empty token leaves the old m_token in place.
    m_refreshInFlight = false;
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    if (!doc.isObject())
        return;
    const QString token = doc.object().value(QStringLiteral("token")).toString();
    if (token.isEmpty()) {
        JsonLogger::warn(kComp, QStringLiteral("tokenRefreshEmpty"), {}, sessionCorrelationId());
        return;
    }
    m_token = token;
    JsonLogger::debug(kComp, QStringLiteral("tokenRefreshed"), {}, sessionCorrelationId());
}

void NetworkManager::onRefreshFailure(QNetworkReply* reply)
{
    m_refreshInFlight = false;
    // A failed refresh is only logged. m_token keeps its old value and the repeating timer stays
    // active, so the next tick tries again.
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    JsonLogger::warn(kComp, QStringLiteral("tokenRefreshFailed"), {{QStringLiteral("httpCode"), status}},
                     sessionCorrelationId());
}

void NetworkManager::fetchUserData()
{
    // With no session, both signals report a balance of 0, and userInfoReady is not emitted.
    if (m_token.isEmpty()) {
        emit userDataReady(0);
        emit userTokensReady(0);
        return;
    }
    // Only a success handler is attached, so a failed request emits none of the user signals.
    RequestContext context =
        newContext(QStringLiteral("auth/me"), QStringLiteral("GET"), /*withAuth=*/true, /*json=*/true);
    context.onSuccess = [this](QNetworkReply* reply) { onUserReply(reply); };
    sendRequest(context);
}

void NetworkManager::onUserReply(QNetworkReply* reply)
{
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    // An unreadable body reports a zero balance and an empty user object.
    if (!doc.isObject()) {
        JsonLogger::warn(kComp, QStringLiteral("userInfoUnparsable"), {}, sessionCorrelationId());
        emit userDataReady(0);
        emit userTokensReady(0);
        emit userInfoReady(QJsonObject());
        return;
    }
    const QJsonValue data = doc.object().value(QStringLiteral("data"));
    const QJsonValue user = data.isObject() ? data.toObject().value(QStringLiteral("user")) : QJsonValue();
    // The user object must be under data.user. Any other shape is logged and no signal is emitted,
    // so listeners keep their previous values.
    if (!user.isObject()) {
        JsonLogger::warn(kComp, QStringLiteral("userInfoUnexpectedShape"), {}, sessionCorrelationId());
        return;
    }
    const QJsonObject userObject = user.toObject();
    // A missing or non-numeric tokens field counts as 0 through integerOf.
    const int tokens = integerOf(userObject.value(QStringLiteral("tokens")));
    emit userDataReady(tokens);
    emit userTokensReady(tokens);
    emit userInfoReady(userObject);
}
