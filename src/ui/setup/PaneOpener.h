#pragma once

#include <QString>

// Opens one of the system's privacy panes, named by its anchor. Reports nothing, never blocks.
class PaneOpener {
public:
    virtual ~PaneOpener() = default;
    virtual void openPrivacyPane(const QString &anchor) = 0;
    // Whether this system has a place to open for anchor, so that a button for it is worth showing.
    virtual bool canOpenPrivacyPane(const QString &anchor) const
    {
        Q_UNUSED(anchor);
        return true;
    }
};
