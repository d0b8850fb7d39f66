#pragma once

// Which kind of headset client app the wired connection looks for; stored in the session file as
// "Store", "Github" or {"Custom": "<package name>"}.

#include <string>

#include "orvo/record/declare.hpp"

namespace orvo {

#define ORVO_VARIANTS_ClientFlavor(X) \
  X(Store, void)                      \
  X(Github, void)                     \
  X(Custom, std::string)
ORVO_CHOICE(ClientFlavor, ORVO_VARIANTS_ClientFlavor)

}  // namespace orvo
