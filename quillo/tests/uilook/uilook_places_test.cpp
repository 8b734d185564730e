// Pieces of windows where they belong: the host's meeting-style row keeps its buttons apart at any
// wording, and the share toolbar's image buttons carry images and tips rather than text signs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QRadioButton>

#include "LocalizedString.h"
#include "QuilloLanguage.h"
#include "ui/toolbar/MtgUISyncTypeContainer.h"

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "quillo_uilook_places_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!a) a = new QApplication(argc, argv);
    return *a;
}

// The row's title and buttons, left to right.
QList<QWidget*> rowPieces(MtgUISyncTypeView* row) {
    QList<QWidget*> out{row->titleLabel};
    for (QRadioButton* b : {row->_sortSyncBtn.data(), row->_layouSyncBtn.data(), row->_freedomBtn.data()})
        if (b) out << b;
    return out;
}

TEST(MeetingStyleRow, ButtonsNeverOverlapAndFitTheWidthTheRowAsksFor) {
    app();
    for (bool zh : {false, true}) {
        QuilloLanguage::setSimplifiedChineseForTests(zh);
        // The wording's width comes from the font: a larger one stands for a long translation.
        for (int pixels : {13, 18}) {
            SCOPED_TRACE(::testing::Message() << (zh ? "zh " : "en ") << pixels << " px");
            MtgUISyncTypeContainer pop(MtgUISyncModeShowControl::syncModeShowControlAll);
            QFont f = pop.font();
            f.setPixelSize(pixels);
            pop.setFont(f);
            auto* row = pop._syncTypeView.data();
            ASSERT_TRUE(row->_sortSyncBtn && row->_layouSyncBtn && row->_freedomBtn);
            // At the popover's own width and at the width the row asks for.
            for (int width : {480, std::max(480, row->requiredWidth())}) {
                pop.resize(width, 150);
                pop.showMeetingControlView();
                const QList<QWidget*> pieces = rowPieces(row);
                for (int i = 1; i < pieces.size(); ++i)
                    EXPECT_GT(pieces[i]->geometry().left(), pieces[i - 1]->geometry().right())
                        << pieces[i - 1]->metaObject()->className() << " " << i << " at width " << width;
                if (width >= row->requiredWidth()) {
                    EXPECT_LE(row->_freedomBtn->geometry().right(), row->width() - 1) << "cut at the right";
                    EXPECT_EQ(row->_freedomBtn->geometry().right() + 1, row->width() - 15) << "pinned right";
                }
            }
        }
    }
    QuilloLanguage::setSimplifiedChineseForTests(std::nullopt);
}

}  // namespace
