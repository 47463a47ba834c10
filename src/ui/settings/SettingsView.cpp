#include "SettingsView.h"

#include "ConfigStore.h"
#include "OnboardingView.h"

SettingsView::SettingsView(ConfigStore &store, std::optional<QString> setupError, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    new OnboardingView(store, std::move(setupError), this);
}
