/*
 * Builds two modal dialogs, one asking for a pairing code and one for an address with its code,
 * and returns what was typed or none on cancel. Both use codeField for the code and a small
 * `complete` lambda that enables the OK button only while the input has an acceptable form.
 * Nothing is contacted or stored here: the caller acts on the answer, and can call askAddress
 * again with the previous answer and an error text.
 */
#include "ui/computerdialogs.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace ComputerDialogs {

namespace {

// Limits typing to at most six digits and hides them. The validator accepts shorter input too, as
// a code passes through it while being typed, so each dialog checks the length itself.
QLineEdit *codeField(QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("codeField"));
    field->setEchoMode(QLineEdit::Password);
    field->setMaxLength(6);
    field->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData);
    field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), field));
    field->setPlaceholderText(QStringLiteral("000000"));
    return field;
}

} // namespace

std::optional<QString> askCode(QWidget *parent, const QString &name, const QString &address)
{
    // The dialog lives on the stack and exec() blocks until it closes; its child widgets are
    // destroyed with it on return.
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("pairDialog"));
    dialog.setWindowTitle(QCoreApplication::translate("ComputerDialogs", "Pair with a computer"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *text = new QLabel(&dialog);
    // Plain text shows markup in the name or address as typed instead of rendering it. The name is
    // cut to 200 characters so that it cannot swell the dialog, and both values go into one arg()
    // call, so a "%2" inside the name is not replaced.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    //: %1 is the other computer's name, %2 its address.
    text->setText(QCoreApplication::translate(
        "ComputerDialogs", "Enter the pairing code that Tolvane shows on %1 (%2).")
                      .arg(name.left(200), address));
    auto *code = codeField(&dialog);
    // Made without a parent; adding it to the layout below hands it to the dialog.
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)
        ->setText(QCoreApplication::translate("ComputerDialogs", "Pair"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    const auto complete = [code, buttons] {
        // Five digits leave the button disabled, six enable it.
        buttons->button(QDialogButtonBox::Ok)->setEnabled(code->text().size() == 6);
    };
    QObject::connect(code, &QLineEdit::textChanged, &dialog, complete);
    // textChanged has not fired yet, so this first call is what disables the button for the empty
    // field.
    complete();
    layout->addWidget(text);
    layout->addWidget(code);
    layout->addWidget(buttons);
    // Escape and closing the window count as a cancel too.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return code->text();
}

std::optional<Answer> askAddress(QWidget *parent, const Answer &previous, const QString &error)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("addComputerDialog"));
    dialog.setWindowTitle(QCoreApplication::translate("ComputerDialogs", "Add a computer"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *hint = new QLabel(&dialog);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setText(QCoreApplication::translate("ComputerDialogs",
        "For a computer the network does not show: its address and port (a server reached "
        "through \"ssh -N -L 47900:127.0.0.1:47823 buildbox\" is 127.0.0.1:47900), and the "
        "pairing code it shows."));
    layout->addWidget(hint);
    // The label exists only when there is an error, so a first try shows no empty row.
    if (!error.isEmpty()) {
        auto *problem = new QLabel(&dialog);
        problem->setObjectName(QStringLiteral("addComputerError"));
        problem->setTextFormat(Qt::PlainText);
        problem->setWordWrap(true);
        problem->setText(error);
        layout->addWidget(problem);
    }
    auto *form = new QFormLayout;
    auto *address = new QLineEdit(previous.address, &dialog);
    address->setObjectName(QStringLiteral("addressField"));
    address->setPlaceholderText(QStringLiteral("192.168.1.7:47823"));
    auto *code = codeField(&dialog);
    // Filled in before the signals are connected, so the complete() call below is what takes the
    // restored values into account.
    code->setText(previous.code);
    form->addRow(QCoreApplication::translate("ComputerDialogs", "Address"), address);
    form->addRow(QCoreApplication::translate("ComputerDialogs", "Pairing code"), code);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)
        ->setText(QCoreApplication::translate("ComputerDialogs", "Add"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // A loopback forward of this user's own Tolvane needs no code, so an empty code is allowed.
    const auto complete = [address, code, buttons] {
        // An address of spaces alone counts as empty, and a partial code such as "123" keeps the
        // button disabled. The form of the address is not checked here.
        buttons->button(QDialogButtonBox::Ok)
            ->setEnabled(!address->text().trimmed().isEmpty()
                && (code->text().isEmpty() || code->text().size() == 6));
    };
    QObject::connect(address, &QLineEdit::textChanged, &dialog, complete);
    QObject::connect(code, &QLineEdit::textChanged, &dialog, complete);
    complete();
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Trimmed the same way as in the check above, so the address returned is not empty; the code
    // may be.
    return Answer {address->text().trimmed(), code->text()};
}

} // namespace ComputerDialogs
