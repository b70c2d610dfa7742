#pragma once

#include <QString>

#include <string_view>

// The document-start script of every page: Qt's web channel client, then our bridge_page.js run with
// the window's settings, which gives the page `window.__vorn`.
QString bridge_script(QString const& label);

// The text of bridge_page.js, embedded at build time.
std::string_view bridge_page_source();
