/*
 * Checks how FlowLayout lays out items. Items run left to right and wrap to a new line when the
 * next one would pass the right edge. The tests compare heightForWidth with the positions that
 * setGeometry gives, check the size hints with margins, and check the spacing fallback and item
 * ownership. Each test builds its own parent widget, so nothing carries over between rows or
 * slots.
 */
#include "support/TestEnv.h"
#include "ui/kit/FlowLayout.h"

#include <QTest>
#include <QWidget>

class TestFlowLayout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { testenv::isolateUserData(); }

    void wrapping_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<QPoint>>("positions");
        QTest::addColumn<int>("height");
        // Item heights 100, 140, 100, 100.
        QTest::addRow("two per line") << 640 << QList<QPoint>{{0, 0}, {316, 0}, {0, 156}, {316, 156}} << 256;
        // 616 is 300 + 16 + 300, the narrowest width that still holds two items per line. The
        // first line is 140 tall, from the taller item, so the second line starts at 140 + 16 =
        // 156 and ends at 256.
        QTest::addRow("exact fit") << 616 << QList<QPoint>{{0, 0}, {316, 0}, {0, 156}, {316, 156}} << 256;
        // One pixel less puts each item on its own line. The y values are 0, 100+16=116,
        // 116+140+16=272 and 272+100+16=388, so the height is 388+100=488.
        QTest::addRow("one per line") << 615 << QList<QPoint>{{0, 0}, {0, 116}, {0, 272}, {0, 388}} << 488;
        // An item wider than the layout still gets a line of its own at x 0.
        QTest::addRow("narrower than one item") << 200 << QList<QPoint>{{0, 0}, {0, 116}, {0, 272}, {0, 388}} << 488;
    }
    void wrapping()
    {
        QFETCH(int, width);
        QFETCH(QList<QPoint>, positions);
        QFETCH(int, height);
        QWidget area;
        auto* layout = new FlowLayout(&area, 0, 16, 16);
        QList<QWidget*> items;
        for (int h : {100, 140, 100, 100}) {
            auto* item = new QWidget(&area);
            item->setFixedSize(300, h);
            layout->addWidget(item);
            items << item;
        }
        QVERIFY(layout->hasHeightForWidth());
        QCOMPARE(layout->heightForWidth(width), height);
        // heightForWidth is checked before setGeometry, so both must reach the same line breaks.
        layout->setGeometry(QRect(0, 0, width, height));
        for (int i = 0; i < items.size(); ++i) {
            QCOMPARE(items.at(i)->pos(), positions.at(i));
            QCOMPARE(items.at(i)->size(), QSize(300, i == 1 ? 140 : 100));
        }
    }

    void marginsAndMinimum()
    {
        QWidget area;
        auto* layout = new FlowLayout(&area, 10, 16, 16);
        auto* a = new QWidget(&area);
        a->setFixedSize(300, 100);
        auto* b = new QWidget(&area);
        b->setFixedSize(200, 150);
        layout->addWidget(a);
        layout->addWidget(b);
        // The minimum is the widest and the tallest item plus a 10-pixel margin on each side: 300
        // + 20 = 320 by 150 + 20 = 170.
        QCOMPARE(layout->minimumSize(), QSize(320, 170));
        QCOMPARE(layout->sizeHint(), layout->minimumSize());
        QCOMPARE(layout->expandingDirections(), Qt::Orientations());
        // 10 + 100 + 16 + 150 + 10 when the second item wraps.
        QCOMPARE(layout->heightForWidth(400), 286);
        QCOMPARE(layout->heightForWidth(600), 170);
    }

    void itemsAndSpacing()
    {
        QWidget area;
        auto* layout = new FlowLayout(&area, 0, -1, 7);
        QCOMPARE(layout->horizontalSpacing(),
                 area.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, &area));
        QCOMPARE(layout->verticalSpacing(), 7);
        // Without a parent widget there is no style to ask, so -1 comes back unchanged.
        FlowLayout orphan(0, -1, -1);
        QCOMPARE(orphan.horizontalSpacing(), -1);
        auto* w = new QWidget(&area);
        layout->addWidget(w);
        QCOMPARE(layout->count(), 1);
        QCOMPARE(layout->itemAt(0)->widget(), w);
        QCOMPARE(layout->itemAt(1), nullptr);
        QCOMPARE(layout->takeAt(5), nullptr);
        // takeAt gives the item to the caller, who deletes it. The widget stays a child of area.
        delete layout->takeAt(0);
        QCOMPARE(layout->count(), 0);
    }
};

QTEST_MAIN(TestFlowLayout)
#include "tst_flowlayout.moc"
