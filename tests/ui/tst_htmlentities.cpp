/*
 * Table-driven check of decodeHtmlEntities: decode_data lists input and expected pairs, and QtTest
 * runs decode once per row, comparing the decoded string with the expected one. The rows cover
 * numeric references in decimal and hex, the six named entities it decodes, and inputs that must
 * come back unchanged.
 */
#include "support/TestEnv.h"
#include "ui/HtmlEntities.h"

#include <QTest>

class TestHtmlEntities : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { testenv::isolateUserData(); }

    void decode_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Built from its code point so that each expected value names the exact character the
        // reference must produce.
        const QString eAcute = QString(QChar(0x00E9));
        QTest::addRow("empty") << QString() << QString();
        QTest::addRow("no ampersand") << "Réseaux"
                                      << "Réseaux";
        QTest::addRow("decimal") << "R&#233;seaux" << QString("R" + eAcute + "seaux");
        QTest::addRow("hex lower x") << "R&#xe9;seaux" << QString("R" + eAcute + "seaux");
        QTest::addRow("hex upper X") << "R&#XE9;seaux" << QString("R" + eAcute + "seaux");
        // An astral code point comes back as two UTF-16 units, and fromUcs4 with a length of one
        // builds that pair.
        QTest::addRow("astral as surrogate pair") << "&#128512;" << QString::fromUcs4(U"\U0001F600", 1);
        QTest::addRow("astral in hex") << "&#x1F600;!" << QString::fromUcs4(U"\U0001F600!", 2);
        // Code point zero, lone surrogates, values past the Unicode range and overlong digit runs
        // are all left as written.
        QTest::addRow("code point 0") << "a&#0;b"
                                      << "a&#0;b";
        QTest::addRow("surrogate half") << "&#xD800;"
                                        << "&#xD800;";
        QTest::addRow("past unicode") << "&#x110000;"
                                      << "&#x110000;";
        QTest::addRow("largest code point") << "&#x10FFFF;" << QString::fromUcs4(U"\U0010FFFF", 1);
        QTest::addRow("too many digits") << "&#12345678;"
                                         << "&#12345678;";
        QTest::addRow("six named") << "&amp;&lt;&gt;&quot;&apos;&nbsp;"
                                   << QString(QStringLiteral("&<>\"'") + QChar(0x00A0));
        QTest::addRow("other named stay") << "&eacute;t&eacute; &copy;"
                                          << "&eacute;t&eacute; &copy;";
        // A reference without its semicolon is not decoded, whether it is named or numeric.
        QTest::addRow("no semicolon") << "&amp &#233"
                                      << "&amp &#233";
        // Decoding happens in one pass, so the output of one entity is not read again and the text
        // of the next one stays.
        QTest::addRow("single pass") << "&amp;lt;"
                                     << "&lt;";
        QTest::addRow("escaped numeric stays escaped") << "&amp;#233;"
                                                       << "&#233;";
        QTest::addRow("text around") << "Tom &amp; Jerry &lt;3"
                                     << "Tom & Jerry <3";
    }
    void decode()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(decodeHtmlEntities(input), expected);
    }
};

// No widgets are used, so a GUI-less application is enough.
QTEST_GUILESS_MAIN(TestHtmlEntities)
#include "tst_htmlentities.moc"
