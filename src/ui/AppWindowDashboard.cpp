// The dashboard page of AppWindow: greeting, avatar, exam cards and their
// loading, empty and error states.
#include "ui/AppWindow.h"

#include "core/JsonLogger.h"
#include "ui/HistoryView.h"
#include "ui/HtmlEntities.h"
#include "ui/QcmCardWidget.h"
#include "ui/kit/FlowLayout.h"

#include <QDateTime>
#include <QFrame>
#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QJsonValue>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QString kComp = QStringLiteral("ui");

// The timeout is for a transfer that stops moving, not for the whole download. The cap is 5 MiB,
// that is 5242880 bytes.
constexpr int kAvatarTimeoutMs = 8000;
constexpr qint64 kAvatarMaxBytes = 5 * 1024 * 1024;

// Text shown in the avatar circle until a photo loads: the first character uppercased, for example
// "marie" gives "M", and "U" when the name is empty.
QString initialOf(const QString& userName)
{
    return userName.isEmpty() ? QStringLiteral("U") : userName.left(1).toUpper();
}

} // namespace

// Expects m_dashboardPage to exist already. The name and email labels take whatever m_userName and
// m_email hold at this moment; later name changes reach them through onUserInfoReady.
void AppWindow::buildDashboardPage()
{
    auto* pageLayout = new QVBoxLayout(m_dashboardPage);
    pageLayout->setContentsMargins(0, 0, 0, 0);

    m_scrollArea = new QScrollArea(m_dashboardPage);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    // A Tab stop of its own (to scroll by keyboard), so it needs a name.
    m_scrollArea->setAccessibleName(tr("Tableau de bord"));
    pageLayout->addWidget(m_scrollArea);

    m_dashboardContent = new QWidget(m_scrollArea);
    auto* content = new QVBoxLayout(m_dashboardContent);
    content->setContentsMargins(32, 28, 32, 28);
    content->setSpacing(0);

    auto* header = new QFrame(m_dashboardContent);
    header->setObjectName(QStringLiteral("DashboardHeader"));
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(10);

    auto* greeting = new QVBoxLayout;
    greeting->setSpacing(4);
    auto* heading = new QLabel(tr("Examens"), header);
    heading->setProperty("role", QStringLiteral("h1"));
    greeting->addWidget(heading);
    auto* hint = new QLabel(tr("Choisissez un examen pour commencer."), header);
    hint->setProperty("role", QStringLiteral("muted"));
    greeting->addWidget(hint);
    headerLayout->addLayout(greeting);
    headerLayout->addStretch();

    m_avatarLabel = new QLabel(initialOf(m_userName), header);
    m_avatarLabel->setObjectName(QStringLiteral("Avatar"));
    m_avatarLabel->setFixedSize(36, 36);
    m_avatarLabel->setAlignment(Qt::AlignCenter);
    headerLayout->addWidget(m_avatarLabel, 0, Qt::AlignVCenter);

    auto* identity = new QVBoxLayout;
    identity->setSpacing(0);
    m_nameLabel = new QLabel(m_userName, header);
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_nameLabel->setProperty("role", QStringLiteral("h3"));
    identity->addWidget(m_nameLabel);
    m_emailLabel = new QLabel(m_email, header);
    m_emailLabel->setTextFormat(Qt::PlainText);
    m_emailLabel->setProperty("role", QStringLiteral("caption"));
    identity->addWidget(m_emailLabel);
    headerLayout->addLayout(identity);
    headerLayout->addSpacing(8);

    // Past attempts and their scores, one click from the exam list.
    auto* history = new QPushButton(tr("Historique"), header);
    history->setObjectName(QStringLiteral("HistoryButton"));
    history->setProperty("qstyle", QStringLiteral("ghost"));
    history->setProperty("qsize", QStringLiteral("sm"));
    connect(history, &QPushButton::clicked, this, &AppWindow::onShowHistory);
    headerLayout->addWidget(history, 0, Qt::AlignVCenter);

    auto* logout = new QPushButton(tr("Déconnexion"), header);
    logout->setProperty("qstyle", QStringLiteral("ghost"));
    logout->setProperty("qsize", QStringLiteral("sm"));
    connect(logout, &QPushButton::clicked, this, &AppWindow::onLogout);
    headerLayout->addWidget(logout, 0, Qt::AlignVCenter);
    content->addWidget(header);
    // An avatar URL that arrived before the page existed is fetched here, since onUserInfoReady
    // only loads when the label is already there.
    if (!m_avatarUrl.isEmpty())
        loadAvatar();

    content->addSpacing(28);

    auto* listHeader = new QHBoxLayout;
    listHeader->setSpacing(8);
    auto* available = new QLabel(tr("Disponibles"), m_dashboardContent);
    available->setProperty("role", QStringLiteral("h2"));
    listHeader->addWidget(available, 0, Qt::AlignVCenter);
    m_countPill = new QLabel(m_dashboardContent);
    m_countPill->setProperty("pill", true);
    m_countPill->hide();
    listHeader->addWidget(m_countPill, 0, Qt::AlignVCenter);
    listHeader->addStretch();
    auto* refresh = new QPushButton(tr("Actualiser"), m_dashboardContent);
    refresh->setProperty("qstyle", QStringLiteral("ghost"));
    refresh->setProperty("qsize", QStringLiteral("sm"));
    connect(refresh, &QPushButton::clicked, this, &AppWindow::refreshAssignedQcms);
    listHeader->addWidget(refresh, 0, Qt::AlignVCenter);
    content->addLayout(listHeader);
    content->addSpacing(14);

    m_loadingLabel = new QLabel(tr("Chargement des examens…"), m_dashboardContent);
    m_loadingLabel->setProperty("role", QStringLiteral("muted"));
    content->addWidget(m_loadingLabel);

    auto* cards = new QWidget(m_dashboardContent);
    m_cardsLayout = new FlowLayout(cards, 0, 16, 16);
    content->addWidget(cards);
    content->addStretch();

    m_scrollArea->setWidget(m_dashboardContent);

    // Created only once, even if the page is built again. It fires a single time per start, and
    // its timeout swaps the cards for the error card.
    if (!m_loadingTimer) {
        m_loadingTimer = new QTimer(this);
        m_loadingTimer->setSingleShot(true);
        connect(m_loadingTimer, &QTimer::timeout, this, [this]() {
            showLoadError(tr("Impossible de charger les examens. Vérifiez votre connexion internet."));
        });
    }
}

