#include "app/style.hpp"

#include <QLabel>
#include <QPalette>

namespace kyv::launcher::style {

QLabel* plainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

void makeSecondary(QLabel& label) {
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  label.setPalette(palette);
}

QFont calloutFont(QFont base) {
  if (base.pointSizeF() > 0) base.setPointSizeF(base.pointSizeF() * 0.92);
  return base;
}

}  // namespace kyv::launcher::style
