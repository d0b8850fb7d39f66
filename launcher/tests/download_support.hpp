#pragma once

// Downloads from the HTTPS test server in the launcher's tests: a policy that trusts it, digests,
// and pins of fixtures it serves.

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/download/artifact_downloader.hpp"
#include "test_support.hpp"

namespace kyv::launcher::testing {

inline std::string sha256(std::string_view bytes) {
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// "localhost" allowed, the server's certificate trusted.
inline DownloadPolicy trustingPolicy(const HttpsTestServer& server,
                                     std::chrono::milliseconds inactivity = std::chrono::seconds(30)) {
  DownloadPolicy policy;
  policy.allowedHosts = {QStringLiteral("localhost")};
  QFile file(QString::fromStdString(server.certificate().string()));
  if (file.open(QIODevice::ReadOnly))
    policy.trustedCertificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
  policy.inactivityTimeout = inactivity;
  return policy;
}

// Serves `content` at "/<served name>" and pins the entry to it for as long as the result lives.
inline std::unique_ptr<PinOverride> servePinned(const HttpsTestServer& server, Pin pin,
                                                const std::string& servedName, const std::string& content) {
  writeFile(server.files() / servedName, content);
  return std::make_unique<PinOverride>(pin, static_cast<std::int64_t>(content.size()), sha256(content),
                                       QUrl(QString::fromStdString(HttpsTestServer::url("/" + servedName))));
}

// Pins an entry checked in place (a game or font file) to `content`.
inline std::unique_ptr<PinOverride> pinContent(Pin pin, const std::string& content) {
  return std::make_unique<PinOverride>(pin, static_cast<std::int64_t>(content.size()), sha256(content));
}

// "Z:\path\to\file": the Windows form of a path under Wine.
inline std::string windowsPath(const std::filesystem::path& path) {
  std::string text = "Z:" + path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// The game's updater as setup downloads it: the mingw stand-in zipped and served with its pin, the
// game files it writes from `payload` (the test game as Kyv.exe) pinned as setup checks them, the
// game's OpenComposite served, and the stand-in told where the files are while the result lives.
struct ServedGameUpdater {
  std::filesystem::path payload;
  std::vector<std::unique_ptr<PinOverride>> pins;
  std::unique_ptr<EnvironmentVariable> source;
};

// `scratch`: a folder of the test's own for the payload and the archive.
inline ServedGameUpdater serveGameUpdater(const HttpsTestServer& server,
                                          const std::filesystem::path& windowsBuild,
                                          const std::filesystem::path& scratch) {
  ServedGameUpdater served;
  served.payload = scratch / "Payload";
  std::filesystem::create_directories(served.payload);
  std::filesystem::copy_file(windowsBuild / "kyv_test_game.exe", served.payload / "Kyv.exe");
  writeFile(served.payload / "UnityPlayer.dll", "MZ the engine");
  writeFile(served.payload / "Kyv_Data/Managed/Assembly-CSharp.dll", "MZ the scripts");
  writeFile(served.payload / "Kyv_Data/Plugins/openvr_api.dll", "MZ the game's plugin");
  const std::filesystem::path archive = scratch / "Kyv_Updater.zip";
  runProgram({"python3", "-c",
              "import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    z.write(sys.argv[2], 'Kyv_Updater.exe')\n",
              archive.string(), (windowsBuild / "Kyv_Updater.exe").string()});
  served.pins.push_back(pinContent(Pin::kyvExe, readFile(served.payload / "Kyv.exe")));
  served.pins.push_back(pinContent(Pin::unityPlayer, "MZ the engine"));
  served.pins.push_back(pinContent(Pin::assemblyCSharp, "MZ the scripts"));
  served.pins.push_back(servePinned(server, Pin::openComposite, "openvr_api.dll", "MZ OpenComposite"));
  served.pins.push_back(servePinned(server, Pin::updater, "Kyv_Updater.zip", readFile(archive)));
  served.source =
      std::make_unique<EnvironmentVariable>("KYV_TEST_UPDATER_SOURCE", windowsPath(served.payload));
  return served;
}

}  // namespace kyv::launcher::testing
