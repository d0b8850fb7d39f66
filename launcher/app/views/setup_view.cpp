#include "app/views/setup_view.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace kyv::launcher {

// The page's header only, for now: its steps, fonts, headset and uninstall groups come with the
// setup controller.
SetupView::SetupView(SetupModel& setup, Workspace& workspace, QWidget* parent)
    : QWidget(parent), setup_(setup), workspace_(workspace) {
  setObjectName(QStringLiteral("SetupView"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(30, 30, 30, 30);
  column->setSpacing(20);
  auto* title = new QLabel(QStringLiteral("Set up KYV for Mac"), this);
  QFont large = title->font();
  large.setPointSizeF(large.pointSizeF() * 2);
  large.setBold(true);
  title->setFont(large);
  column->addWidget(title);
  column->addStretch(1);
}

}  // namespace kyv::launcher
