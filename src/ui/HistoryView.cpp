/*
 * Builds a two-pane history screen: a fixed-width sidebar with the user's name, navigation and
 * logout, and a scrollable pane holding a statistics strip and an eight-column table of past
 * exams. The constructor builds both panes before placing them in a splitter, and buildContent
 * ends with fitColumns, so column sizing always follows the header labels and style sheet it has
 * just set. updateHistory refills the table from a JSON array, colours the percentage column,
 * sorts by date, recomputes the statistics and refits the columns. Percentage colours are
 * reapplied whenever the style manager reports a new theme. Navigation and logout are only emitted
 * as signals for the owner to act on.
 */
#include "ui/HistoryView.h"

#include "ui/kit/AccessibleText.h"
#include "ui/kit/UiStyleManager.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonObject>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Sorting by a header compares the values behind the cells (dates, scores,
// percentages), never the texts shown: "9/10" must not follow "10/10".
class ValueItem : public QTableWidgetItem {
public:
    // The sort key goes under Qt::UserRole, and clearing the editable flag makes each cell
    // read-only on its own, apart from the table's edit triggers.
    ValueItem(const QString& text, const QVariant& key) : QTableWidgetItem(text)
    {
        setData(Qt::UserRole, key);
        setFlags(flags() & ~Qt::ItemIsEditable);
    }
    // If either key is a string, the two are compared as text in the user's locale; otherwise both
    // become doubles. For example, scores 9/10 and 10/10 carry keys 0.9 and 1.0, so 9/10 sorts
    // first.
    bool operator<(const QTableWidgetItem& other) const override
    {
        const QVariant a = data(Qt::UserRole);
        const QVariant b = other.data(Qt::UserRole);
        if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString)
            return QString::localeAwareCompare(a.toString(), b.toString()) < 0;
        return a.toDouble() < b.toDouble();
    }
};

// Horizontal header padding in pixels, used both in the table's style sheet and in fitColumns'
// width sum so the two agree.
constexpr int kHeaderPadding = 6;

// Plain-text format shows a name or address containing markup literally instead of interpreting
// it.
QLabel* sidebarLabel(const QString& text, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

} // namespace

// m_userName starts as a translated placeholder, which buildSidebar copies into the name label; it
// is shown until setUserInfo runs.
HistoryView::HistoryView(QWidget* parent) : QWidget(parent), m_userName(tr("Utilisateur"))
{
    m_rootLayout = new QHBoxLayout(this);
    m_rootLayout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_rootLayout->addWidget(m_splitter);
    // Both builders must run before the addWidget calls below, since they create m_sidebar and
    // m_scrollArea.
    buildSidebar();
    buildContent();
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_scrollArea);
    // The first size matches the sidebar's fixed width of 280.
    m_splitter->setSizes({280, 800});
    // The percentage cells are coloured item by item: they follow a change of theme too.
    connect(&UiStyleManager::instance(), &UiStyleManager::themeApplied, this, &HistoryView::colourPercentages);
}

// Reads each row's column 3 key (the numeric percentage, not the displayed text with its marker)
// and resolves the tone's token names through the style manager at call time. Rows without an item
// are skipped. Because the lookup happens on each call, running it again after a theme change
// recolours existing cells.
void HistoryView::colourPercentages()
{
    for (int row = 0; row < m_historyTable->rowCount(); ++row) {
        QTableWidgetItem* percent = m_historyTable->item(row, 3);
        if (!percent)
            continue;
        const Tone tone = toneForPercentage(percent->data(Qt::UserRole).toDouble());
        percent->setBackground(UiStyleManager::instance().color(tone.background));
        percent->setForeground(UiStyleManager::instance().color(tone.text));
    }
}

