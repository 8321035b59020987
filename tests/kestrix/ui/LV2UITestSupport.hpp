#pragma once
// A host of the plug-in and its screens in this process, as a host drives them: the instance made
// through the plug-in's descriptor (its glue thread owning the main queue), the UI through the UI
// descriptor with instance-access, urid:map, ui:idleInterface and ui:resize, on this thread (the
// host's UI thread), its idle interface called while the test waits. write_function calls and
// the sizes the UI asks for are recorded.

#include <gtest/gtest.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/UI/Controls/MIDIKnob.hpp"
#include "Kestrix/UI/ViewControllers/ControlPanel.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "KestrixAU/AudioUnit/Drelmont_AudioUnit.hpp"
#include "KestrixAU/LV2/KestrixPlugin.hpp"
#include "KestrixAU/LV2/UI/KestrixLV2UI.hpp"
#include "Platform/AudioUnit/LV2Plugin.hpp"
#include "Platform/AudioUnit/LV2Turtle.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/platform/lv2/LV2GlueTestSupport.hpp"
#include "tests/platform/lv2/LV2TestSupport.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TempFolders.hpp"

namespace kxtest::lv2ui {

/// One write_function call.
struct PortWrite {
    std::uint32_t port = 0;
    std::uint32_t size = 0;
    std::uint32_t format = 0;
    float value = 0;
};

class UIHost {
public:
    UIHost() : plugin_(kestrixLV2Descriptor(0)), ui_(kestrixLV2UIDescriptor(0)), host_(plugin_) {
        platform::LV2Glue::setOwnsMainQueue(true);
        instance_ = host_.instantiate(48000, "/bundles/kestrix.lv2/");
        if (instance_ == nullptr) return;
        const auto parameters = kestrix_plugin::unitOfInstance(instance_)->parameterTree()->allParameters();
        controls_.assign(parameters.size(), 0.0f);
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            identifiers_.push_back(parameters[i]->identifier());
            controls_[i] = parameters[i]->value();
            plugin_->connect_port(instance_, platform::LV2Port::FirstParameter + std::uint32_t(i), &controls_[i]);
        }
    }
    ~UIHost() {
        closeUI();
        cleanupInstance();
        platform::MainLoop::install();
    }
    UIHost(const UIHost&) = delete;
    UIHost& operator=(const UIHost&) = delete;

    LV2_Handle instance() const { return instance_; }
    std::shared_ptr<Drelmont_AudioUnit> unit() const { return kestrix_plugin::unitOfInstance(instance_); }
    const LV2UI_Descriptor& descriptor() const { return *ui_; }

    /// The UI's features: instance-access (unless `access` is false), urid:map, idle, resize.
    std::vector<const LV2_Feature*> features(bool access = true) {
        accessFeature_ = {LV2_INSTANCE_ACCESS_URI, instance_};
        mapFeature_ = {LV2_URID__map, &host_.map().map()};
        idleFeature_ = {LV2_UI__idleInterface, nullptr};
        resize_ = {this, &UIHost::hostResize};
        resizeFeature_ = {LV2_UI__resize, &resize_};
        std::vector<const LV2_Feature*> list{&mapFeature_, &idleFeature_, &resizeFeature_};
        if (access) list.push_back(&accessFeature_);
        list.push_back(nullptr);
        return list;
    }

    /// Opens the UI (null when refused).
    LV2UI_Handle openUI(bool access = true) {
        const auto list = features(access);
        LV2UI_Widget widget = nullptr;
        handle_ = ui_->instantiate(ui_, kestrix_plugin::pluginURI, "/bundles/kestrix.lv2/", &UIHost::write, this, &widget,
                                   list.data());
        return handle_;
    }
    /// Opens the UI and shows it (ui:showInterface), as a host without a parent window does: the
    /// screens appear and follow the instrument from then on.
    LV2UI_Handle openShownUI() {
        if (openUI() == nullptr) return nullptr;
        const auto* show = static_cast<const LV2UI_Show_Interface*>(ui_->extension_data(LV2_UI__showInterface));
        EXPECT_EQ(show->show(handle_), 0);
        return handle_;
    }
    void closeUI() {
        if (handle_ != nullptr) ui_->cleanup(handle_);
        handle_ = nullptr;
    }
    void cleanupInstance() {
        if (instance_ != nullptr && active_) plugin_->deactivate(instance_);
        if (instance_ != nullptr) plugin_->cleanup(instance_);
        instance_ = nullptr;
        active_ = false;
    }

    /// Sets a control port before the instance renders.
    void setControl(BaseParameter parameter, float value) {
        controls_[port(parameter) - platform::LV2Port::FirstParameter] = value;
    }
    /// Connects the outputs, the atom input and the free-wheeling port and activates the
    /// instance, as a host does before it renders.
    void activate() {
        plugin_->connect_port(instance_, platform::LV2Port::LeftOutput, left_.data());
        plugin_->connect_port(instance_, platform::LV2Port::RightOutput, right_.data());
        plugin_->connect_port(instance_, platform::LV2Port::Events, noEvents_.sequence());
        plugin_->connect_port(instance_, platform::LV2Port::FreeWheeling, &freeWheeling_);
        plugin_->activate(instance_);
        active_ = true;
    }
    /// One block of kBlock frames with `events` (null: none) on the atom input, as the host's
    /// render thread; the block's RMS of left + right.
    double run(kxtest::lv2::SequenceBuilder* events = nullptr) {
        plugin_->connect_port(instance_, platform::LV2Port::Events,
                              events != nullptr ? events->sequence() : noEvents_.sequence());
        {
            const kxtest::RenderThread rendering;
            plugin_->run(instance_, kBlock);
        }
        double sum = 0;
        for (std::uint32_t i = 0; i < kBlock; ++i) sum += double(left_[i] + right_[i]) * (left_[i] + right_[i]);
        return std::sqrt(sum / kBlock);
    }
    kxtest::lv2::UridMap& map() { return host_.map(); }
    static constexpr std::uint32_t kBlock = 256;
    LV2UI_Handle handle() const { return handle_; }
    ParentController* root() const { return kestrix_lv2_ui::rootScreen(handle_); }

