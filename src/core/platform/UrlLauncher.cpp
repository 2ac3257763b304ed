/*
 * Maps each WebPage to an address built from the settings and hands it to the launcher; url() is
 * static, so an address can be had without opening it.
 */
#include "UrlLauncher.h"

#include "utils/BackendProtocol.h"

namespace velmora {

QUrl WebPages::url(const AppSettings &settings, WebPage page) {
    switch (page) {
    case WebPage::Home:
        return QUrl(websiteHome(settings));
    case WebPage::Help:
        return QUrl(websiteHelp(settings));
    case WebPage::Terms:
        return QUrl(websiteTerms(settings));
    case WebPage::Privacy:
        return QUrl(websitePrivacy(settings));
    }
    // Reached only by a value outside the enum, which gets the home page.
    return QUrl(websiteHome(settings));
}

void WebPages::open(WebPage page) const {
    m_launcher.openUrl(url(m_settings, page));
}

} // namespace velmora
