#pragma once

#include <QColor>
#include <QFrame>

// A box with rounded corners, lightly filled with a tint that says how serious its content is.
class NoticeBox : public QFrame
{
    Q_OBJECT
public:
    // The share of the tint in the box's fill.
    static constexpr double kFillOpacity = 0.15;

    explicit NoticeBox(QWidget *parent = nullptr);

    void setTint(const QColor &tint);
    QColor tint() const { return m_tint; }
    // The box's colour where it lies on `background`, for choosing the colours of its text.
    QColor fill(const QColor &background) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_tint;
};
