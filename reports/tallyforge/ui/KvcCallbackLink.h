// CKvcCallbackLink: a label that looks and behaves like a hyperlink (dark blue, red and
// underlined while the pointer is over it, a hand cursor, its text as tooltip) and, when
// clicked, emits activated(), which SetLink hands queued to a target slot. GUI thread only.
#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

class CKvcCallbackLink : public QLabel {
    Q_OBJECT

public:
    explicit CKvcCallbackLink(QWidget* parent = nullptr);

    // The text (also the tooltip; the size follows it, keeping the aligned edge), and the slot
    // of target that each click reaches through the target's event queue (null: none).
    void SetLink(const QString& text, QObject* target, const char* slot);
    bool IsHovering() const { return m_hover; }

    static QColor TextColour() { return QColor(0, 0, 140); }
    static QColor HoverColour() { return QColor(200, 0, 0); }

signals:
    void activated();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SetHover(bool hover);
    void SetUnderline(bool underline);
    void FitToText();

    bool m_hover = false;
    QMetaObject::Connection m_targetConnection;
};
