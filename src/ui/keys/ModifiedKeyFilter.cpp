#include "ui/keys/ModifiedKeyFilter.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace tarnwick {

void ModifiedKeyFilter::Install(QCoreApplication& application)
{
    if (application.findChild<ModifiedKeyFilter*>(QString(), Qt::FindDirectChildrenOnly) != nullptr)
        return;
    application.installEventFilter(new ModifiedKeyFilter(&application)); // the application owns it
}

bool ModifiedKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    constexpr Qt::KeyboardModifiers Commands = Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier;
    if ((key->modifiers() & Commands) == 0 || key->text().isEmpty())
        return false;
    // The same key without its text; it passes this filter on its way to the widget.
    QKeyEvent textless(QEvent::KeyPress, key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
        key->nativeModifiers(), QString(), key->isAutoRepeat(), key->count(), key->device());
    QCoreApplication::sendEvent(watched, &textless);
    event->setAccepted(textless.isAccepted());
    return true;
}

} // namespace tarnwick
