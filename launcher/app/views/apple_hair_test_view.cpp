#include "app/views/apple_hair_test_view.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace kyv::launcher {

// The page's header only, for now: its two groups come with the session and setup controllers.
AppleHairTestView::AppleHairTestView(VRSessionModel& session, Workspace& workspace, QWidget* parent)
    : QWidget(parent), session_(session), workspace_(workspace) {
  setObjectName(QStringLiteral("AppleHairTestView"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(18);
  auto* title = new QLabel(QStringLiteral("KYV for Mac Launcher · Hair Test"), this);
  QFont bold = title->font();
  bold.setPointSizeF(bold.pointSizeF() * 1.6);
  bold.setBold(true);
  title->setFont(bold);
  column->addWidget(title);
  column->addWidget(
      new QLabel(QStringLiteral("Apple renderer 3.0 · Separate installation · Apple Silicon"), this));
  column->addStretch(1);
}

}  // namespace kyv::launcher
