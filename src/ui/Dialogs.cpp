/*
 * Implements the dialog interface with Qt's input dialog and message boxes, each shown modally
 * over m_parent, with the std::string texts read as UTF-8.
 */
#include "ui/Dialogs.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace tarnwick {

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

std::optional<std::string> QtDialogs::InputBox(
    const std::string& title, const std::string& prompt, const std::string& initial)
{
    bool ok = false;
    // ok is false when the user cancels, and the text typed so far is then dropped.
    const QString answer = QInputDialog::getText(m_parent, Q(title), Q(prompt), QLineEdit::Normal, Q(initial), &ok);
    if (!ok)
        return std::nullopt;
    return answer.toStdString();
}

Dialogs::Reply QtDialogs::OkCancel(const std::string& title, const std::string& text, std::chrono::milliseconds within)
{
    QMessageBox box(QMessageBox::NoIcon, Q(title), Q(text), QMessageBox::Ok | QMessageBox::Cancel, m_parent);
    constexpr int ClosedByItself = -1; // neither button's code
    QTimer limit;
    limit.setSingleShot(true);
    // The timer closes the box with a code that neither button returns, so the result tells a
    // timeout from an answer. When within is zero or less, the timer never starts.
    QObject::connect(&limit, &QTimer::timeout, &box, [&box] { box.done(ClosedByItself); });
    if (within.count() > 0)
        limit.start(within);
    const int result = box.exec();
    if (result == ClosedByItself)
        return Reply::Unanswered;
    return result == QMessageBox::Ok ? Reply::Ok : Reply::Cancel;
}

Dialogs::Answer QtDialogs::YesNoKeeping(
    const std::string& title, const std::string& text, bool withCancel, const ButtonTexts& texts)
{
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (withCancel)
        buttons |= QMessageBox::Cancel;
    QMessageBox box(QMessageBox::NoIcon, Q(title), Q(text), buttons, m_parent);
    // An empty button text keeps Qt's own Yes or No label.
    if (!texts.Yes.empty())
        box.button(QMessageBox::Yes)->setText(Q(texts.Yes));
    if (!texts.No.empty())
        box.button(QMessageBox::No)->setText(Q(texts.No));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(withCancel ? QMessageBox::Cancel : QMessageBox::No);
    const int result = box.exec();
    if (result == QMessageBox::Yes)
        return Answer::Yes;
    // Any result other than Yes and No is read as Cancel.
    return result == QMessageBox::No ? Answer::No : Answer::Cancel;
}

void QtDialogs::Warning(const std::string& title, const std::string& text)
{
    QMessageBox::warning(m_parent, Q(title), Q(text));
}

} // namespace tarnwick
