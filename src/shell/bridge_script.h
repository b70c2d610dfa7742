#pragma once

#include <QString>

#include <string_view>

// The document-start script of every page: Qt's web channel client, then our bridge_page.js run with
// the window's settings, which gives the page `window.__vorn`: the window's label, and the window's
// theme ("dark", "light", or empty when the shell tells none) as it is when the document starts.
QString bridge_script(QString const& label, QString const& theme = {});

// The text of bridge_page.js, embedded at build time.
std::string_view bridge_page_source();
