#pragma once
// The main bundle's information as the app and the plug-in install it when they start, over an
// empty dictionary; the earlier dictionary is put back when it goes.

#include "Kestrix/Presets/AppInfo.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/UserInfo.hpp"

namespace kxtest {

class StartedAppInfo {
public:
    StartedAppInfo() : saved_(platform::Bundle::main().infoDictionary()) {
        platform::Bundle::main().setInfoDictionary({});
        kestrix::installAppInfo();
    }
    ~StartedAppInfo() { platform::Bundle::main().setInfoDictionary(saved_); }
    StartedAppInfo(const StartedAppInfo&) = delete;
    StartedAppInfo& operator=(const StartedAppInfo&) = delete;

private:
    platform::UserInfo saved_;
};

} // namespace kxtest
