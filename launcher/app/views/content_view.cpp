#include "app/views/content_view.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace kyv::launcher {

// The page's header only, for now: its groups come with the VR session controller.
ContentView::ContentView(VRSessionModel& session, SetupModel& setup, Workspace& workspace,
                         std::function<void()> openSetup, QWidget* parent)
    : QWidget(parent),
      session_(session),
      setup_(setup),
      workspace_(workspace),
      openSetup_(std::move(openSetup)) {
  setObjectName(QStringLiteral("ContentView"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(5);
  auto* title = new QLabel(QStringLiteral("KYV for Mac Launcher"), this);
  QFont bold = title->font();
  bold.setPointSizeF(bold.pointSizeF() * 1.6);
  bold.setBold(true);
  title->setFont(bold);
  column->addWidget(title);
  column->addWidget(new QLabel(QStringLiteral("Quest 3 · Wi-Fi and USB"), this));
  column->addStretch(1);
}

}  // namespace kyv::launcher
