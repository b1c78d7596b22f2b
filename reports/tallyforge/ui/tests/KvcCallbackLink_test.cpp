// The link control: colours and underline while hovering, leaving, one activation per click
// reaching the target through its queue, and the size following the text.
#include "reports/tallyforge/ui/KvcCallbackLink.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>

namespace {

// Needs the meta-object because SLOT() names the slot as a string, which is looked up at run time.
class Target : public QObject {
    Q_OBJECT

public:
    int Calls = 0;

public slots:
    void OnLink() { ++Calls; }
};

TEST(KvcCallbackLink, HoverLeaveAndClick) {
    QWidget page;
    page.resize(300, 100);
    CKvcCallbackLink link(&page);
    Target target;
    // Starts far too small for the text, so the width check below passes only if the link has
    // resized itself.
    link.setGeometry(10, 10, 5, 5);
    link.SetLink("Korvane Tallyboard.", &target, SLOT(OnLink()));
    page.show();

    EXPECT_EQ("Korvane Tallyboard.", link.text());
    EXPECT_EQ("Korvane Tallyboard.", link.toolTip());
    EXPECT_EQ(Qt::PointingHandCursor, link.cursor().shape());
    EXPECT_GT(link.width(), 5) << "the size follows the text";
    EXPECT_EQ(10, link.x());
    EXPECT_EQ(CKvcCallbackLink::TextColour(), link.palette().color(QPalette::WindowText));
    EXPECT_FALSE(link.font().underline());

    // Local (2, 2) is (12, 12) in the page because the link sits at (10, 10). Sending the event
    // directly keeps the real pointer out of the test.
    QEnterEvent enter(QPointF(2, 2), QPointF(12, 12), QPointF(12, 12));
    QApplication::sendEvent(&link, &enter);
    EXPECT_TRUE(link.IsHovering());
    EXPECT_TRUE(link.font().underline());
    EXPECT_EQ(CKvcCallbackLink::HoverColour(), link.palette().color(QPalette::WindowText));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&link, &leave);
    EXPECT_FALSE(link.IsHovering());
    EXPECT_FALSE(link.font().underline());
    EXPECT_EQ(CKvcCallbackLink::TextColour(), link.palette().color(QPalette::WindowText));

    QSignalSpy activations(&link, &CKvcCallbackLink::activated);
    QTest::mouseClick(&link, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_EQ(1, activations.count());
    // Must be read before events are processed: the signal has been emitted by now, but the slot
    // call is still waiting in the event loop.
    EXPECT_EQ(0, target.Calls) << "the target is reached through its queue";
    QCoreApplication::processEvents();
    EXPECT_EQ(1, target.Calls);
    QTest::mouseClick(&link, Qt::RightButton, Qt::NoModifier, QPoint(3, 3));
    // Without this, a call queued by the right button would still be pending and the check below
    // would pass wrongly.
    QCoreApplication::processEvents();
    EXPECT_EQ(1, target.Calls) << "only the left button activates";
}

TEST(KvcCallbackLink, SizeKeepsTheAlignedEdge) {
    const struct {
        const char* behaviour;
        Qt::Alignment align;
        int edge;  // 0 left, 1 centre, 2 right
    } cases[] = {
        {"left", Qt::AlignLeft, 0},
        {"centre", Qt::AlignHCenter, 1},
        {"right", Qt::AlignRight, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        QWidget page;
        CKvcCallbackLink link(&page);
        link.setAlignment(c.align | Qt::AlignTop);
        link.setGeometry(100, 20, 200, 30);
        const QRect before = link.geometry();
        link.SetLink("x", nullptr, nullptr);
        const QRect after = link.geometry();
        EXPECT_LT(after.width(), before.width());
        EXPECT_EQ(before.top(), after.top());
        // How far each edge moved, indexed by edge. A right-aligned link shrinking from 200 to 20
        // wide goes from left 100 to 280, so the entries are 180, 90 and 0, and only the last is
        // checked.
        const int kept[] = {after.left() - before.left(), after.center().x() - before.center().x(),
                            after.right() - before.right()};
        // One pixel of slack is for centring: shrinking from 200 to 21 leaves 179 to split, and
        // with 90 of it on the left the centre moves from 199 to 200.
        EXPECT_LE(std::abs(kept[c.edge]), 1);
    }
}

}  // namespace

#include "KvcCallbackLink_test.moc"
