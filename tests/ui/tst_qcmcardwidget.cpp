/*
 * Builds QcmCardWidget cards from JSON rows and checks what they show: the id picked from qcm_id
 * or id, the title and description with their fallbacks, difficulty and passage pills with their
 * tones, the duration, question and progress lines, the progress bar, and either a start button or
 * a done label. Rows are written as compact JSON with single quotes, which parse turns into
 * objects. The checks find child labels by object name or by the pill property, so they depend on
 * the names and properties the card sets. Other cases cover the logged type of the raw id, clamped
 * text with its tool tip, where the meta line sits, and the startRequested signal.
 */
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "ui/HtmlEntities.h"
#include "ui/QcmCardWidget.h"
#include "ui/WidgetTestSupport.h"

#include <QApplication>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <memory>

namespace {

// Rows write their JSON with single quotes, which keeps them readable.
QJsonObject parse(QByteArray json)
{
    // Every single quote becomes a double quote, so a row cannot hold an apostrophe inside a
    // value; the argument is taken by value, so the caller's bytes stay untouched.
    json.replace('\'', '"');
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    // A parse failure yields an empty object, so only the literal "{}" may produce one; any other
    // empty result means the row text is not valid JSON.
    Q_ASSERT(!object.isEmpty() || json == "{}");
    return object;
}

// findChildren searches recursively by default, so labels nested inside inner widgets are found
// too; callers compare the results in the order returned.
QList<QLabel*> labelsNamed(const QWidget* root, const QString& name)
{
    return root->findChildren<QLabel*>(name);
}

// Pills are recognised by a true "pill" dynamic property rather than by name; a label without that
// property gives an invalid variant, which reads as false.
QList<QLabel*> pills(const QWidget* card)
{
    QList<QLabel*> result;
    const auto labels = card->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        if (label->property("pill").toBool())
            result.append(label);
    }
    return result;
}

} // namespace

