#pragma once

#include <QLabel>

class QTextLayout;

// Plain text wrapped over as many lines as it needs, never cut. Unlike QLabel's word wrap it
// also breaks a word that is wider than the line, so no text from outside can widen the panel.
class WrapLabel : public QLabel
{
    Q_OBJECT
public:
    explicit WrapLabel(QWidget *parent = nullptr);

    void setPlainText(const QString &text);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Lays the text out in lines of `width` pixels and returns the height they take.
    int layOut(QTextLayout &layout, int width) const;
    int textHeight(int width) const;
    int naturalWidth() const;

    QString m_layoutText;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
    mutable int m_naturalWidth = -1;
};
