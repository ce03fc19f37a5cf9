#pragma once

#include <QString>

#include <optional>

class QWidget;

// The questions the panel asks before following another computer.
namespace ComputerDialogs {

struct Answer
{
    QString address;
    QString code;
};

// The code shown on `name` (at `address`); none when the user cancels.
std::optional<QString> askCode(QWidget *parent, const QString &name, const QString &address);

// An address (HOST:PORT or http://…) and its code; none when the user cancels. `error` is shown
// above the fields when a first try failed, with the fields as they were.
std::optional<Answer> askAddress(
    QWidget *parent, const Answer &previous = {}, const QString &error = {});

} // namespace ComputerDialogs
