/*
 * Shared look helpers: factories for plain, selectable and link labels, tone colours set through
 * the palette, fonts scaled from a base, and a scrolling page column. Each font helper returns a
 * copy of the base with its size multiplied and its weight set. setTone writes one colour into the
 * text roles of a widget's palette.
 */
#include "app/style.hpp"

#include <QFontDatabase>
#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kyv::launcher::style {

namespace {

QFont scaled(QFont base, double factor, QFont::Weight weight) {
  // A font sized in pixels reports a point size of -1, so it keeps its size and only takes the
  // weight; a 13 pt base gives an 11.96 pt callout font.
  if (base.pointSizeF() > 0) base.setPointSizeF(base.pointSizeF() * factor);
  base.setWeight(weight);
  return base;
}

QColor colourOf(Tone tone, const QPalette& palette) {
  switch (tone) {
    case Tone::normal:
      return palette.color(QPalette::Active, QPalette::WindowText);
    case Tone::secondary:
      // The placeholder colour comes from the palette, so it follows the palette's colours rather
      // than a fixed value.
      return palette.color(QPalette::PlaceholderText);
    case Tone::green:
      return QColor(0x1e, 0x8e, 0x3e);
    case Tone::orange:
      return QColor(0xd9, 0x6c, 0x00);
    case Tone::red:
      return QColor(0xd0, 0x21, 0x1b);
  }
  // Reached only with a value outside the enum; it gives an invalid colour.
  return {};
}

}  // namespace

QLabel* plainLabel(QWidget* parent, const QString& text) {
  auto* label = new QLabel(parent);
  // Plain text, so text from a feed or a file is never rendered as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(text);
  return label;
}

QLabel* selectableLabel(QWidget* parent) {
  QLabel* label = plainLabel(parent);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

QLabel* linkLabel(QWidget* parent, const QString& text) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::RichText);
  // Our own fixed text: the address is handed over by the view, never followed from markup.
  label->setText(QStringLiteral("<a href=\"#\">") + text.toHtmlEscaped() + QStringLiteral("</a>"));
  // Clicks arrive as linkActivated for the view to handle.
  label->setOpenExternalLinks(false);
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  return label;
}

void makeSecondary(QLabel& label) {
  setTone(label, Tone::secondary);
}

void setTone(QWidget& widget, Tone tone) {
  QPalette palette = widget.palette();
  // Taken from a default palette, not the widget's own, so toning a widget again reads no colour a
  // previous tone wrote.
  const QColor colour = colourOf(tone, QPalette());
  // All three roles, so labels, buttons and text editors each take the colour.
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::ButtonText, colour);
  palette.setColor(QPalette::Text, colour);
  widget.setPalette(palette);
}

QFont calloutFont(QFont base) {
  return scaled(std::move(base), 0.92, QFont::Normal);
}

QFont captionFont(QFont base) {
  return scaled(std::move(base), 0.83, QFont::Normal);
}

QFont monospacedCaptionFont(QFont base) {
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Keeps the system monospaced family at 0.83 of the base size; a base sized in pixels leaves the
  // fixed font's own size.
  if (base.pointSizeF() > 0) fixed.setPointSizeF(base.pointSizeF() * 0.83);
  return fixed;
}

QFont headlineFont(QFont base) {
  return scaled(std::move(base), 1.0, QFont::DemiBold);
}

QFont title2Font(QFont base) {
  return scaled(std::move(base), 1.4, QFont::Normal);
}

QFont titleFont(QFont base) {
  return scaled(std::move(base), 1.6, QFont::Bold);
}

QFont largeTitleFont(QFont base) {
  return scaled(std::move(base), 2.0, QFont::Bold);
}

QLabel* toned(QLabel* label, Tone tone) {
  setTone(*label, tone);
  return label;
}

QLabel* withFont(QLabel* label, const QFont& font) {
  label->setFont(font);
  return label;
}

QVBoxLayout* scrollingColumn(QWidget& owner, int margin, int spacing, bool alwaysShowScrollBar) {
  auto* outer = new QVBoxLayout(&owner);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(&owner);
  // The page is resized to the scroll area, so it follows the area's width.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  if (alwaysShowScrollBar) scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  outer->addWidget(scroll);
  auto* page = new QWidget(scroll);
  scroll->setWidget(page);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(margin, margin, margin, margin);
  column->setSpacing(spacing);
  // Callers add rows to this inner column; the owner's own layout holds only the scroll area.
  return column;
}

}  // namespace kyv::launcher::style
