#include "core/download/service_settings.hpp"

// Defined for this file only (launcher/core/CMakeLists.txt), so a change rebuilds one unit.
#if !defined(KYV_UPDATE_HOST) || !defined(KYV_UPDATE_ENDPOINT) || !defined(KYV_USAGE_UPLOAD_URL) || \
    !defined(KYV_SERVICES_CA_FILE)
#error "the service settings come from the build"
#endif

namespace kyv::launcher {

const ServiceSettings& ServiceSettings::built() {
  static const ServiceSettings settings{
      QStringLiteral(KYV_UPDATE_HOST),
      QUrl(QStringLiteral(KYV_UPDATE_ENDPOINT), QUrl::StrictMode),
      QUrl(QStringLiteral(KYV_USAGE_UPLOAD_URL), QUrl::StrictMode),
      std::filesystem::path(KYV_SERVICES_CA_FILE),
  };
  return settings;
}

}  // namespace kyv::launcher
