#pragma once

// The one entry point of the web-page module, looked up by name when the module is opened, so that
// the program itself never links the web engine.
class QUrl;
class QWidget;

// A view that has started loading url, with no parent; the caller owns it. A main-frame load that
// makes no progress for idleTimeoutMs is stopped.
using WebPageFactory = QWidget *(*)(const QUrl &url, int idleTimeoutMs);

inline constexpr char webPageFactorySymbol[] = "murmexCreateWebPageView";
