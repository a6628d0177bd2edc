// A calendar collection as the server describes it: what the puts go into and the proxies find.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace halvory::caldav {

struct Calendar {
  std::string url;   // the collection, ending in "/"
  std::string name;  // its displayname, else the last part of its path
  // The components it takes; empty when the server does not say, which means all of them.
  std::vector<std::string> components;
  bool writable = true;

  [[nodiscard]] bool Takes(std::string_view component) const {
    return components.empty() ||
           std::find(components.begin(), components.end(), component) != components.end();
  }
};

}  // namespace halvory::caldav
