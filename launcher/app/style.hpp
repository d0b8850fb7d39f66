#pragma once

// The platform text styles the views are described in (callout, caption, title, secondary colour...)
// taken to their nearest Qt forms, in one place for every view.

#include <QFont>
#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace kyv::launcher::style {

// The semantic colours of the views' texts.
enum class Tone { normal, secondary, green, orange, red };

// A word-wrapping label that shows its text as plain text, never as markup: the texts of views
// come from feeds, commands, errors and paths.
QLabel* plainLabel(QWidget* parent, const QString& text = {});
// A plain label whose text the user can select and copy.
QLabel* selectableLabel(QWidget* parent);
// A label that shows one link of our own; clicking it calls nothing by itself (the view hands the
// address to the workspace).
QLabel* linkLabel(QWidget* parent, const QString& text);
// The dimmed text colour of secondary lines.
void makeSecondary(QLabel& label);
void setTone(QWidget& widget, Tone tone);
// The label, in the tone or the font given, for building a view in one expression.
QLabel* toned(QLabel* label, Tone tone);
QLabel* withFont(QLabel* label, const QFont& font);

// A page that scrolls inside `owner` (margins none): the column its content goes into.
QVBoxLayout* scrollingColumn(QWidget& owner, int margin, int spacing, bool alwaysShowScrollBar);

// A little smaller than the body text.
QFont calloutFont(QFont base);
QFont captionFont(QFont base);
QFont monospacedCaptionFont(QFont base);
QFont headlineFont(QFont base);
QFont title2Font(QFont base);
QFont titleFont(QFont base);
QFont largeTitleFont(QFont base);

// The symbol shown before a text: a check mark in a circle for what is done, an open circle for what
// is not (the fonts here have both).
inline const QString kCheckSymbol = QStringLiteral("\u2714");
inline const QString kOpenSymbol = QStringLiteral("\u25CB");
inline const QString kDottedSymbol = QStringLiteral("\u25CC");
inline const QString kWarningSymbol = QStringLiteral("\u26A0");

}  // namespace kyv::launcher::style
