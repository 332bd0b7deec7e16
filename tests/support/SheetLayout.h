#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QLineEdit;
class QSplitter;
class QWidget;

// Drags the splitter's bar sideways with the mouse, as the user does; returns how far
// the left pane's width changed.
int dragSplitter(QSplitter& splitter, int dx);

// What the user could not read or reach in `root` as it is laid out now: a visible
// control outside its parent or over another, a label, button or tab narrower than its
// text, and a field of `wholeTexts` too narrow for the text it holds. Empty when all is
// well.
QStringList layoutFaults(const QWidget& root, const QList<const QLineEdit*>& wholeTexts = {});

// A tooltip or caption in the clerk's words: some text, and no names of tables or
// columns (no Latin letters or underscores).
bool inClerksWords(const QString& text);
