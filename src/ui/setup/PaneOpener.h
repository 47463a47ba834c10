#pragma once

#include <QString>

// Opens one of the system's privacy panes, named by its anchor. Reports nothing, never blocks.
class PaneOpener {
public:
    virtual ~PaneOpener() = default;
    virtual void openPrivacyPane(const QString &anchor) = 0;
};
