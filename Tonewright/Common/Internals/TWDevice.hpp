#pragma once
// One audio input or output as the shared audio session reports it: a port and, for inputs,
// optionally one of the port's data sources (named after the port's UID and a blank).

#include <optional>
#include <string>

namespace platform {
struct SessionPort;
}

class TWDevice {
public:
    TWDevice() = delete;
    /// deviceID is the identifier, followed by a blank and the data source when one is given.
    TWDevice(std::string name, const std::string& deviceID, const std::string& dataSource);
    /// The port's name; its UID followed by its selected data source, when it has one.
    explicit TWDevice(const platform::SessionPort& port);
    virtual ~TWDevice() = default;

    virtual std::string name() const { return name_; }
    virtual void setName(std::string name) { name_ = std::move(name); }
    virtual std::optional<int> nInputChannels() const { return nInputChannels_; }
    virtual void setNInputChannels(std::optional<int> count) { nInputChannels_ = count; }
    virtual std::optional<int> nOutputChannels() const { return nOutputChannels_; }
    virtual void setNOutputChannels(std::optional<int> count) { nOutputChannels_ = count; }
    virtual std::string deviceID() const { return deviceID_; }

    /// "<Device: name (deviceID)>".
    std::string description() const;
    /// Same name and identifier; channel counts are not compared.
    bool isEqual(const TWDevice& other) const;
    friend bool operator==(const TWDevice& a, const TWDevice& b) { return a.isEqual(b); }

    /// The first available input of the session with this device's name.
    std::optional<platform::SessionPort> matchingInputPort() const;
    /// The first data source of that port whose name occurs in deviceID.
    std::optional<std::string> matchingDataSource() const;

private:
    std::string name_;
    std::optional<int> nInputChannels_;
    std::optional<int> nOutputChannels_;
    std::string deviceID_;
};
