#pragma once

// Which kind of headset client app the wired connection looks for; stored in the session file.

#include <string>
#include <variant>

namespace orvo {

struct ClientFlavor {
  struct Store {
    friend bool operator==(const Store&, const Store&) = default;
  };
  struct Github {
    friend bool operator==(const Github&, const Github&) = default;
  };
  struct Custom {
    std::string name;  // the client's package name
    friend bool operator==(const Custom&, const Custom&) = default;
  };

  std::variant<Store, Github, Custom> value;

  friend bool operator==(const ClientFlavor&, const ClientFlavor&) = default;
};

}  // namespace orvo