void HistoryView::buildSidebar()
{
    m_sidebar = new QFrame(this);
    m_sidebar->setObjectName(QStringLiteral("HistorySidebar"));
    m_sidebar->setFixedWidth(280);
    // Colours come from the theme (theme.qss), in both variants; white on the
    // former violet gradient read at 3.3 to 3.7:1.
    m_sidebarLayout = new QVBoxLayout(m_sidebar);
    m_sidebarLayout->setContentsMargins(20, 30, 20, 30);
    m_sidebarLayout->setSpacing(20);

    auto* logo = new QFrame(m_sidebar);
    logo->setObjectName(QStringLiteral("LogoFrame"));
    auto* logoLayout = new QVBoxLayout(logo);
    logoLayout->setContentsMargins(16, 16, 16, 16);
    logoLayout->setSpacing(4);
    // The three labels are created in list order, which is also their order among the logo frame's
    // children.
    for (QLabel* label :
         {sidebarLabel(QStringLiteral("🎓"), QStringLiteral("font-size: 32px;"), logo),
          sidebarLabel(QStringLiteral("Veltra"), QStringLiteral("font-size: 20px; font-weight: bold;"), logo),
          sidebarLabel(QStringLiteral("Exam Client"), QStringLiteral("font-size: 12px;"), logo)}) {
        label->setAlignment(Qt::AlignCenter);
        logoLayout->addWidget(label);
    }
    // This relies on findChildren returning the labels in creation order: the last is the small
    // caption and the first, used on the next line, is the pictogram. Adding or reordering labels
    // in this frame changes which label these two lines touch.
    logo->findChildren<QLabel*>().constLast()->setProperty("muted", true);
    // The pictogram is the logo: read as such, not spelt out.
    logo->findChildren<QLabel*>().constFirst()->setAccessibleName(tr("Logo"));
    m_sidebarLayout->addWidget(logo);

    auto* user = new QFrame(m_sidebar);
    user->setObjectName(QStringLiteral("UserFrame"));
    auto* userLayout = new QVBoxLayout(user);
    userLayout->setContentsMargins(16, 14, 16, 14);
    userLayout->setSpacing(4);
    userLayout->addWidget(sidebarLabel(tr("Bienvenue"), QStringLiteral("font-size: 12px;"), user));
    // Server texts: shown as they are, never as markup.
    m_userNameLabel = sidebarLabel(m_userName, QStringLiteral("font-size: 16px; font-weight: bold;"), user);
    m_userNameLabel->setWordWrap(true);
    userLayout->addWidget(m_userNameLabel);
    // m_userEmail is empty until setUserInfo, so this label starts blank.
    m_userEmailLabel = sidebarLabel(m_userEmail, QStringLiteral("font-size: 12px;"), user);
    m_userEmailLabel->setProperty("muted", true);
    m_userEmailLabel->setWordWrap(true);
    userLayout->addWidget(m_userEmailLabel);
    m_sidebarLayout->addWidget(user);

    auto* nav = new QFrame(m_sidebar);
    nav->setObjectName(QStringLiteral("NavFrame"));
    auto* navLayout = new QVBoxLayout(nav);
    navLayout->setContentsMargins(8, 8, 8, 8);
    navLayout->setSpacing(4);
    m_examsButton = new QPushButton(tr("📚  Examens"), nav);
    m_historyButton = new QPushButton(tr("📊  Historique"), nav);
    // The "current" property is a hook for the theme's style sheet. This button has no click
    // connection, since this view is already the history page.
    m_historyButton->setProperty("current", true);
    // The pictograms are decoration: screen readers get the words.
    for (QPushButton* button : {m_examsButton, m_historyButton})
        accessibletext::describe(button, button->text());
    navLayout->addWidget(m_examsButton);
    navLayout->addWidget(m_historyButton);
    // Signal-to-signal connection: the exams entry leads to the same backToDashboard as the back
    // button.
    connect(m_examsButton, &QPushButton::clicked, this, &HistoryView::backToDashboard);
    m_sidebarLayout->addWidget(nav);

    // The stretch pushes the logout button to the bottom of the sidebar.
    m_sidebarLayout->addStretch();
    m_logoutButton = new QPushButton(tr("↩️ Déconnexion"), m_sidebar);
    // The theme's buttons: its pairs and focus ring keep their contrast in both variants.
    m_logoutButton->setProperty("qstyle", QStringLiteral("danger"));
    m_logoutButton->setProperty("qsize", QStringLiteral("lg"));
    accessibletext::describe(m_logoutButton, m_logoutButton->text());
    // The view only emits the signal; it takes no other action on logout.
    connect(m_logoutButton, &QPushButton::clicked, this, &HistoryView::logoutRequested);
    m_sidebarLayout->addWidget(m_logoutButton);
}

