#pragma once

#include <QLabel>

// One line of plain text, cut with an ellipsis where it does not fit. Line breaks in the text
// are shown as spaces, so a title with newlines cannot make its row taller.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setFullText(const QString &text);
    // Which edge the text keeps to, by the panel's direction rather than the text's own, so
    // that a right-to-left title lines up with the others: Qt::AlignLeft is the leading edge.
    void setEdge(Qt::Alignment edge);
    // The whole text as given, line breaks already turned into spaces.
    QString fullText() const { return m_fullText; }
    bool isElided() const { return QLabel::text() != m_fullText; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int fullWidth() const;
    void updateShownText();
    void applyEdge();

    QString m_fullText;
    Qt::Alignment m_edge = Qt::AlignLeft;
    mutable int m_fullWidth = -1;
};
