#pragma once

// Where a VR session stands, as the Play tab shows it: a failure carries the one sentence the user
// reads, and stays until the next start.

#include <QString>

namespace kyv::launcher {

class VRSessionState {
 public:
  enum class Kind { failed, idle, starting, running, stopping };

  static VRSessionState failed(QString sentence) { return VRSessionState(Kind::failed, std::move(sentence)); }
  static VRSessionState idle() { return VRSessionState(Kind::idle); }
  static VRSessionState starting() { return VRSessionState(Kind::starting); }
  static VRSessionState running() { return VRSessionState(Kind::running); }
  static VRSessionState stopping() { return VRSessionState(Kind::stopping); }

  VRSessionState() = default;  // idle

  Kind kind() const { return kind_; }
  bool is(Kind kind) const { return kind_ == kind; }
  // The failure's sentence; empty in every other state.
  const QString& sentence() const { return sentence_; }

  // Same case and, for a failure, the same sentence.
  friend bool operator==(const VRSessionState&, const VRSessionState&) = default;

 private:
  explicit VRSessionState(Kind kind, QString sentence = {}) : kind_(kind), sentence_(std::move(sentence)) {}

  Kind kind_ = Kind::idle;
  QString sentence_;
};

}  // namespace kyv::launcher