void HistoryView::buildContent()
{
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setObjectName(QStringLiteral("HistoryScroll"));
    m_scrollArea->setAccessibleName(tr("Historique"));
    // The content widget is handed to the scroll area only at the end, once its layout is filled.
    m_contentWidget = new QWidget(m_scrollArea);
    m_contentWidget->setObjectName(QStringLiteral("HistoryContent"));
    m_contentLayout = new QVBoxLayout(m_contentWidget);
    m_contentLayout->setContentsMargins(30, 30, 30, 30);
    m_contentLayout->setSpacing(20);

    m_headerLayout = new QHBoxLayout;
    m_titleLabel = new QLabel(tr("📊 Historique des QCMs"), m_contentWidget);
    m_titleLabel->setStyleSheet(QStringLiteral("font-size: 28px; font-weight: bold;"));
    accessibletext::describe(m_titleLabel, m_titleLabel->text());
    m_headerLayout->addWidget(m_titleLabel);
    m_headerLayout->addStretch();
    m_backButton = new QPushButton(tr("← Retour au tableau de bord"), m_contentWidget);
    accessibletext::describe(m_backButton, m_backButton->text());
    // White on #3498db read at 3.3:1; the theme's primary button keeps 4.5:1.
    m_backButton->setProperty("qstyle", QStringLiteral("primary"));
    m_backButton->setProperty("qsize", QStringLiteral("lg"));
    connect(m_backButton, &QPushButton::clicked, this, &HistoryView::onBackClicked);
    m_headerLayout->addWidget(m_backButton);
    m_contentLayout->addLayout(m_headerLayout);

    auto* stats = new QFrame(m_contentWidget);
    stats->setObjectName(QStringLiteral("HistoryStats"));
    auto* statsLayout = new QHBoxLayout(stats);
    statsLayout->setContentsMargins(20, 16, 20, 16);
    m_attemptsStat = new QLabel(stats);
    m_averageStat = new QLabel(stats);
    m_bestStat = new QLabel(stats);
    for (QLabel* label : {m_attemptsStat, m_averageStat, m_bestStat}) {
        // Rich text because the statistic texts use <b> for their captions.
        label->setTextFormat(Qt::RichText);
        statsLayout->addWidget(label);
    }
    m_contentLayout->addWidget(stats);
    // An empty array takes the empty-array branch of updateStatistics and shows zeros, so the
    // strip is not blank before the first history arrives.
    updateStatistics({});

    // Column indices are fixed: 0 is the title, 1 the date (default sort), 3 the percentage that
    // colourPercentages reads.
    m_historyTable = new QTableWidget(0, 8, m_contentWidget);
    QStringList headers{tr("Titre du QCM"), tr("Date de passage"), tr("Score"),  tr("Pourcentage"),
                        tr("Temps passé"),  tr("Nb. Questions"),   tr("Statut"), tr("Tentatives")};
    // The short columns' headers go over two lines: on one line they would
    // take the room the titles need at the window's usual width.
    for (int c = 1; c < headers.size(); ++c) {
        // Only the last space becomes a line break, and column 0 is skipped. For example, "Date de
        // passage" splits into "Date de" and "passage", while a header with no space, such as
        // "Score", stays on one line.
        const qsizetype space = headers[c].lastIndexOf(QLatin1Char(' '));
        if (space > 0)
            headers[c][space] = QLatin1Char('\n');
    }
    m_historyTable->setHorizontalHeaderLabels(headers);
    // Read out on one line, as written.
    for (int c = 0; c < headers.size(); ++c)
        m_historyTable->horizontalHeaderItem(c)->setData(
            Qt::AccessibleTextRole, QString(headers[c]).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    m_historyTable->setAlternatingRowColors(true);
    m_historyTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_historyTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_historyTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Arrows move between cells; Tab leaves the table instead of cycling its cells forever.
    m_historyTable->setTabKeyNavigation(false);
    m_historyTable->setAccessibleName(tr("Historique des examens"));
    // Sorting is on from the start; updateHistory turns it off while filling and back on
    // afterwards.
    m_historyTable->setSortingEnabled(true);
    m_historyTable->verticalHeader()->hide();
    m_historyTable->setMinimumHeight(400);
    QHeaderView* header = m_historyTable->horizontalHeader();
    // Only the title column stretches. The others keep the widths fitColumns computes, and with
    // stretchLastSection off the last column does not absorb the slack.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    // Sized by fitColumns(): ResizeToContents would reserve a sort arrow as
    // wide as the two-line header is high in every column.
    for (int c = 1; c < 8; ++c)
        header->setSectionResizeMode(c, QHeaderView::Interactive);
    header->setStretchLastSection(false);
    // Sizes only; the colours are the theme's (theme.qss). 6 px aside rather
    // than 15: at the window's usual width the title column would otherwise be
    // squeezed out of sight.
    m_historyTable->setStyleSheet(QStringLiteral("QTableWidget::item { padding: 12px 6px; }"
                                                 "QHeaderView::section { font-weight: bold; font-size: 14px; "
                                                 "padding: 10px %1px; }")
                                      .arg(kHeaderPadding));
    // No column can be dragged narrower than 60 px.
    header->setMinimumSectionSize(60);
    // A long title goes over more lines rather than losing its end.
    m_historyTable->setWordWrap(true);
    // Row heights follow their contents, so a wrapped title makes its row taller.
    m_historyTable->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_historyTable->setTextElideMode(Qt::ElideRight);
    m_contentLayout->addWidget(m_historyTable);
    m_scrollArea->setWidget(m_contentWidget);
    // Must come after the header labels and style sheet are set, since the widths are measured
    // from the header text.
    fitColumns();
}

// Gives each non-title column the larger of its header's needs and its contents' size hint, then
// sets a table minimum width that leaves the title column at least 180 px.
void HistoryView::fitColumns()
{
    // The header's font as its style sheet sets it.
    QFont headerFont = m_historyTable->horizontalHeader()->font();
    // header()->font() does not report the style sheet's bold 14 px, so the font is rebuilt by
    // hand to measure what is actually drawn.
    headerFont.setBold(true);
    headerFont.setPixelSize(14);
    const QFontMetrics metrics(headerFont);
    // Room reserved beside the header text for the sort indicator.
    constexpr int kSortArrow = 14;
    constexpr int kTitleMinWidth = 180;

    // Public through the base class only.
    const QAbstractItemView* view = m_historyTable;
    int others = 0;
    for (int c = 1; c < m_historyTable->columnCount(); ++c) {
        int headerWidth = 0;
        const QTableWidgetItem* item = m_historyTable->horizontalHeaderItem(c);
        for (const QString& line : (item ? item->text() : QString()).split(QLatin1Char('\n')))
            headerWidth = std::max(headerWidth, metrics.horizontalAdvance(line));
        // Example: a widest header line of 70 px needs 70 + 2·6 + 14 = 96 px. If the cells' hint
        // is 120, the column gets 120.
        const int width = std::max(headerWidth + 2 * kHeaderPadding + kSortArrow, view->sizeHintForColumn(c));
        m_historyTable->setColumnWidth(c, width);
        others += width;
    }
    // The title column stretches into what the others leave; below this the
    // page scrolls sideways rather than squeezing the titles out of sight.
    const int chrome = 2 * m_historyTable->frameWidth() + m_historyTable->verticalScrollBar()->sizeHint().width();
    // Example: columns totalling 700 px, a 1 px frame and a 15 px scroll bar give a minimum of 180
    // + 700 + 2 + 15 = 897 px.
    m_historyTable->setMinimumWidth(kTitleMinWidth + others + chrome);
}

// The labels are plain text, so server-supplied values are shown as written.
void HistoryView::setUserInfo(const QString& name, const QString& email)
{
    m_userName = name;
    m_userEmail = email;
    m_userNameLabel->setText(name);
    m_userEmailLabel->setText(email);
}

// Thresholds are checked from the top with inclusive lower bounds: 85 and up, 70 to below 85, 60
// to below 70, 40 to below 60. Anything else, such as 39.9, negatives or NaN, falls to the last
// tone. Background and text are token names that colourPercentages resolves. The 60 boundary
// matches the pass rule in updateHistory.
HistoryView::Tone HistoryView::toneForPercentage(double percentage)
{
    if (percentage >= 85)
        return {QStringLiteral("🟢 "), QStringLiteral("successSoft"), QStringLiteral("success")};
    if (percentage >= 70)
        return {QStringLiteral("🔵 "), QStringLiteral("accentSoft"), QStringLiteral("accentText")};
    if (percentage >= 60)
        return {QStringLiteral("🟡 "), QStringLiteral("warningSoft"), QStringLiteral("warning")};
    if (percentage >= 40)
        return {QStringLiteral("🟠 "), QStringLiteral("dangerSoft"), QStringLiteral("danger")};
    return {QStringLiteral("🔴 "), QStringLiteral("danger"), QStringLiteral("onAccent")};
}

// t is in seconds. Zero or negative gives the unavailable text. Examples: 45 → "45s", 125 → "2m
// 5s", 3725 → "1h 2m 5s".
QString HistoryView::formatDuration(int t)
{
    if (t < 1)
        return tr("⏱️ Non disponible");
    if (t >= 3600)
        return QStringLiteral("%1h %2m %3s").arg(t / 3600).arg((t % 3600) / 60).arg(t % 60);
    if (t < 60)
        return QStringLiteral("%1s").arg(t);
    return QStringLiteral("%1m %2s").arg(t / 60).arg(t % 60);
}

void HistoryView::updateHistory(const QJsonArray& rows)
{
    // Suspended while filling: with sorting on, each insertion could move the
    // row being filled and mix the cells of two entries.
    m_historyTable->setSortingEnabled(false);
    // clearContents deletes the items but keeps the header labels. The new row count is then set
    // to the array's size.
    m_historyTable->clearContents();
    m_historyTable->setRowCount(int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        // A non-object entry becomes an empty object, so its row shows the defaults below.
        const QJsonObject row = rows.at(i).toObject();
        const QString title = row.value(QStringLiteral("title")).toString();
        const QString completedAt = row.value(QStringLiteral("completed_at")).toString();
        const int score = row.value(QStringLiteral("best_score")).toInt(0);
        // Clamped to at least 1 so the score ratio below never divides by zero; a missing count
        // shows as "/1".
        const int questions = std::max(1, row.value(QStringLiteral("questions_count")).toInt(0));
        const double percentage = row.value(QStringLiteral("best_percentage")).toDouble(0);
        const int timeSpent = row.value(QStringLiteral("time_spent")).toInt(0);
        const int attempts = row.value(QStringLiteral("attempts")).toInt(1);

        QString dateText;
        // Invalid and unknown dates keep key 0, so a descending date sort puts them last.
        qint64 dateKey = 0; // unknown dates sort as the oldest
        if (completedAt.isEmpty()) {
            dateText = tr("Non disponible");
        } else {
            // The server writes UTC ("Z"); the candidate reads their own clock.
            const QDateTime when = QDateTime::fromString(completedAt, Qt::ISODate).toLocalTime();
            // An unparsable string is shown as received rather than dropped.
            dateText = when.isValid() ? when.toString(QStringLiteral("dd/MM/yyyy 'à' hh:mm")) : completedAt;
            if (when.isValid())
                dateKey = when.toMSecsSinceEpoch();
        }
        const Tone tone = toneForPercentage(percentage);
        // The same 60 boundary as the yellow tone, so every yellow or better row reads as passed.
        const bool passed = percentage >= 60;

        // Returns the item so it can be wrapped inline in setItem.
        const auto centred = [](ValueItem* item) {
            item->setTextAlignment(Qt::AlignCenter);
            return item;
        };
        // A string key, so titles sort by locale-aware text comparison.
        auto* titleItem = new ValueItem(title, title);
        // Tool tips guess rich text: the title goes in as the HTML of its plain text.
        if (!title.isEmpty())
            titleItem->setToolTip(Qt::convertFromPlainText(title, Qt::WhiteSpaceNormal));
        m_historyTable->setItem(i, 0, titleItem);
        // Milliseconds since the epoch are stored as a double, which holds such values exactly.
        m_historyTable->setItem(i, 1, new ValueItem(dateText, double(dateKey)));
        m_historyTable->setItem(
            i, 2, centred(new ValueItem(QStringLiteral("%1/%2").arg(score).arg(questions), double(score) / questions)));
        auto* percent =
            centred(new ValueItem(tone.prefix + QStringLiteral("%1%").arg(percentage, 0, 'f', 1), percentage));
        percent->setData(Qt::AccessibleTextRole, accessibletext::plain(percent->text()));
        m_historyTable->setItem(i, 3, percent);
        m_historyTable->setItem(i, 4, centred(new ValueItem(formatDuration(timeSpent), double(timeSpent))));
        m_historyTable->setItem(i, 5, centred(new ValueItem(tr("%1 questions").arg(questions), double(questions))));
        // Keys 1 and 0 group passed and failed rows when sorting by status.
        auto* status = centred(new ValueItem(passed ? tr("✅ Réussi") : tr("❌ Échoué"), passed ? 1.0 : 0.0));
        status->setData(Qt::AccessibleTextRole, accessibletext::plain(status->text()));
        m_historyTable->setItem(i, 6, status);
        // The plural "s" is added only from 2 attempts, so 0 and 1 stay singular.
        m_historyTable->setItem(
            i, 7,
            centred(
                new ValueItem(tr("%1 tentative%2").arg(attempts).arg(attempts >= 2 ? QStringLiteral("s") : QString()),
                              double(attempts))));
    }
    // Colouring before re-enabling sorting is fine, because the colours belong to the items and
    // move with them.
    colourPercentages();
    m_historyTable->setSortingEnabled(true);
    // Newest first on every refill, whatever column the user sorted by before.
    m_historyTable->sortByColumn(1, Qt::DescendingOrder);
    // Statistics come from the raw JSON, not from the table cells.
    updateStatistics(rows);
    // Refit because the new contents can change each column's size hint.
    fitColumns();
}

// Example: rows at 80% with 2 attempts and 65% with no attempts field give average 72.5, best 80
// and 3 attempts.
void HistoryView::updateStatistics(const QJsonArray& rows)
{
    // Computed from the rows: fixed zeros would read as a wrong history.
    double sum = 0;
    // Starting at 0 means an empty history, or only negative percentages, shows a best of 0.
    double best = 0;
    int attempts = 0;
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        const double percentage = row.value(QStringLiteral("best_percentage")).toDouble(0);
        sum += percentage;
        best = std::max(best, percentage);
        // Each row counts at least one attempt, even when the field is 0 or negative.
        attempts += std::max(1, row.value(QStringLiteral("attempts")).toInt(1));
    }
    const double average = rows.isEmpty() ? 0 : sum / double(rows.size());
    // Whole values drop the decimals: 80 → "80", 72.5 → "72.5".
    const auto number = [](double v) { return QString::number(v, 'f', v == std::floor(v) ? 0 : 1); };
    m_attemptsStat->setText(tr("📋 <b>Examens passés:</b> %1").arg(attempts));
    m_averageStat->setText(tr("📈 <b>Score moyen:</b> %1%").arg(number(average)));
    m_bestStat->setText(tr("🏆 <b>Meilleur score:</b> %1%").arg(number(best)));
    for (QLabel* stat : {m_attemptsStat, m_averageStat, m_bestStat})
        accessibletext::describe(stat, stat->text());
}

// Re-emits the same signal the sidebar's exams button emits.
void HistoryView::onBackClicked()
{
    emit backToDashboard();
}