class TestQcmCardWidget : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        testenv::isolateUserData();
        testenv::initQuietLogger();
    }

    // Each row gives the input JSON and every expected visible result. Pill texts and tones are
    // parallel lists, and metaTexts lists the QcmCardMeta labels in order, ending with the
    // progress line.
    void construction_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("qcmId");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("pillTexts");
        QTest::addColumn<QStringList>("pillTones");
        QTest::addColumn<QStringList>("metaTexts");
        QTest::addColumn<int>("progress");
        QTest::addColumn<bool>("successTone");
        QTest::addColumn<bool>("startButton");
        QTest::addColumn<QString>("doneText");

        // These are the results expected when a row sets no difficulty, pass count or progress:
        // one Débutant pill in the success tone, and 0 % as the only meta line.
        const QStringList beginner{QStringLiteral("Débutant")};
        const QStringList success{QStringLiteral("success")};
        const QStringList zero{QStringLiteral("0 % complété")};

        // A null qcm_id falls through to id, and the number 42 becomes the string "42".
        QTest::addRow("null qcm_id, numeric id")
            << QByteArray("{'qcm_id':null,'id':42,'title':'Réseaux','description':'D'}") << "42"
            << "Réseaux"
            << "D" << beginner << success << zero << 0 << false << true << QString();
        // A fractional id is not taken as a whole number and is expected to read as "0", yet a
        // start button is still shown.
        QTest::addRow("fractional id") << QByteArray("{'id':12.5,'title':'T','description':'D'}") << "0"
                                       << "T"
                                       << "D" << beginner << success << zero << 0 << false << true << QString();
        // A string qcm_id is trimmed and takes precedence over id 9.
        QTest::addRow("padded string id")
            << QByteArray("{'qcm_id':'  7  ','id':9,'title':'T','description':'D'}") << "7"
            << "T"
            << "D" << beginner << success << zero << 0 << false << true << QString();
        // With no id at all, the id is empty and the card shows the done label, with empty text,
        // instead of a start button.
        QTest::addRow("no id") << QByteArray("{'title':'T','description':'D'}") << ""
                               << "T"
                               << "D" << beginner << success << zero << 0 << false << false << QString();
        // topic stands in for a missing title and is trimmed; with neither description nor
        // summary, the description is built from the title in lower case.
        QTest::addRow("topic and no description")
            << QByteArray("{'id':1,'topic':'  Réseaux  '}") << "1"
            << "Réseaux"
            << "QCM sur les réseaux" << beginner << success << zero << 0 << false << true << QString();
        // A blank title falls back to "QCM sans titre", which the generated description then
        // repeats in lower case.
        QTest::addRow("no title at all") << QByteArray("{'id':1,'title':'  '}") << "1"
                                         << "QCM sans titre"
                                         << "QCM sur les qcm sans titre" << beginner << success << zero << 0 << false
                                         << true << QString();
        // summary is used when description is absent.
        QTest::addRow("summary fallback") << QByteArray("{'id':1,'title':'T','summary':'Résumé'}") << "1"
                                          << "T"
                                          << "Résumé" << beginner << success << zero << 0 << false << true << QString();
        // Character references are decoded in a single pass, so "&amp;amp;" becomes "&amp;" and
        // not "&".
        QTest::addRow("references decoded")
            << QByteArray("{'id':1,'title':'S&#233;curit&eacute;','description':'Caf&#xE9; &amp;amp; th&#233;'}") << "1"
            << "Sécurit&eacute;"
            << "Café &amp; thé" << beginner << success << zero << 0 << false << true << QString();
        // Avancé gives the danger tone, and a remaining_passages of 3 adds a second pill in the
        // accent tone.
        QTest::addRow("advanced, three passages")
            << QByteArray("{'id':1,'title':'T','description':'D','difficulty':'Avancé','remaining_passages':3}") << "1"
            << "T"
            << "D" << QStringList{QStringLiteral("Avancé"), QStringLiteral("3 passages restants")}
            << QStringList{QStringLiteral("danger"), QStringLiteral("accent")} << zero << 0 << false << true
            << QString();
        // Difficulty matches whatever its case but keeps its text as sent; a single remaining
        // passage adds no pill.
        QTest::addRow("intermediate in capitals, one passage")
            << QByteArray("{'id':1,'title':'T','description':'D','difficulty':'INTERMÉDIAIRE','remaining_passages':1}")
            << "1"
            << "T"
            << "D" << QStringList{QStringLiteral("INTERMÉDIAIRE")} << QStringList{QStringLiteral("warning")} << zero
            << 0 << false << true << QString();
        // A pass count that is not a whole number adds no pill.
        QTest::addRow("passages not whole")
            << QByteArray("{'id':1,'title':'T','description':'D','remaining_passages':2.5}") << "1"
            << "T"
            << "D" << beginner << success << zero << 0 << false << true << QString();
        // An estimate of 0 gives way to time_limit, and one question is written in the singular.
        QTest::addRow("time limit when estimate is 0")
            << QByteArray(
                   "{'id':1,'title':'T','description':'D','estimated_minutes':0,'time_limit':30,'question_count':1}")
            << "1"
            << "T"
            << "D" << beginner << success
            << QStringList{QStringLiteral("30 min"), QStringLiteral("1 question"), QStringLiteral("0 % complété")} << 0
            << false << true << QString();
        // A positive estimate wins over time_limit, and questions_count is read like
        // question_count.
        QTest::addRow("estimate first, questions_count")
            << QByteArray(
                   "{'id':1,'title':'T','description':'D','estimated_minutes':45,'time_limit':30,'questions_count':12}")
            << "1"
            << "T"
            << "D" << beginner << success
            << QStringList{QStringLiteral("45 min"), QStringLiteral("12 questions"), QStringLiteral("0 % complété")}
            << 0 << false << true << QString();
        // Progress is rounded: 99.5 gives 100, which switches the bar to the success tone.
        QTest::addRow("progress 99.5") << QByteArray("{'id':1,'title':'T','description':'D','progress':99.5}") << "1"
                                       << "T"
                                       << "D" << beginner << success << QStringList{QStringLiteral("100 % complété")}
                                       << 100 << true << true << QString();
        // Negative progress is clamped to 0.
        QTest::addRow("progress -3") << QByteArray("{'id':1,'title':'T','description':'D','progress':-3}") << "1"
                                     << "T"
                                     << "D" << beginner << success << zero << 0 << false << true << QString();
        // 42.4 rounds down to 42, which stays out of the success tone.
        QTest::addRow("progress 42.4") << QByteArray("{'id':1,'title':'T','description':'D','progress':42.4}") << "1"
                                       << "T"
                                       << "D" << beginner << success << QStringList{QStringLiteral("42 % complété")}
                                       << 42 << false << true << QString();
        // status is trimmed and matched whatever its case; a completed card without progress shows
        // 100 and replaces the start button with "Terminé".
        QTest::addRow("completed in other case, no progress")
            << QByteArray("{'id':1,'title':'T','description':'D','status':'  Completed '}") << "1"
            << "T"
            << "D" << beginner << success << QStringList{QStringLiteral("100 % complété")} << 100 << true << false
            << "Terminé";
        // A completed card keeps the progress it was sent, so 40 stays 40 and the bar stays out of
        // the success tone, while the button is still replaced.
        QTest::addRow("completed with progress")
            << QByteArray("{'id':1,'title':'T','description':'D','status':'completed','progress':40}") << "1"
            << "T"
            << "D" << beginner << success << QStringList{QStringLiteral("40 % complété")} << 40 << false << false
            << "Terminé";
    }
    void construction()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, qcmId);
        QFETCH(QString, title);
        QFETCH(QString, description);
        QFETCH(QStringList, pillTexts);
        QFETCH(QStringList, pillTones);
        QFETCH(QStringList, metaTexts);
        QFETCH(int, progress);
        QFETCH(bool, successTone);
        QFETCH(bool, startButton);
        QFETCH(QString, doneText);

        // The card is never shown, so the geometry checks read sizes fixed at construction: a
        // width of 300 and a done label 34 high.
        const QcmCardWidget card(parse(json));
        QCOMPARE(card.objectName(), QStringLiteral("QcmCard"));
        QCOMPARE(card.width(), 300);
        QCOMPARE(card.qcmId(), qcmId);
        QCOMPARE(card.title(), title);
        QCOMPARE(card.titleLabel()->text(), title);
        // constFirst assumes the card always has a description label, even when its text is a
        // fallback.
        QCOMPARE(labelsNamed(&card, QStringLiteral("QcmCardDesc")).constFirst()->text(), description);

        QStringList texts, tones;
        for (const QLabel* pill : pills(&card)) {
            texts << pill->text();
            tones << pill->property("tone").toString();
        }
        QCOMPARE(texts, pillTexts);
        QCOMPARE(tones, pillTones);

        QStringList meta;
        for (const QLabel* label : labelsNamed(&card, QStringLiteral("QcmCardMeta")))
            meta << label->text();
        // The texts come in the order the labels are found, which must match the duration,
        // questions, progress order given in the row.
        QCOMPARE(meta, metaTexts);

        const auto* bar = card.findChild<QProgressBar*>();
        QCOMPARE(bar->value(), progress);
        // Only whether the tone equals success is checked; any other tone of the bar is left
        // unchecked.
        QCOMPARE(bar->property("tone").toString() == QStringLiteral("success"), successTone);

        QCOMPARE(card.startButton() != nullptr, startButton);
        const QList<QLabel*> done = labelsNamed(&card, QStringLiteral("QcmCardDone"));
        // Exactly one of the two exists: no done label when there is a start button, and one done
        // label when there is none.
        QCOMPARE(done.size(), startButton ? 0 : 1);
        if (!startButton) {
            QCOMPARE(done.constFirst()->text(), doneText);
            QCOMPARE(done.constFirst()->height(), 34);
        }
    }

    // rawType holds QJsonValue::Type values: 1 Bool, 2 Double, 3 String, and 128 Undefined for an
    // absent key. A null qcm_id is skipped, so the number id is the one logged.
    void idTypeIsLogged_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("rawType");
        QTest::addRow("number") << QByteArray("{'qcm_id':null,'id':42}") << 2;
        QTest::addRow("string") << QByteArray("{'qcm_id':' 7 '}") << 3;
        QTest::addRow("bool") << QByteArray("{'id':true}") << 1;
        QTest::addRow("absent") << QByteArray("{}") << 128;
    }
    void idTypeIsLogged()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, rawType);
        // The capture must exist before the card is built, because the entry is written during
        // construction; last takes the latest entry with that name.
        testenv::LogCapture log;
        const QcmCardWidget card(parse(json));
        const QJsonObject raw = log.last(QStringLiteral("qcmCardInitRawId")).data;
        QCOMPARE(raw.value(QStringLiteral("rawType")).toInt(), rawType);
        // The isDouble and isString flags must agree with rawType.
        QCOMPARE(raw.value(QStringLiteral("isDouble")).toBool(), rawType == 2);
        QCOMPARE(raw.value(QStringLiteral("isString")).toBool(), rawType == 3);
    }

    void questionsStayRightWithoutDuration()
    {
        QcmCardWidget card(parse("{'id':1,'title':'T','description':'D','question_count':5}"));
        // show applies the layout, without which the child positions are not final.
        card.show();
        const QLabel* questions = labelsNamed(&card, QStringLiteral("QcmCardMeta")).constFirst();
        QCOMPARE(questions->text(), QStringLiteral("5 questions"));
        // The label's right edge, mapped into card coordinates, must lie past the middle, so
        // without a duration the questions line stays on the right.
        QVERIFY(questions->mapTo(&card, QPoint(questions->width(), 0)).x() > card.width() / 2);
    }

    void longDescriptionIsClamped()
    {
        // Server text: markup in it is shown, never interpreted.
        const QString words =
            QStringLiteral("Une description <b>très</b> longue qui parle de réseaux &amp; protocoles. ");
        // Twelve repeats run well past four lines of kTextWidth, which forces the clamp.
        const QString text = words.repeated(12);
        QFont font = QApplication::font();
        font.setPixelSize(12);
        // The label is created with a null parent, so unique_ptr owns it and deletes it.
        std::unique_ptr<QLabel> label(QcmCardWidget::makeClampedLabel(text, font, 4, QStringLiteral("X"), nullptr));
        // Lines are broken with explicit newlines rather than word wrap, as the last check
        // confirms.
        const QStringList lines = label->text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 4);
        // The fourth line ends with the ellipsis character, which marks the cut.
        QVERIFY(lines.last().endsWith(QChar(0x2026)));
        const QFontMetrics metrics(font);
        for (const QString& line : lines)
            QVERIFY(metrics.horizontalAdvance(line) <= QcmCardWidget::kTextWidth);
        // Rendering the tool tip as HTML must give back the full text with its tags and references
        // literal, so the tool tip escapes the server text.
        QTextDocument shown;
        shown.setHtml(label->toolTip());
        QCOMPARE(shown.toPlainText().trimmed(), text.trimmed());
        // The height is fixed at four line spacings, whatever the text.
        QCOMPARE(label->height(), 4 * metrics.lineSpacing());
        QVERIFY(!label->wordWrap());
    }

    // Title and description as the server sent them, their character
    // references decoded: clamped on the card, whole in the tool tip, never
    // read as markup.
    void serverText_data() { widgettest::addServerTextRows(); }
    void serverText()
    {
        QFETCH(QString, text);
        QcmCardWidget card(QJsonObject{{"id", 1}, {"title", text}, {"description", text}});
        // The expected text is trimmed, has its references decoded, and has each run of white
        // space collapsed to one space.
        const QString decoded = decodeHtmlEntities(text.trimmed()).simplified();
        // Lines may break inside a word: compared without any white space.
        const auto squeezed = [](QString s) { return s.remove(QRegularExpression(QStringLiteral("\\s"))); };
        for (const QString& name : {QStringLiteral("QcmCardTitle"), QStringLiteral("QcmCardDesc")}) {
            const QLabel* label = labelsNamed(&card, name).constFirst();
            QString lines = widgettest::shownText(label);
            // What the label shows must equal its text property, so nothing in it is read as
            // markup.
            QCOMPARE(lines, label->text());
            // A clamped label ends with the ellipsis, which is removed before the prefix check.
            const bool clamped = lines.endsWith(QChar(0x2026));
            if (clamped)
                lines.chop(1);
            // Clamped or not, the shown text must be the start of the decoded text once all white
            // space is removed.
            QVERIFY2(squeezed(decoded).startsWith(squeezed(lines)), qPrintable(name));
            if (clamped)
                QCOMPARE(widgettest::shownToolTip(label->toolTip()).simplified(), decoded);
        }
    }

    void shortDescriptionKeepsItsHeight()
    {
        QFont font = QApplication::font();
        font.setPixelSize(12);
        std::unique_ptr<QLabel> label(
            QcmCardWidget::makeClampedLabel(QStringLiteral("  Court\n texte "), font, 4, QStringLiteral("X"), nullptr));
        // Leading, trailing and inner white space, the newline included, collapses to single
        // spaces.
        QCOMPARE(label->text(), QStringLiteral("Court texte"));
        // Text that fits gets no tool tip.
        QCOMPARE(label->toolTip(), QString());
        // The four-line height is kept even for a single line.
        QCOMPARE(label->height(), 4 * QFontMetrics(font).lineSpacing());
    }

    void startEmitsIdAndTitle()
    {
        // An id given as the string '5' is used as is.
        QcmCardWidget card(parse("{'id':'5','title':'Sécurité'}"));
        QSignalSpy started(&card, &QcmCardWidget::startRequested);
        card.startButton()->click();
        QCOMPARE(started.size(), 1);
        // startRequested carries the id first, then the title.
        QCOMPARE(started.first().at(0).toString(), QStringLiteral("5"));
        QCOMPARE(started.first().at(1).toString(), QStringLiteral("Sécurité"));
    }
};

QTEST_MAIN(TestQcmCardWidget)
#include "tst_qcmcardwidget.moc"
