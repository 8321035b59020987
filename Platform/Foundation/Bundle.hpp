#pragma once
// The main bundle's information dictionary. The app sets it at start-up from its own
// description (e.g. "UIBackgroundModes": ["audio"]); values are std::any holding
// std::string, double, bool, std::vector<std::string> or nested UserInfo.

#include "Platform/Foundation/UserInfo.hpp"

namespace platform {

class Bundle {
public:
    static Bundle& main();

    UserInfo infoDictionary() const;
    void setInfoDictionary(UserInfo info);

private:
    Bundle() = default;
};

} // namespace platform
