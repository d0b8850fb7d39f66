#include "core/installation/installation_record.hpp"

#include "core/base/files.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/writer.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

namespace {

// The record is a few hundred bytes; anything this large is not one.
constexpr std::size_t kRecordReadLimit = 1u << 20;

// The launcher's own failure sentences hold a command's label and 4096 characters of its log at
// most; a longer text was not written by it, and shown whole it would hold up the window.
constexpr qsizetype kFailureLimit = 8192;

QString boundedFailure(QString text) {
  if (text.size() <= kFailureLimit) return text;
  // Never half of a character that takes two UTF-16 units.
  const qsizetype kept = text.at(kFailureLimit - 1).isHighSurrogate() ? kFailureLimit - 1 : kFailureLimit;
  text.truncate(kept);
  return text + QChar(0x2026);
}

LauncherError damaged(const fs::path& file, const QString& detail) {
  return LauncherError::content(QStringLiteral("The setup record %1 is damaged: %2.")
                                    .arg(QString::fromStdString(file.string()), detail));
}

}  // namespace

Result<InstallationRecord> InstallationRecord::load(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return InstallationRecord{};
  // Judged as every file the launcher keeps: a link (or a second name) to another installation's
  // record would show its steps as done here.
  const auto text = readOwnFile(file, kRecordReadLimit);
  if (!text) return fail(text.error());
  const auto parsed = orvo::json::parse(*text);
  if (!parsed) {
    return fail(LauncherError::content(
        QStringLiteral("The setup record %1 is not valid JSON: %2.")
            .arg(QString::fromStdString(file.string()), QString::fromStdString(parsed.error().text()))));
  }
  if (!parsed->is_object()) return fail(damaged(file, QStringLiteral("it is not a JSON object")));

  InstallationRecord record;
  const auto schema = parsed->find("schema");
  if (schema == parsed->end()) return fail(damaged(file, QStringLiteral("\"schema\" is missing")));
  if (schema->is_number_unsigned()) {
    // Above the signed range it is still not 1.
    if (schema->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
      return fail(InstallationError::message(QStringLiteral("This setup record requires a newer launcher.")));
    record.schema = static_cast<std::int64_t>(schema->get<std::uint64_t>());
  } else if (schema->is_number_integer()) {
    record.schema = schema->get<std::int64_t>();
  } else {
    return fail(damaged(file, QStringLiteral("\"schema\" is not an integer")));
  }
  // Before the rest: a newer record may name steps this launcher does not know.
  if (record.schema != 1)
    return fail(InstallationError::message(QStringLiteral("This setup record requires a newer launcher.")));

  const auto completed = parsed->find("completed");
  if (completed == parsed->end()) return fail(damaged(file, QStringLiteral("\"completed\" is missing")));
  if (!completed->is_array()) return fail(damaged(file, QStringLiteral("\"completed\" is not an array")));
  for (const auto& entry : *completed) {
    if (!entry.is_string())
      return fail(damaged(file, QStringLiteral("\"completed\" holds a value that is not a text")));
    const auto& name = entry.get_ref<const std::string&>();
    const auto step = installationStepFromRawValue(name);
    if (!step) {
      // The unknown name, shortened, so that a hostile file cannot fill the message.
      return fail(damaged(
          file, QStringLiteral("\"completed\" holds the unknown step \"%1\"")
                    .arg(QString::fromUtf8(name.data(), qsizetype(std::min<std::size_t>(name.size(), 64))))));
    }
    record.completed.insert(*step);
  }

  const auto failure = parsed->find("failure");
  if (failure != parsed->end() && !failure->is_null()) {
    if (!failure->is_string()) return fail(damaged(file, QStringLiteral("\"failure\" is not a text")));
    record.failure = boundedFailure(QString::fromStdString(failure->get_ref<const std::string&>()));
  }
  const auto failureStep = parsed->find("failureStep");
  if (record.failure && failureStep != parsed->end() && !failureStep->is_null()) {
    const auto step = failureStep->is_string()
                          ? installationStepFromRawValue(failureStep->get_ref<const std::string&>())
                          : std::nullopt;
    if (!step) return fail(damaged(file, QStringLiteral("\"failureStep\" is not a step")));
    record.failureStep = step;
  }

  return record;
}

std::string InstallationRecord::encoded() const {
  orvo::json::TextWriter writer(orvo::json::TextWriter::Layout::Compact);
  writer.begin_object();
  writer.key("schema");
  writer.i64(schema);
  writer.key("completed");
  writer.begin_array();
  for (const InstallationStep step : completed) writer.string(rawValue(step));
  writer.end_array();
  if (failure) {
    writer.key("failure");
    writer.string(failure->toStdString());
    if (failureStep) {
      writer.key("failureStep");
      writer.string(rawValue(*failureStep));
    }
  }
  writer.end_object();
  return std::move(writer).text();
}

Result<void> InstallationRecord::save(const fs::path& file) const {
  if (auto made = createFolders(file.parent_path()); !made) return made;
  return writeAtomically(file, encoded(), kPrivateFile);
}

}  // namespace kyv::launcher
