#include "KestrixAU/LV2/UI/KestrixLV2UI.hpp"

#include <link.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "KestrixAU/AudioUnit/Drelmont_AudioUnit.hpp"
#include "KestrixAU/LV2/KestrixPlugin.hpp"
#include "Platform/AudioUnit/LV2Turtle.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/UIQueue.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"

namespace kestrix_lv2_ui {

namespace {

constexpr int kDefaultWidth = ParentController::kDesignWidth;
constexpr int kDefaultHeight = ParentController::kPlugInDesignHeight;
constexpr int kLargestSide = 16384;

const platform::Log& uiLog() {
    static const platform::Log log(TW_DOMAIN_PREFIX, "lv2ui");
    return log;
}

void refuse(const std::string& why) {
    uiLog().write(platform::LogType::Error, std::string(kestrix_plugin::uiURI) + ": " + why + "; the UI is refused");
}

const void* featureData(const LV2_Feature* const* features, const char* uri, bool* present = nullptr) {
    for (const LV2_Feature* const* feature = features; feature != nullptr && *feature != nullptr; ++feature) {
        if ((*feature)->URI != nullptr && std::strcmp((*feature)->URI, uri) == 0) {
            if (present != nullptr) *present = true;
            return (*feature)->data;
        }
    }
    return nullptr;
}

std::vector<std::string> loadedObjects() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name != nullptr && *info->dlpi_name != '\0')
                static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

// The application the screens run in: the one the process has, else one made here (never
// destroyed: hosts close UIs, not the process's Qt). Null, with the reason, when the screens
// cannot run on this thread.
QApplication* application(std::string& why) {
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        auto* widgets = qobject_cast<QApplication*>(existing);
        if (widgets == nullptr) {
            why = "the process's Qt application has no widgets";
            return nullptr;
        }
        if (existing->thread() != QThread::currentThread()) {
            why = "the process's Qt application runs on another thread";
            return nullptr;
        }
        return widgets;
    }
    static int argc = 1;
    static char name[] = "kestrix";
    static char* argv[] = {name, nullptr};
    auto* made = new QApplication(argc, argv);
    QApplication::setFont(QFont(QString::fromStdString(platform::uiFontFamily("AvenirNext-Regular"))));
    return made;
}

// What the tree's observer needs; shared with it, since a render thread may be inside it while
// the UI goes.
struct PortWriter {
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    std::thread::id uiThread;
    std::unordered_map<platform::AUParameterAddress, std::uint32_t> ports;
    std::atomic<bool> open{true};
};

// The window the host embeds (or shows): the root screen fills it.
class UIWindow final : public QWidget {
public:
    UIWindow() { setAttribute(Qt::WA_DeleteOnClose, false); }

    QPointer<ParentController> root;
    bool closed = false;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (root) root->setGeometry(rect());
    }
    void closeEvent(QCloseEvent* event) override {
        closed = true;
        QWidget::closeEvent(event);
    }
};

struct UI {
    std::weak_ptr<Drelmont_AudioUnit> unit;
    std::shared_ptr<platform::ParameterTree> tree;
    std::vector<std::shared_ptr<platform::Parameter>> byPort;  // in port order from FirstParameter
    std::shared_ptr<PortWriter> writer = std::make_shared<PortWriter>();
    platform::ParameterObserverToken token = 0;
    std::unique_ptr<UIWindow> window;
    bool ownQueue = false;
    bool shown = false;
    bool inert = false;
};

// The live UIs: a host's handle is looked up here before it is used.
std::vector<UI*>& liveUIs() {
    static auto* live = new std::vector<UI*>;
    return *live;
}

UI* liveUI(void* handle) {
    auto& live = liveUIs();
    return std::find(live.begin(), live.end(), handle) != live.end() ? static_cast<UI*>(handle) : nullptr;
}

// Gives the root screen and every panel the conductor: both orders of loading the view and
// getting the unit end here.
void handOver(ParentController& root, std::shared_ptr<Conductor> conductor) {
    root.setConductor(std::move(conductor));
    root.setPanelConductors();
}