// Each call restarts the countdown. With the 12000 ms default, a request at 0 s followed by
// another at 5 s moves the deadline to 17 s.
void AppWindow::startLoading(const QString& text)
{
    if (m_loadingLabel) {
        m_loadingLabel->setText(text);
        m_loadingLabel->show();
    }
    if (m_loadingTimer)
        m_loadingTimer->start(m_options.loadingTimeoutMs);
}

void AppWindow::refreshAssignedQcms()
{
    // The cards on screen stay until the answer replaces them.
    startLoading(tr("Chargement des examens…"));
    m_networkManager->fetchAssignedQcms();
}

// Rebuilds the completed list from the full answer. Each completedQcms entry is joined with the
// completedQuizzes entry whose integer quizId equals its id, which adds the date, time spent and
// best marks. The result is also kept in m_completedDetails so that onAssignedQcmsReady can enrich
// its own completed rows. Those rows only carry the details if this answer came before the list.
void AppWindow::onQcmDataReady(const QJsonObject& data)
{
    const QJsonArray completed = data.value(QStringLiteral("completedQcms")).toArray();
    const QJsonArray quizzes = data.value(QStringLiteral("completedQuizzes")).toArray();
    m_completedQcms = QJsonArray();
    for (const QJsonValue& value : completed) {
        QJsonObject o = value.toObject();
        const int id = o.value(QStringLiteral("id")).toInt(0);
        const auto quiz = std::find_if(quizzes.begin(), quizzes.end(), [id](const QJsonValue& q) {
            return q.toObject().value(QStringLiteral("quizId")).toInt() == id;
        });
        if (quiz != quizzes.end()) {
            const QJsonObject q = quiz->toObject();
            o.insert(QStringLiteral("completed_at"), q.value(QStringLiteral("completedAt")));
            o.insert(QStringLiteral("time_spent"), q.value(QStringLiteral("timeSpent")));
            o.insert(QStringLiteral("best_score"), q.value(QStringLiteral("score")));
            o.insert(QStringLiteral("best_percentage"), q.value(QStringLiteral("percentage")));
        }
        m_completedQcms.append(o);
    }
    // m_completedQcms itself is replaced on the next list answer; this copy is what survives it.
    m_completedDetails = m_completedQcms;
}

