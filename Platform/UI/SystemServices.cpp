/*
 * Opens links, copies shared files, picks documents and starts mails through Qt. Mail and
 * openUrlOrTell both go through the current UrlOpener, so an installed replacement receives their
 * links too. The file dialogs do not block: share and pick return once the dialog is shown, and
 * the answer arrives later from its finished signal. An empty share is the exception, answered
 * before share returns.
 */
#include "Platform/UI/SystemServices.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QUrl>
#include <QUrlQuery>

#include <filesystem>
#include <system_error>

#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/UI/AlertPresenter.hpp"

namespace platform {

namespace {

const Log& uiLog() {
    static const Log log(TW_DOMAIN_PREFIX, "UI");
    return log;
}

/// The window on screen that shows `widget`. A widget embedded in a graphics scene (the app's
/// scaled window) has its own top level inside the scene: its window is the view's. Null when
/// the scene is shown by no view.
QWidget* hostWindow(QWidget* widget) {
    QWidget* window = widget != nullptr ? widget->window() : nullptr;
    // Each round climbs from an embedded window to the window of the first view showing its scene,
    // which may be embedded in turn. For a widget in a scaled window, the first round finds the
    // proxy and moves to the view's window, and the second finds no proxy and returns that window.
    // The limit of 8 rounds ends the climb even if the nesting never does.
    for (int depth = 0; window != nullptr && depth < 8; ++depth) {
        const QGraphicsProxyWidget* proxy = window->graphicsProxyWidget();
        if (proxy == nullptr) return window;
        const QGraphicsScene* scene = proxy->scene();
        if (scene == nullptr || scene->views().isEmpty()) return nullptr;
        window = scene->views().constFirst()->window();
    }
    return window;
}

/// Copies `source` to `target`, replacing a file there; the file itself chosen as its own copy is
/// left as it is.
bool copyFile(const std::filesystem::path& source, const std::filesystem::path& target) {
    std::error_code error;
    // Compares the files themselves, not the spelling of the paths, so a link to the source counts
    // as the same file. copy_file would report an error for that case.
    if (std::filesystem::equivalent(source, target, error)) return true;
    // A target that does not exist yet makes the comparison report an error. That is the ordinary
    // case of a new file, not a failed copy.
    error.clear();
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, error);
    if (error) uiLog().write(LogType::Error, "Cannot save a copy at " + target.string() + ": " + error.message());
    return !error;
}

} // namespace

bool QtUrlOpener::open(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    // Text such as "example.com" parses as a relative path and is valid, but has no scheme to
    // choose a handler by, so it is refused along with malformed links.
    if (!parsed.isValid() || parsed.scheme().isEmpty()) {
        uiLog().write(LogType::Error, "Cannot open link: " + url);
        return false;
    }
    return QDesktopServices::openUrl(parsed);
}

void QtShareService::share(const std::vector<std::string>& paths, QWidget* parent, std::function<void(bool)> completion) {
    if (paths.empty()) {
        if (completion) completion(false);
        return;
    }
    // One file: save it where the user says; several: into a folder the user picks. The dialog
    // is a window of its own over the app's window and does not hold the app: the answer comes
    // through `completion`.
    auto* dialog = new QFileDialog(hostWindow(parent));
    dialog->setObjectName(kDialogName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    if (paths.size() == 1) {
        const QString source = QString::fromStdString(paths.front());
        dialog->setWindowTitle(QObject::tr("Save a copy"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setDirectory(QString::fromStdString(Paths::documents().string()));
        // Proposes the source's own file name, without its folder, inside the documents folder set
        // above.
        dialog->selectFile(QFileInfo(source).fileName());
    } else {
        dialog->setWindowTitle(QObject::tr("Save copies into"));
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    }
    // The paths are copied into the handler because it runs after share has returned, when the
    // caller's vector may be gone. The signal comes for a cancelled dialog as well, so the
    // completion is answered either way.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, paths, completion = std::move(completion)](int result) {
        const QStringList chosen = dialog->selectedFiles();
        bool done = result == QDialog::Accepted && !chosen.isEmpty();
        if (done && paths.size() == 1) {
            done = copyFile(std::filesystem::path(paths.front()), std::filesystem::path(chosen.front().toStdString()));
        } else if (done) {
            const std::filesystem::path folder(chosen.front().toStdString());
            for (const std::string& path : paths) {
                const std::filesystem::path source(path);
                // Stops at the first failure and reports false, but copies already made stay: if
                // the second of three files fails, the first remains in the folder and the third
                // is not tried.
                if (!(done = copyFile(source, folder / source.filename()))) break;
            }
        }
        if (completion) completion(done);
    });
    dialog->show();
}

void QtDocumentPicker::pick(const std::string& filter, bool multiple, QWidget* parent,
                            std::function<void(const std::vector<std::string>&)> completion) {
    auto* dialog = new QFileDialog(hostWindow(parent));
    dialog->setObjectName(kDialogName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!filter.empty()) dialog->setNameFilter(QString::fromStdString(filter));
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, completion = std::move(completion)](int result) {
        std::vector<std::string> paths;
        // A cancelled dialog leaves the list empty, whatever was selected in it, and the
        // completion still runs.
        if (result == QDialog::Accepted)
            for (const QString& path : dialog->selectedFiles()) paths.push_back(path.toStdString());
        if (completion) completion(paths);
    });
    dialog->show();
}

std::string QtMailComposer::mailtoUrl(const MailMessage& message) {
    QUrl url;
    url.setScheme("mailto");
    QStringList recipients;
    for (const std::string& recipient : message.recipients) recipients << QString::fromStdString(recipient);
    url.setPath(recipients.join(','));
    QUrlQuery query;
    if (!message.subject.empty()) query.addQueryItem("subject", QString::fromStdString(message.subject));
    if (!message.body.empty()) query.addQueryItem("body", QString::fromStdString(message.body));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded).toStdString();
}

bool openUrlOrTell(const std::string& url, QWidget* over) {
    if (UrlOpeners::current().open(url)) return true;
    // QtUrlOpener logs malformed links itself but not a refusal by the desktop, so the failure is
    // recorded here for both.
    uiLog().write(LogType::Error, "No program opened the link: " + url);
    Alert alert;
    alert.title = "Could Not Open the Link";
    alert.message = "Nothing on this computer opened the address (is a web browser installed?):\n" + url;
    alert.actions.push_back({"OK", AlertActionStyle::Cancel, {}});
    Alerts::current().present(std::move(alert), over);
    return false;
}

// True means that the opener took the link, not that a mail was sent.
bool QtMailComposer::compose(const MailMessage& message) { return UrlOpeners::current().open(mailtoUrl(message)); }

void QtReviewRequester::requestReview() { uiLog().write(LogType::Info, "Review requested"); }

} // namespace platform
