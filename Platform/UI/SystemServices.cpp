#include "Platform/UI/SystemServices.hpp"

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"

namespace platform {

namespace {

const Log& uiLog() {
    static const Log log(TW_DOMAIN_PREFIX, "UI");
    return log;
}

} // namespace

bool QtUrlOpener::open(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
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
    // One file: save it where the user says; several: into a folder the user picks.
    if (paths.size() == 1) {
        const QString source = QString::fromStdString(paths.front());
        const QString target = QFileDialog::getSaveFileName(parent, QObject::tr("Save a copy"),
                                                           QString::fromStdString((Paths::documents() / QFileInfo(source).fileName().toStdString()).string()));
        const bool done = !target.isEmpty() && (QFile::exists(target) ? QFile::remove(target) : true) && QFile::copy(source, target);
        if (completion) completion(done);
        return;
    }
    const QString folder = QFileDialog::getExistingDirectory(parent, QObject::tr("Save copies into"));
    bool done = !folder.isEmpty();
    for (const std::string& path : paths) {
        if (!done) break;
        const QString source = QString::fromStdString(path);
        done = QFile::copy(source, folder + "/" + QFileInfo(source).fileName());
    }
    if (completion) completion(done);
}

void QtDocumentPicker::pick(const std::string& filter, bool multiple, QWidget* parent,
                            std::function<void(const std::vector<std::string>&)> completion) {
    QStringList chosen;
    if (multiple) {
        chosen = QFileDialog::getOpenFileNames(parent, QString(), QString(), QString::fromStdString(filter));
    } else {
        const QString one = QFileDialog::getOpenFileName(parent, QString(), QString(), QString::fromStdString(filter));
        if (!one.isEmpty()) chosen << one;
    }
    std::vector<std::string> paths;
    for (const QString& path : chosen) paths.push_back(path.toStdString());
    if (completion) completion(paths);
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

bool QtMailComposer::compose(const MailMessage& message) { return UrlOpeners::current().open(mailtoUrl(message)); }

void QtReviewRequester::requestReview() { uiLog().write(LogType::Info, "Review requested"); }

} // namespace platform