namespace {

// Lets a numeric id and a textual one compare equal: 42 or 42.0 gives "42", and a string is kept
// as it is. Any other JSON type gives an empty string.
QString idText(const QJsonValue& id)
{
    return id.isDouble() ? QString::number(id.toDouble(), 'f', 0) : id.toString();
}

// One history row: the completed card, with the details of the full answer
// (date, time spent, attempts, best marks) that the card itself leaves out.
QJsonObject historyRow(const QJsonObject& card, const QJsonArray& details)
{
    QJsonObject row = card;
    // The card's score and percentage are the defaults for the best marks; a matching detail entry
    // may overwrite them below.
    row.insert(QStringLiteral("best_score"), card.value(QStringLiteral("score")));
    row.insert(QStringLiteral("best_percentage"), card.value(QStringLiteral("percentage")));
    const QString id = idText(card.value(QStringLiteral("id")));
    for (const QJsonValue& value : details) {
        const QJsonObject detail = value.toObject();
        // A card with no usable id matches no detail. Only the first detail with the same id is
        // used.
        if (id.isEmpty() || idText(detail.value(QStringLiteral("id"))) != id)
            continue;
        // Null or undefined detail fields are skipped, so they never erase a value the card
        // already had.
        for (auto it = detail.constBegin(); it != detail.constEnd(); ++it) {
            if (!it.value().isNull() && !it.value().isUndefined())
                row.insert(it.key(), it.value());
        }
        break;
    }
    // A date given in milliseconds is turned into the ISO form the history reads.
    const QJsonValue completedAt = row.value(QStringLiteral("completed_at"));
    // Only a positive number is converted, and it is read as local time. Zero, negative numbers
    // and strings are left as they are.
    if (completedAt.isDouble() && completedAt.toDouble() > 0) {
        row.insert(QStringLiteral("completed_at"),
                   QDateTime::fromMSecsSinceEpoch(qint64(completedAt.toDouble())).toString(Qt::ISODate));
    }
    return row;
}

} // namespace

// The timer is stopped first, so a late timeout cannot replace the cards just built with the error
// card.
void AppWindow::onAssignedQcmsReady(const QJsonArray& qcms)
{
    if (m_loadingTimer)
        m_loadingTimer->stop();
    if (m_loadingLabel)
        m_loadingLabel->hide();

    m_completedQcms = QJsonArray();
    QJsonArray available;
    for (const QJsonValue& value : qcms) {
        const QJsonObject o = value.toObject();
        // Rows with status "completed" go to the history, and every other status becomes an
        // available card.
        if (o.value(QStringLiteral("status")).toString() == QStringLiteral("completed"))
            m_completedQcms.append(historyRow(o, m_completedDetails));
        else
            available.append(o);
    }
    if (m_countPill) {
        m_countPill->setText(QString::number(available.size()));
        // The pill counts available exams only, and it is hidden when that count is 0.
        m_countPill->setVisible(available.size() > 0);
    }
    populateCards(available);
}

