#pragma once

#include "ui/kit/Platform.h"
#include "ui/settings/Bindings.h"

#include <QWidget>

#include <optional>

class ConfigStore;
class QLabel;
class QLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class OnboardingView;

namespace kit {
class Card;
class SymbolLabel;
class WrappedLabel;
} // namespace kit

// The whole content of the settings window: a fixed sidebar, and a scrolling column with the header, the
// first-run setup panel and the five section cards. Everything shown comes from the store; the controls write
// the store's draft, "Reload" and "Save changes" call load() and save().
class SettingsView : public QWidget {
    Q_OBJECT
public:
    // What the first drawing of the window holds: all of it, or what a 760-point window shows (header, setup
    // panel, "Dictation"), with the cards below built right after that drawing. Once up, both hold the same.
    enum class Build { AtOnce, BelowTheFoldAfterFirstDrawing };

    // platform chooses the words: those of macOS, or of the Linux desktop.
    SettingsView(ConfigStore &store, std::optional<QString> setupError, QWidget *parent = nullptr,
                 kit::Platform platform = kit::hostPlatform(), Build build = Build::AtOnce);

    bool isComplete() const { return !m_pendingColumn; }

    // The size the window opens at where the screen allows. At a larger text size, as wide as the setup cards
    // need side by side with nothing to scroll sideways, and as tall as the header and the setup panel need at
    // that width; the window never opens smaller than the size it has at the usual text size.
    QSize sizeHint() const override;

    // Narrower than foldWidth(), the sidebar folds away and the column takes the whole width.
    int foldWidth() const;
    bool isSidebarFolded() const;

Q_SIGNALS:
    void completed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // Holds the window's close while a save runs, and closes it once the save has written the file.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void addCardsBelowTheFold(QVBoxLayout *column, int index);
    void completeBuild();

    QWidget *sidebar();
    QWidget *hero();
    QWidget *section(const QString &title, const QString &subtitle, const QList<QWidget *> &content);

    QWidget *picker(const QString &label, const QString &name, QString ConfigDraft::*field,
                    const QList<settings::Option> &options);
    QWidget *toggle(const QString &label, const QString &name, bool ConfigDraft::*field);
    QWidget *slider(const QString &label, const QString &name, double ConfigDraft::*field, double minimum,
                    double maximum);
    QWidget *textField(const QString &label, const QString &name, QString ConfigDraft::*field);

    void showStatus();
    void saveEnded();

    ConfigStore &m_store;
    std::optional<QString> m_setupError;
    kit::Platform m_platform;
    QWidget *m_sidebar = nullptr;
    QWidget *m_divider = nullptr;
    kit::WrappedLabel *m_headerPath = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_hero = nullptr;
    OnboardingView *m_onboarding = nullptr;
    kit::SymbolLabel *m_statusLabel = nullptr;
    kit::WrappedLabel *m_errorLabel = nullptr;
    bool m_announcing = false;
    QWidget *m_watchedWindow = nullptr;
    bool m_closeAfterSave = false;
    // Set while the cards below the fold are still to be built; they go where the placeholder stands.
    QVBoxLayout *m_pendingColumn = nullptr;
    int m_placeholderIndex = -1;
    bool m_completionQueued = false;
};
