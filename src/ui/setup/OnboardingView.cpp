#include "OnboardingView.h"

#include "ConfigStore.h"

OnboardingView::OnboardingView(ConfigStore &store, std::optional<QString> setupError, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_setupError(std::move(setupError))
{
}