void AppWindow::clearCards()
{
    if (!m_cardsLayout)
        return;
    // Empties the layout from the front until takeAt returns null. Widgets are freed with
    // deleteLater, which waits for the event loop, so a card whose own signal led here stays alive
    // until that signal has returned.
    while (QLayoutItem* item = m_cardsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

// Replaces every card with the available exams. An empty array gives a single state card without a
// button instead.
void AppWindow::populateCards(const QJsonArray& available)
{
    if (!m_cardsLayout)
        return;
    clearCards();
    if (available.isEmpty()) {
        m_cardsLayout->addWidget(makeStateCard(tr("Aucun examen pour le moment"),
                                               tr("Aucun examen n'est assigné à votre compte. Lorsqu'un recruteur ou "
                                                  "un formateur vous en attribue un, il apparaîtra ici."),
                                               QString()));
        return;
    }
    for (const QJsonValue& value : available) {
        QJsonObject o = value.toObject();
        // An exam without a difficulty is shown as "Débutant".
        if (!o.contains(QStringLiteral("difficulty")))
            o.insert(QStringLiteral("difficulty"), QStringLiteral("Débutant"));
        auto* card = new QcmCardWidget(o, this);
        connect(card, &QcmCardWidget::startRequested, this, &AppWindow::onStartQcm);
        m_cardsLayout->addWidget(card);
    }
    // After the sign-in nothing has the focus yet; a refresh leaves the candidate where they were.
    QWidget* focused = QApplication::focusWidget();
    // The focus moves only when nothing has it, when it sits outside the dashboard, or when the
    // focused widget is hidden.
    if (!focused || !m_dashboardPage->isAncestorOf(focused) || !focused->isVisible())
        focusDashboard();
}

void AppWindow::focusDashboard()
{
    // Works only while the dashboard is the current page, so a list answer arriving during an exam
    // never steals the keyboard.
    if (!m_stack || m_stack->currentWidget() != m_dashboardPage)
        return;
    QWidget* target = nullptr;
    // The first card that findChildren returns with a start button wins; the history button is the
    // fallback when no card has one.
    for (QcmCardWidget* card : m_dashboardPage->findChildren<QcmCardWidget*>()) {
        if (card->startButton()) {
            target = card->startButton();
            break;
        }
    }
    if (!target)
        target = m_dashboardPage->findChild<QPushButton*>(QStringLiteral("HistoryButton"));
    if (target)
        target->setFocus(Qt::OtherFocusReason);
}

// An empty error text from the network layer is replaced with a generic network message.
void AppWindow::onAssignedQcmsFailed(const QString& error)
{
    if (m_loadingTimer)
        m_loadingTimer->stop();
    showLoadError(error.isEmpty() ? tr("Erreur réseau lors du chargement des examens") : error);
}

// Shared by the failure signal and the loading timeout. It returns before the page is built, so an
// error that comes that early is dropped.
void AppWindow::showLoadError(const QString& message)
{
    if (!m_cardsLayout)
        return;
    clearCards();
    m_loadingLabel->hide();
    m_countPill->hide();
    m_cardsLayout->addWidget(makeStateCard(tr("Les examens n'ont pas pu être chargés"), message, tr("Réessayer")));
}

// Builds a bordered card with a title and a wrapped message. When buttonText is empty, no button
// is added; otherwise the button asks for the list again. Both texts are plain, so markup in a
// server message shows literally.
QFrame* AppWindow::makeStateCard(const QString& title, const QString& message, const QString& buttonText)
{
    auto* card = new QFrame(this);
    card->setProperty("card", true);
    card->setMinimumWidth(420);
    card->setMaximumWidth(560);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 22, 24, 22);
    layout->setSpacing(6);
    auto* titleLabel = new QLabel(title, card);
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setProperty("role", QStringLiteral("h3"));
    layout->addWidget(titleLabel);
    auto* messageLabel = new QLabel(message, card);
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setWordWrap(true);
    messageLabel->setProperty("role", QStringLiteral("muted"));
    layout->addWidget(messageLabel);
    if (!buttonText.isEmpty()) {
        layout->addSpacing(8);
        auto* button = new QPushButton(buttonText, card);
        button->setObjectName(QStringLiteral("StateAction"));
        connect(button, &QPushButton::clicked, this, &AppWindow::refreshAssignedQcms);
        layout->addWidget(button, 0, Qt::AlignLeft);
    }
    return card;
}

// ------------------------------------------------------------------- user

void AppWindow::onUserInfoReady(const QJsonObject& userInfo)
{
    // The avatar is fetched only when the URL is non-empty and differs from the last one. Without
    // the label yet, it waits for the dashboard to be built.
    const QString url = userInfo.value(QStringLiteral("avatar_url")).toString().trimmed();
    if (!url.isEmpty() && url != m_avatarUrl) {
        m_avatarUrl = url;
        if (m_avatarLabel)
            loadAvatar();
    }
    // The name is kept only if it is still non-empty after trimming and decoding HTML entities;
    // otherwise the previous name stays.
    if (userInfo.isEmpty() || !userInfo.contains(QStringLiteral("name")))
        return;
    const QString name = decodeHtmlEntities(userInfo.value(QStringLiteral("name")).toString().trimmed());
    if (name.isEmpty())
        return;
    m_userName = name;
    if (m_dashboardPage && m_nameLabel)
        m_nameLabel->setText(name);
    if (m_historyView)
        m_historyView->setUserInfo(name, m_email);
    JsonLogger::info(kComp, QStringLiteral("userNameUpdated"), {{QStringLiteral("userName"), name}});
}

void AppWindow::loadAvatar()
{
    const QUrl url(m_avatarUrl);
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    // Only a valid https URL whose lowercased, fully decoded host is in m_options.avatarHosts is
    // fetched; anything else is logged with its host and dropped.
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || !m_options.avatarHosts.contains(host)) {
        JsonLogger::warn(kComp, QStringLiteral("avatarUrlRejected"), {{QStringLiteral("host"), host}});
        return;
    }
    if (!m_avatarNetwork)
        m_avatarNetwork = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setTransferTimeout(kAvatarTimeoutMs);
    // Redirects are refused, so the host checked above is the only one contacted.
    request.setMaximumRedirectsAllowed(0);
    QNetworkReply* reply = m_avatarNetwork->get(request);
    // The reply may hold no more than the cap: a longer body stalls there and
    // is aborted instead of filling memory. A fast transfer can also arrive in
    // one piece before any progress is reported, hence the check on finish.
    reply->setReadBufferSize(kAvatarMaxBytes + 1);
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply]() {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kAvatarMaxBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > kAvatarMaxBytes || total > kAvatarMaxBytes)
            reply->abort();
    });
    // The handler is bound to this window as context, so it never runs after the window is gone.
    connect(reply, &QNetworkReply::finished, this, [this, reply]() { onAvatarReplyFinished(reply); });
}

