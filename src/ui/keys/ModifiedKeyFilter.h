#pragma once

// A key pressed with Alt, Ctrl or Meta held is a command, never text: Alt+A in an address box must
// not add an "a" to the address. Qt's text boxes take the text of an Alt combination that no
// shortcut claimed (Alt+letter types on some platforms), so this filter hands every such key press
// on without its text. Shortcuts, mnemonics and the boxes' own commands (Ctrl+A, Ctrl+C, ...) see
// the same key and modifiers as before. AltGr is no Alt: the characters it types still arrive.

#include <QObject>

class QCoreApplication;

namespace tarnwick {

class ModifiedKeyFilter final : public QObject
{
    Q_OBJECT

public:
    // Installs one filter on the application, once however often it is called.
    static void Install(QCoreApplication& application);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

} // namespace tarnwick
