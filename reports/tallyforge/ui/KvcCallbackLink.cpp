/*
 * Shows a label as a link and turns a left click released inside it into activated(). Enter and
 * move events switch the hover look on and the leave event switches it off, with m_hover recording
 * the colour state. SetLink() sets the text before FitToText() measures it, then replaces the
 * connection of an earlier call.
 */
#include "reports/tallyforge/ui/KvcCallbackLink.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPalette>

CKvcCallbackLink::CKvcCallbackLink(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    // Without tracking, move events arrive only while a button is held, and mouseMoveEvent() could
    // not bring the hover look back after a click.
    setMouseTracking(true);
    SetHover(false);
}

void CKvcCallbackLink::SetLink(const QString& text, QObject* target, const char* slot) {
    setText(text);
    setToolTip(text);
    FitToText();
    // The old connection goes even when the new target is null, so one click never reaches two
    // slots.
    if (m_targetConnection) disconnect(m_targetConnection);
    if (target != nullptr && slot != nullptr)
        m_targetConnection = connect(this, SIGNAL(activated()), target, slot, Qt::QueuedConnection);
}

void CKvcCallbackLink::SetHover(bool hover) {
    m_hover = hover;
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, hover ? HoverColour() : TextColour());
    setPalette(colours);
}

void CKvcCallbackLink::SetUnderline(bool underline) {
    QFont shown = font();
    shown.setUnderline(underline);
    setFont(shown);
}

void CKvcCallbackLink::enterEvent(QEnterEvent* event) {
    SetHover(true);
    SetUnderline(true);
    QLabel::enterEvent(event);
}

// Qt reports the pointer leaving at once, so no polling timer is needed.
void CKvcCallbackLink::leaveEvent(QEvent* event) {
    SetHover(false);
    SetUnderline(false);
    QLabel::leaveEvent(event);
}

void CKvcCallbackLink::mouseMoveEvent(QMouseEvent* event) {
    if (!m_hover) {
        SetHover(true);
        SetUnderline(true);
    }
    QLabel::mouseMoveEvent(event);
}

void CKvcCallbackLink::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    // Clearing m_hover here lets the next move over the label set the hover look again.
    SetHover(false);
    emit activated();
}

// The size of the text in the underlined font; the edge the alignment names stays in place.
void CKvcCallbackLink::FitToText() {
    QFont underlined = font();
    underlined.setUnderline(true);
    const QFontMetrics metrics(underlined);
    const int margins = 2 * (frameWidth() + margin());
    const QSize size(metrics.horizontalAdvance(text()) + margins, metrics.height() + margins);
    QRect area = geometry();
    const Qt::Alignment align = alignment();
    int left = area.left();
    if (align & Qt::AlignHCenter) {
        left = area.center().x() - size.width() / 2;
    } else if (align & Qt::AlignRight) {
        // right() is the last pixel inside, hence the 1: with left 10 and width 50 it is 59, and a
        // new width of 30 gives left 30, which again ends at 59.
        left = area.right() + 1 - size.width();
    }
    const int top = (align & Qt::AlignVCenter) ? area.center().y() - size.height() / 2 : area.top();
    setGeometry(left, top, size.width(), size.height());
}
