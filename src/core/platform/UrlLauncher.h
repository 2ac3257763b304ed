#pragma once

#include "settings/AppSettings.h"

#include <QUrl>

namespace velmora {

// Opens a web page in the system's browser. Not waited for; a failure to open is ignored.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    virtual void openUrl(const QUrl &url) = 0;
};

// The service's web pages: the website base URL itself or one fixed path on it. Screens open pages
// only through this, so nothing from a backend answer or the store ever reaches the browser.
enum class WebPage { Home, Help, Terms, Privacy };

class WebPages {
public:
    WebPages(AppSettings settings, UrlLauncher &launcher)
        : m_settings(std::move(settings)), m_launcher(launcher) {}
    static QUrl url(const AppSettings &settings, WebPage page);
    void open(WebPage page) const;

private:
    AppSettings m_settings;
    UrlLauncher &m_launcher;
};

} // namespace velmora