// deleteLater comes first so the reply is freed on every return path below.
void AppWindow::onAvatarReplyFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    // The read buffer holds up to the cap plus one byte, so a body that reached the buffer whole
    // shows up here as more than kAvatarMaxBytes.
    const bool tooLarge = reply->bytesAvailable() > kAvatarMaxBytes;
    if (reply->error() != QNetworkReply::NoError || tooLarge || !m_avatarLabel) {
        // The size wording is used only when the network reported no error. An aborted transfer
        // already carries Qt's own error text.
        const QString error = reply->error() == QNetworkReply::NoError && tooLarge
                                  ? QStringLiteral("response larger than %1 bytes").arg(kAvatarMaxBytes)
                                  : reply->errorString();
        JsonLogger::warn(kComp, QStringLiteral("avatarLoadFailed"), {{QStringLiteral("error"), error}});
        return;
    }
    const QImage image = QImage::fromData(reply->readAll());
    if (image.isNull()) {
        JsonLogger::warn(kComp, QStringLiteral("avatarDecodeFailed"));
        return;
    }
    const qreal dpr = m_avatarLabel->devicePixelRatioF();
    // The side is counted in device pixels: a 36 px label at ratio 2.0 gives 72.
    const int side = int(std::lround(m_avatarLabel->width() * dpr));
    const QPixmap pixmap = circularAvatar(image, side, dpr);
    m_avatarLabel->clear();
    m_avatarLabel->setProperty("photo", true);
    // The stylesheet is applied again so that rules keyed on the new "photo" property take effect.
    m_avatarLabel->style()->unpolish(m_avatarLabel);
    m_avatarLabel->style()->polish(m_avatarLabel);
    m_avatarLabel->setPixmap(pixmap);
    JsonLogger::info(kComp, QStringLiteral("avatarLoaded"));
}

// Example: a 400×300 image gives s = 300, a crop starting at (50, 0), then scaling to side × side.
// Outside the ellipse, the pixmap stays transparent.
QPixmap AppWindow::circularAvatar(const QImage& image, int side, qreal devicePixelRatio)
{
    const int s = std::min(image.width(), image.height());
    const QImage square = image.copy((image.width() - s) / 2, (image.height() - s) / 2, s, s)
                              .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addEllipse(QRectF(0, 0, side, side));
    painter.setClipPath(clip);
    painter.drawImage(0, 0, square);
    painter.end();
    // With the ratio set, the 72-pixel bitmap from the example above is drawn at 36 logical pixels
    // and fills the label.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}