// The screens let go of a unit that is gone: no conductor, no input.
void makeInert(UI& ui) {
    if (ui.inert) return;
    ui.inert = true;
    ui.writer->open.store(false);
    if (ui.tree && ui.token != 0) ui.tree->removeParameterObserver(ui.token);
    ui.token = 0;
    ui.tree.reset();
    ui.byPort.clear();
    if (ui.window) {
        if (ui.window->root) handOver(*ui.window->root, nullptr);
        ui.window->setEnabled(false);
    }
}

bool unitGone(UI& ui) {
    if (!ui.inert && ui.unit.expired()) makeInert(ui);
    return ui.inert;
}

// The unit while one of the host's calls runs, its engine manager in force on this thread (what
// the screens reach of TWManager is the unit's). Units end on the main queue: should the
// instance be cleaned up meanwhile, the last reference is let go there.
class UnitScope {
public:
    explicit UnitScope(std::shared_ptr<Drelmont_AudioUnit> unit) : unit_(std::move(unit)) {
        if (unit_) manager_.emplace(unit_->managerContext());
    }
    ~UnitScope() {
        manager_.reset();
        if (unit_ && unit_.use_count() == 1) platform::DispatchQueue::main()->async([last = std::move(unit_)] {});
    }
    UnitScope(const UnitScope&) = delete;
    UnitScope& operator=(const UnitScope&) = delete;

    const std::shared_ptr<Drelmont_AudioUnit>& unit() const { return unit_; }

private:
    std::shared_ptr<Drelmont_AudioUnit> unit_;
    std::optional<TWManagerContext::Use> manager_;
};

