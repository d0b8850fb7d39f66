#pragma once

#include <string>

#include "kyv/test_support/temp_folder.hpp"

namespace kyv::bridge::testing {

// The test-support library's private folder, naming its files as the bridge's functions take them.
class TempDir : public kyv::test::TempFolder {
 public:
  TempDir() : TempFolder("kyv-bridge") {}
  std::string file(const std::string& name) const { return (path() / name).string(); }
};

}  // namespace kyv::bridge::testing
