/*
 * Builds the notice the screen-share toolbar shows: a fixed 300 x 72 widget holding one
 * transparent, word-wrapped plain-text label with the localized screen-share-mode text. The label
 * is sized for the UI language and centred a little below the middle.
 */
#include "MtgUIShareScreenToastVC.h"
#include "QuilloViewExtensions.h"

#include <QLabel>

#include "LocalizedString.h"
#include "QuilloLanguage.h"

QSize MtgUIShareScreenToastVC::labelSize(bool simplifiedChinese) {
    return simplifiedChinese ? QSize(276, 40) : QSize(276, 60);
}

MtgUIShareScreenToastVC::MtgUIShareScreenToastVC(QWidget* parent) : QWidget(parent) {
    setObjectName("MtgUIShareScreenToastVC");
    setFixedSize(kViewWidth, kViewHeight);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_label->setWordWrap(true);
    QFont font = m_label->font();
    font.setPixelSize(systemFontPixels(12));
    m_label->setFont(font);
    m_label->setStyleSheet("QLabel { background: transparent; border: none; }");
    m_label->setText(localizedString("screenShareMode"));
    const QSize size = labelSize(QuilloLanguage::isSimplifiedChinese());
    // The label is centred horizontally and pushed 4 px below vertical centre. For example, with
    // 276 x 60: x = (300 - 276) / 2 = 12 and y = (72 - 60) / 2 + 4 = 10. With 276 x 40: y = 16 + 4
    // = 20.
    m_label->setGeometry((kViewWidth - size.width()) / 2, (kViewHeight - size.height()) / 2 + 4, size.width(),
                         size.height());
}