// Takes the screens down and gives up the UI thread's queue.
void closeScreens(UI& ui) {
    ui.writer->open.store(false);
    if (ui.tree && ui.token != 0) ui.tree->removeParameterObserver(ui.token);
    ui.token = 0;
    const UnitScope scope(ui.unit.lock());
    if (ui.window) {
        if (ui.window->root && ui.shown) {
            ui.window->root->beginDisappearance();
            ui.window->hide();
            ui.window->root->endDisappearance();
        }
        ui.window.reset();  // and the root screen with it
    }
    if (ui.ownQueue) platform::UIQueue::uninstall();
    ui.ownQueue = false;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginURI, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
    if (pluginURI == nullptr || std::strcmp(pluginURI, kestrix_plugin::pluginURI) != 0) {
        refuse("it is asked for another plug-in");
        return nullptr;
    }
    bool hasAccess = false;
    const void* instance = featureData(features, LV2_INSTANCE_ACCESS_URI, &hasAccess);
    if (!hasAccess) {
        refuse("the host gives no instance-access");
        return nullptr;
    }
    if (holdsOtherQtMajor(loadedObjects(), QT_VERSION_MAJOR)) {
        refuse("the process holds another major version of Qt");
        return nullptr;
    }
    const UnitScope scope(kestrix_plugin::unitOfInstance(instance));
    const std::shared_ptr<Drelmont_AudioUnit>& unit = scope.unit();
    if (!unit || !unit->conductor) {
        refuse("instance-access names no live instance of the plug-in");
        return nullptr;
    }
    std::string why;
    if (application(why) == nullptr) {
        refuse(why);
        return nullptr;
    }

    auto ui = std::make_unique<UI>();
    // The screens run here; a thread of the glue owns the main queue.
    if (!platform::MainQueue::isMainThread()) {
        if (!platform::UIQueue::install()) {
            refuse("another thread runs the plug-in's screens");
            return nullptr;
        }
        ui->ownQueue = true;
        platform::UIQueue::setSenderCopy(LocalNotificationCenter::shared().center.get(), [](const void* sender) {
            return sender != nullptr
                       ? std::shared_ptr<const void>(std::make_shared<const std::string>(*static_cast<const std::string*>(sender)))
                       : nullptr;
        });
    }

    ui->unit = unit;
    ui->tree = unit->parameterTree();
    ui->writer->write = write;
    ui->writer->controller = controller;
    ui->writer->uiThread = std::this_thread::get_id();
    if (ui->tree) {
        ui->byPort = ui->tree->allParameters();
        for (std::size_t i = 0; i < ui->byPort.size(); ++i)
            ui->writer->ports.emplace(ui->byPort[i]->address(), platform::LV2Port::FirstParameter + std::uint32_t(i));
        // A value set on the UI thread (a control the player moves) goes to the host's port too;
        // values set elsewhere (the host's ports, its automation) the host knows already.
        ui->token = ui->tree->tokenByAddingParameterObserver(
            [writer = ui->writer](platform::AUParameterAddress address, platform::AUValue value) {
                if (std::this_thread::get_id() != writer->uiThread || !writer->open.load()) return;
                const auto port = writer->ports.find(address);
                if (port == writer->ports.end() || writer->write == nullptr) return;
                const float sent = value;
                writer->write(writer->controller, port->second, sizeof sent, 0, &sent);
            });
    }

    const auto* parent = static_cast<const void*>(featureData(features, LV2_UI__parent));
    try {
        ui->window = std::make_unique<UIWindow>();
        ui->window->setWindowTitle("Kestrix");
        ui->window->resize(kDefaultWidth, kDefaultHeight);
        auto* root = new ParentController(ui->window.get(), ScreenVariant::plugIn);
        ui->window->root = root;
        // The unit exists before the view loads: the root screen gets the conductor first, its
        // panels theirs as they are made and again once the view has loaded.
        handOver(*root, unit->conductor);
        root->setGeometry(ui->window->rect());
        root->loadViewIfNeeded();
        handOver(*root, unit->conductor);
        if (parent != nullptr) {
            QWindow* host = QWindow::fromWinId(static_cast<WId>(reinterpret_cast<std::uintptr_t>(parent)));
            if (host == nullptr) throw std::runtime_error("the host's parent window cannot be used");
            ui->window->winId();
            ui->window->windowHandle()->setParent(host);
            root->beginAppearance();
            ui->window->show();
            root->endAppearance();
            ui->shown = true;
        }
    } catch (const std::exception& error) {
        refuse(std::string("the screens could not be made: ") + error.what());
        closeScreens(*ui);
        return nullptr;
    } catch (...) {
        refuse("the screens could not be made");
        closeScreens(*ui);
        return nullptr;
    }
    if (widget != nullptr) *widget = reinterpret_cast<LV2UI_Widget>(static_cast<std::uintptr_t>(ui->window->winId()));
    if (const auto* resize = static_cast<const LV2UI_Resize*>(featureData(features, LV2_UI__resize));
        resize != nullptr && resize->ui_resize != nullptr) {
        resize->ui_resize(resize->handle, ui->window->width(), ui->window->height());
    }
    liveUIs().push_back(ui.get());
    return ui.release();
}

void cleanup(LV2UI_Handle handle) {
    UI* ui = liveUI(handle);
    if (ui == nullptr) return;
    std::erase(liveUIs(), ui);
    closeScreens(*ui);
    delete ui;
}

void portEvent(LV2UI_Handle handle, std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer) {
    UI* ui = liveUI(handle);
    if (ui == nullptr || unitGone(*ui) || format != 0 || size != sizeof(float) || buffer == nullptr) return;
    if (port < platform::LV2Port::FirstParameter || port - platform::LV2Port::FirstParameter >= ui->byPort.size()) return;
    float value = 0;
    std::memcpy(&value, buffer, sizeof value);
    if (!std::isfinite(value)) return;
    const UnitScope scope(ui->unit.lock());
    if (!scope.unit()) return;
    platform::Parameter& parameter = *ui->byPort[port - platform::LV2Port::FirstParameter];
    value = std::clamp(value, parameter.minValue(), parameter.maxValue());
    // The host's value reaches the instrument and, through its change notice, the knobs; the
    // port is not written back.
    if (value != parameter.value()) parameter.setValue(value, ui->token);
}