    int idle() {
        const auto* idle = static_cast<const LV2UI_Idle_Interface*>(ui_->extension_data(LV2_UI__idleInterface));
        return idle->idle(handle_);
    }
    /// Calls idle and waits for Qt's events (the UI queue's posts among them) until `done` holds,
    /// at most `seconds`.
    bool pumpUntil(const std::function<bool()>& done, int seconds = 30) {
        const QDeadlineTimer deadline(seconds * 1000);
        QTimer bound;  // wakes the last wait at the deadline
        bound.setSingleShot(true);
        bound.start(seconds * 1000);
        for (;;) {
            idle();
            if (done()) return true;
            if (deadline.hasExpired()) return false;
            QAbstractEventDispatcher::instance()->processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    /// Waits until the glue's thread has run what was queued on the main queue so far.
    static void flushMainQueue() {
        platform::DispatchQueue::main()->sync([] {});
    }

    /// The port of a parameter, by its key.
    std::uint32_t port(BaseParameter parameter) const {
        const std::string identifier = std::string(InstrumentParameter::identifierPrefix) + std::string(parameter.key());
        for (std::size_t i = 0; i < identifiers_.size(); ++i)
            if (identifiers_[i] == identifier) return platform::LV2Port::FirstParameter + std::uint32_t(i);
        ADD_FAILURE() << "no port for " << identifier;
        return 0;
    }
    /// The unit's tree parameter behind a parameter's control port.
    std::shared_ptr<platform::Parameter> parameter(BaseParameter parameter) const {
        return unit()->parameterTree()->allParameters()[port(parameter) - platform::LV2Port::FirstParameter];
    }
    void portEvent(std::uint32_t port, float value) {
        if (port >= platform::LV2Port::FirstParameter) controls_[port - platform::LV2Port::FirstParameter] = value;
        ui_->port_event(handle_, port, sizeof value, 0, &value);
    }

    std::vector<PortWrite> writes() const {
        const std::lock_guard lock(mutex_);
        return writes_;
    }
    std::vector<std::pair<int, int>> askedSizes() const { return sizes_; }

    /// The first knob of the root screen's panels bound to `parameter`.
    MIDIKnob* knob(BaseParameter parameter) const {
        ParentController* r = root();
        if (r == nullptr) return nullptr;
        for (ChildView view : r->panelCreationOrder()) {
            ControlPanel* panel = r->panel(view);
            if (panel == nullptr) continue;
            for (ParameterController* control : panel->controls()) {
                const auto bound = control != nullptr ? control->parameter() : nullptr;
                if (bound && bound->baseParameter() == parameter)
                    if (auto* found = dynamic_cast<MIDIKnob*>(control)) return found;
            }
        }
        return nullptr;
    }

private:
    static void write(LV2UI_Controller controller, std::uint32_t port, std::uint32_t size, std::uint32_t format,
                      const void* buffer) {
        auto& self = *static_cast<UIHost*>(const_cast<void*>(controller));
        PortWrite entry{port, size, format, 0};
        if (size == sizeof(float) && format == 0) entry.value = *static_cast<const float*>(buffer);
        const std::lock_guard lock(self.mutex_);
        self.writes_.push_back(entry);
    }
    static int hostResize(LV2UI_Feature_Handle handle, int width, int height) {
        static_cast<UIHost*>(handle)->sizes_.emplace_back(width, height);
        return 0;
    }

    kxtest::ScopedEnvironment nullDevice_{"KX_AUDIO_DEVICE", "null"};
    kxtest::ScopedFolders folders_;
    const LV2_Descriptor* plugin_;
    const LV2UI_Descriptor* ui_;
    kxtest::lv2::GlueHost host_;
    LV2_Handle instance_ = nullptr;
    bool active_ = false;
    std::vector<float> left_ = std::vector<float>(kBlock);
    std::vector<float> right_ = std::vector<float>(kBlock);
    float freeWheeling_ = 0;
    kxtest::lv2::SequenceBuilder noEvents_{host_.map()};
    LV2UI_Handle handle_ = nullptr;
    std::vector<std::string> identifiers_;
    std::vector<float> controls_;
    LV2_Feature accessFeature_{};
    LV2_Feature mapFeature_{};
    LV2_Feature idleFeature_{};
    LV2_Feature resizeFeature_{};
    LV2UI_Resize resize_{};
    mutable std::mutex mutex_;
    std::vector<PortWrite> writes_;
    std::vector<std::pair<int, int>> sizes_;
};

} // namespace kxtest::lv2ui
