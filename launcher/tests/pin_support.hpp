#pragma once

// Pins a test's own file: published pins cannot be computed here, so a test pins the stand-in it
// serves or puts into "Downloads".

#include <QCryptographicHash>
#include <QFile>

#include <filesystem>
#include <optional>

#include "core/download/pinned_artifact.hpp"

namespace kyv::launcher::testing {

// The file's size and SHA-256 as the pin of `pin` for as long as the object lives (the published
// address, or `url`).
class FilePin {
 public:
  FilePin(Pin pin, const std::filesystem::path& file, std::optional<QUrl> url = std::nullopt) {
    QFile content(QString::fromStdString(file.string()));
    QCryptographicHash digest(QCryptographicHash::Sha256);
    if (content.open(QIODevice::ReadOnly)) digest.addData(&content);
    override_.emplace(pin, static_cast<std::int64_t>(std::filesystem::file_size(file)),
                      digest.result().toHex().toStdString(), std::move(url));
  }

 private:
  std::optional<PinOverride> override_;
};

}  // namespace kyv::launcher::testing