int idle(LV2UI_Handle handle) {
    UI* ui = liveUI(handle);
    if (ui == nullptr) return 1;
    unitGone(*ui);
    const UnitScope scope(ui->unit.lock());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    platform::UIQueue::runPending();
    return ui->window && ui->window->closed ? 1 : 0;
}

int show(LV2UI_Handle handle) {
    UI* ui = liveUI(handle);
    if (ui == nullptr || !ui->window) return 1;
    ui->window->closed = false;
    const UnitScope scope(ui->unit.lock());
    if (!ui->shown && ui->window->root) {
        ui->window->root->beginAppearance();
        ui->window->show();
        ui->window->root->endAppearance();
        ui->shown = true;
    }
    ui->window->raise();
    return 0;
}

int hide(LV2UI_Handle handle) {
    UI* ui = liveUI(handle);
    if (ui == nullptr || !ui->window) return 1;
    const UnitScope scope(ui->unit.lock());
    if (ui->shown && ui->window->root) {
        ui->window->root->beginDisappearance();
        ui->window->hide();
        ui->window->root->endDisappearance();
        ui->shown = false;
    }
    return 0;
}

// The host resizes the UI (ui:resize offered by the UI).
int resizeUI(LV2UI_Feature_Handle handle, int width, int height) {
    UI* ui = liveUI(handle);
    if (ui == nullptr || !ui->window || width <= 0 || height <= 0) return 1;
    ui->window->resize(std::min(width, kLargestSide), std::min(height, kLargestSide));
    // A hidden window hears of its size only when shown.
    if (ui->window->root) ui->window->root->setGeometry(ui->window->rect());
    return 0;
}

const LV2UI_Idle_Interface kIdle{&idle};
const LV2UI_Show_Interface kShow{&show, &hide};
const LV2UI_Resize kResize{nullptr, &resizeUI};

const void* extensionData(const char* uri) {
    if (uri == nullptr) return nullptr;
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdle;
    if (std::strcmp(uri, LV2_UI__showInterface) == 0) return &kShow;
    if (std::strcmp(uri, LV2_UI__resize) == 0) return &kResize;
    return nullptr;
}

const LV2UI_Descriptor kDescriptor{kestrix_plugin::uiURI, &instantiate, &cleanup, &portEvent, &extensionData};

} // namespace

bool holdsOtherQtMajor(const std::vector<std::string>& loadedObjects, int ownMajor) {
    // libQt5Core.so.5, libQt6Core.so.6.4.2, and libQtCore.so.4 (the last major without its
    // number in the name).
    const auto digits = [](std::string_view text) {
        std::size_t n = 0;
        while (n < text.size() && n < 4 && text[n] >= '0' && text[n] <= '9') ++n;
        return text.substr(0, n);
    };
    for (const std::string& object : loadedObjects) {
        std::string_view name(object);
        if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
        if (!name.starts_with("libQt")) continue;
        name.remove_prefix(5);
        std::string_view major = digits(name);
        name.remove_prefix(major.size());
        if (!name.starts_with("Core.so")) continue;
        name.remove_prefix(7);
        if (major.empty() && name.starts_with('.')) major = digits(name.substr(1));
        if (!major.empty() && major != std::to_string(ownMajor)) return true;
    }
    return false;
}

ParentController* rootScreen(void* uiHandle) {
    UI* ui = liveUI(uiHandle);
    return ui != nullptr && ui->window ? ui->window->root.data() : nullptr;
}

QWidget* window(void* uiHandle) {
    UI* ui = liveUI(uiHandle);
    return ui != nullptr ? ui->window.get() : nullptr;
}

bool isInert(void* uiHandle) {
    UI* ui = liveUI(uiHandle);
    return ui != nullptr && unitGone(*ui);
}

} // namespace kestrix_lv2_ui

const LV2UI_Descriptor* kestrixLV2UIDescriptor(std::uint32_t index) {
    return index == 0 ? &kestrix_lv2_ui::kDescriptor : nullptr;
}
