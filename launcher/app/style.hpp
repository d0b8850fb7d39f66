#pragma once

// The platform text styles the views are described in (callout, caption, title, secondary colour...)
// taken to their nearest Qt forms, in one place for every view.

#include <QFont>

class QLabel;
class QWidget;

namespace kyv::launcher::style {

// A word-wrapping label that shows its text as plain text, never as markup: the texts of views
// come from feeds, commands, errors and paths.
QLabel* plainLabel(QWidget* parent);
// The dimmed text colour of secondary lines.
void makeSecondary(QLabel& label);
// A little smaller than the body text.
QFont calloutFont(QFont base);

}  // namespace kyv::launcher::style
