/*
 * Turns each notice into a signal, with empty details when none are given.
 */
#include "ForwardedNotice.h"

void ForwardedNotice::show(const QString& title, const QString& text)
{
    emit raised(title, text, QString());
}

void ForwardedNotice::show(const QString& title, const QString& text, const QString& details)
{
    emit raised(title, text, details);
}
